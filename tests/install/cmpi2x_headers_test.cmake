# Configures a fresh build of the source tree against CMPI 2.x-style fixture
# headers made from the bundled ones (enum severities and trace levels, more
# return codes, an unsigned long thread key; see cmpi2x_headers.cmake).
#   MODE=full  the default target with the tests: it must build and its
#              tests must pass (on the build machine only)
#   MODE=ship  JOBQUEUE_BUILD_TESTS=OFF: it must build only what is installed
#              and what that needs (no in-process broker, no cmpi-run), and
#              RUNNER, the calling build's cmpi-run, must list the example
#              queues through the installed provider
# Run by CTest as: cmake -D... -P cmpi2x_headers_test.cmake

cmake_policy(VERSION 3.25)

include("${CMAKE_CURRENT_LIST_DIR}/cmpi2x_headers.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/configure_against_headers.cmake")

set(headers "${WORK_DIR}/cmpi2x")
set(build "${WORK_DIR}/build")
set(stage "${WORK_DIR}/stage")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
cmpi2x_write_headers("${SOURCE_DIR}/cmpi" "${headers}")

if(MODE STREQUAL "full" AND TOOLCHAIN_FILE)
  message(FATAL_ERROR "MODE=full runs the tests it builds: not in a cross build")
elseif(MODE STREQUAL "full")
  set(tests ON)
elseif(MODE STREQUAL "ship")
  set(tests OFF)
else()
  message(FATAL_ERROR "MODE must be full or ship")
endif()

set(options "-DJOBQUEUE_BUILD_TESTS=${tests}" "-DCIM_PREFIX=${WORK_DIR}/cim"
    "-DCMAKE_INSTALL_PREFIX=${stage}")
if(GTEST_SOURCE_DIR)
  list(APPEND options "-DJOBQUEUE_GTEST_SOURCE_DIR=${GTEST_SOURCE_DIR}")
endif()
configure_against_headers("${headers}" "${build}" ${options})

# A whole second build: it takes every processor this process may run on
# (nproc counts those; CMake's own count ignores the affinity mask), as the
# calling build did; CTest starts it first and runs the small tests beside it.
# CMAKE_BUILD_PARALLEL_LEVEL overrides.
execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE nproc_rc ERROR_QUIET)
if(NOT nproc_rc EQUAL 0 OR NOT cores MATCHES "^[1-9][0-9]*$")
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
endif()
set(parallel --parallel ${cores})
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(parallel "")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" ${parallel}
                RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the default target does not build against ${headers}:\n${output}")
endif()

# The compiler's own dependency lists say which cmpift.h was read.
file(GLOB_RECURSE depfiles "${build}/*.d")
list(FILTER depfiles INCLUDE REGEX "/CMakeFiles/")
if(NOT depfiles)
  message(FATAL_ERROR "no dependency files to check the headers with")
endif()
foreach(depfile IN LISTS depfiles)
  file(READ "${depfile}" deps)
  string(REPLACE "\\ " " " deps "${deps}")
  string(FIND "${deps}" "${SOURCE_DIR}/cmpi/cmpift.h" bundled_at)
  if(NOT bundled_at EQUAL -1)
    message(FATAL_ERROR "${depfile} reads the bundled cmpift.h")
  endif()
endforeach()

if(MODE STREQUAL "full")
  # The install tests would configure builds of their own again.
  file(MAKE_DIRECTORY "${build}/tmp")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env "TMPDIR=${build}/tmp"
                          "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --output-on-failure
                          -j${cores} -E "^install\\."
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the tests fail against ${headers}:\n${output}")
  endif()
  message(STATUS "built and passed the tests against ${headers}")
  return()
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed:\n${output}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
set(installed_names "")
foreach(file IN LISTS installed)
  get_filename_component(name "${file}" NAME)
  list(APPEND installed_names "${name}")
endforeach()

# Every program and shared library the build made is installed; the static
# libraries are parts of them. The in-process broker and its runner are not
# made at all.
get_filename_component(runner_name "${RUNNER}" NAME)
file(GLOB_RECURSE made LIST_DIRECTORIES false "${build}/*")
list(FILTER made EXCLUDE REGEX "/CMakeFiles/")
foreach(file IN LISTS made)
  get_filename_component(name "${file}" NAME)
  if(name MATCHES "testbroker|gtest|gmock|fake|test_support|testing" OR name STREQUAL runner_name)
    message(FATAL_ERROR "a ship-only build made ${file}")
  endif()
  if(NOT name MATCHES "\\.a$" AND NOT IS_SYMLINK "${file}")
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46" AND NOT name IN_LIST installed_names)
      message(FATAL_ERROR "a ship-only build made ${file}, which is not installed")
    endif()
  endif()
endforeach()
if(runner_name IN_LIST installed_names)
  message(FATAL_ERROR "a ship-only build installed ${runner_name}")
endif()

file(GLOB_RECURSE provider "${stage}/*/libcmpiKelmar_JobQueueProvider.so")
if(NOT provider)
  message(FATAL_ERROR "the provider is not installed in ${stage}:\n${installed}")
endif()
file(GLOB_RECURSE config_tool "${stage}/*/jobqueue-config")
if(NOT config_tool)
  message(FATAL_ERROR "jobqueue-config is not installed in ${stage}:\n${installed}")
endif()
if(TOOLCHAIN_FILE)
  message(STATUS "ship-only build against ${headers} installed (not run: cross build)")
  return()
endif()
# A 1.00 broker (the calling build's) loads the library built against 2.x headers.
execute_process(COMMAND "${RUNNER}" "${provider}" ein CIM_JobQueue
                RESULT_VARIABLE rc OUTPUT_VARIABLE names ERROR_VARIABLE names)
string(REGEX MATCHALL "CIM_JobQueue\\.[^\n]*Name=\"" listed "${names}")
list(LENGTH listed count)
if(NOT rc EQUAL 0 OR NOT count EQUAL 3)
  message(FATAL_ERROR "${RUNNER} did not list the 3 example queues:\n${names}")
endif()
message(STATUS "ship-only build against ${headers}: made and installed only what ships; "
               "the installed provider lists the example queues")
