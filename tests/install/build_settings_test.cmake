# Configures fresh ship-only builds of SOURCE_DIR with settings that must be
# refused, and with settings that must be accepted, printed and compiled in.
# Run by CTest as: cmake -D... -P build_settings_test.cmake

include("${CMAKE_CURRENT_LIST_DIR}/fresh_configure.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
set(failures "")

# configure(<name> <expect: refused|accepted> <regex of the output> -D...):
# a fresh configure; records a failure unless it ends as expected and its
# output matches.
function(configure name expect pattern)
  set(build "${WORK_DIR}/${name}")
  fresh_configure("${build}" rc output -DJOBQUEUE_BUILD_TESTS=OFF ${ARGN})
  if(expect STREQUAL "refused" AND rc EQUAL 0)
    list(APPEND failures "${name}: configured, but must be refused:\n${output}")
  elseif(expect STREQUAL "accepted" AND NOT rc EQUAL 0)
    list(APPEND failures "${name}: refused, but must configure:\n${output}")
  elseif(NOT output MATCHES "${pattern}")
    list(APPEND failures "${name}: the output does not match '${pattern}':\n${output}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
  set(last_build "${build}" PARENT_SCOPE)
endfunction()

# A relative value would name a path on the build machine, or one relative to
# whatever directory the broker runs in.
configure(relative-prefix refused "CIM_PREFIX must be an absolute path" -DCIM_PREFIX=cim)
configure(empty-prefix refused "CIM_PREFIX must be an absolute path" -DCIM_PREFIX=)
configure(relative-handler refused "JOBQUEUE_STATE_HANDLER must be an absolute path"
          -DCIM_PREFIX=/usr/local/cim -DJOBQUEUE_STATE_HANDLER=jobqueue-state)
configure(typed-relative-handler refused "JOBQUEUE_STATE_HANDLER must be an absolute path"
          -DCIM_PREFIX=/usr/local/cim -DJOBQUEUE_STATE_HANDLER:FILEPATH=bin/jobqueue-state)
# Compiled in as C string literals.
configure(quoted-handler refused "JOBQUEUE_STATE_HANDLER contains a quote"
          -DCIM_PREFIX=/usr/local/cim "-DJOBQUEUE_STATE_HANDLER=/sbin/a\"b")

# What the configure step prints is what it compiles in.
configure(root-prefix accepted
          "Configuration file: /etc/Providers/JobQueue.ini\n.*Configuration lock timeout: 14 s\n.*State handler: /usr/sbin/jobqueue-state\n.*State handler timeout: 7 s\n.*Admin group: operators "
          -DCIM_PREFIX=/ -DJOBQUEUE_STATE_HANDLER=/usr/sbin/jobqueue-state
          -DJOBQUEUE_STATE_HANDLER_TIMEOUT=7 -DJOBQUEUE_ADMIN_GROUP=operators)
file(GLOB_RECURSE build_files "${last_build}/flags.make" "${last_build}/build.ninja")
set(compiled "")
foreach(f IN LISTS build_files)
  file(READ "${f}" text)
  string(APPEND compiled "${text}")
endforeach()
foreach(definition IN ITEMS [[JOBQUEUE_CONFIG_PATH=\"/etc/Providers/JobQueue.ini\"]]
                            [[JOBQUEUE_LOCK_TIMEOUT=14u]]
                            [[JOBQUEUE_STATE_HANDLER=\"/usr/sbin/jobqueue-state\"]]
                            [[JOBQUEUE_STATE_HANDLER_TIMEOUT=7u]]
                            [[JOBQUEUE_ADMIN_GROUP=\"operators\"]])
  string(FIND "${compiled}" "${definition}" at)
  if(at EQUAL -1)
    list(APPEND failures "root-prefix: ${definition} is not in the generated build files")
  endif()
endforeach()

# The default prefix keeps its path as it always was, doubled slash included.
configure(default-prefix accepted
          "Configuration file: /usr/local/cim//etc/Providers/JobQueue.ini\n.*State handler: none.*Admin group: cimadmin ")

if(failures)
  list(JOIN failures "\n\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "build settings checked")
