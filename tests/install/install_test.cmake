# Stages an installation of the build with DESTDIR, checks the tree, then
# installs again over a changed configuration and checks it was kept.
# Run by CTest as: cmake -D... -P install_test.cmake

set(stage "${WORK_DIR}/stage")
# The prefix lies in the build tree too: files that ignored DESTDIR would
# land there, not in the system, and the checks below would miss them.
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

set(failures "")
# check("<if() condition>" "<message>"): records the message when false.
function(check condition message)
  cmake_language(EVAL CODE "if(${condition})\n set(ok TRUE)\nelse()\n set(ok FALSE)\nendif()")
  if(NOT ok)
    list(APPEND failures "${message}")
    set(failures "${failures}" PARENT_SCOPE)
  endif()
endfunction()

function(run_install out)
  execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env "DESTDIR=${stage}"
              "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc}):\n${output}")
  endif()
  set(${out} "${output}" PARENT_SCOPE)
endfunction()

function(installed_path out relative)
  if(IS_ABSOLUTE "${relative}")
    set(${out} "${stage}${relative}" PARENT_SCOPE)
  else()
    set(${out} "${stage}${prefix}/${relative}" PARENT_SCOPE)
  endif()
endfunction()

function(read_mode out path)
  execute_process(COMMAND stat -c %a "${path}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${mode}" PARENT_SCOPE)
endfunction()

load_cache("${BUILD_DIR}" READ_WITH_PREFIX cache_
           CMPI_PROVIDER_DIR JOBQUEUE_REGISTRATION_DIR CMAKE_INSTALL_BINDIR)
set(PROVIDER_DIR "${cache_CMPI_PROVIDER_DIR}")
set(REGISTRATION_DIR "${cache_JOBQUEUE_REGISTRATION_DIR}")
set(BIN_DIR "${cache_CMAKE_INSTALL_BINDIR}")
if(NOT PROVIDER_DIR OR NOT REGISTRATION_DIR OR NOT BIN_DIR)
  message(FATAL_ERROR "the install directories are not in ${BUILD_DIR}/CMakeCache.txt")
endif()

# ---- First installation -------------------------------------------------
run_install(first_output)

installed_path(provider_dir "${PROVIDER_DIR}")
installed_path(registration_dir "${REGISTRATION_DIR}")
installed_path(runner "${BIN_DIR}/${RUNNER_NAME}")
installed_path(config_tool "${BIN_DIR}/${CONFIG_TOOL_NAME}")
set(config "${stage}${CONFIG_FILE}")
set(library "${provider_dir}/libcmpiKelmar_JobQueueProvider.so.1")
set(link "${provider_dir}/libcmpiKelmar_JobQueueProvider.so")

check("EXISTS \"${library}\" AND NOT IS_SYMLINK \"${library}\"" "no library file ${library}")
check("IS_SYMLINK \"${link}\"" "no unversioned link ${link}")
if(IS_SYMLINK "${link}")
  file(READ_SYMLINK "${link}" link_target)
  check("link_target STREQUAL \"libcmpiKelmar_JobQueueProvider.so.1\""
        "${link} points to ${link_target}")
endif()
check("EXISTS \"${runner}\"" "no runner ${runner}")
check("EXISTS \"${config_tool}\"" "no configuration tool ${config_tool}")
check("EXISTS \"${registration_dir}/JobQueue.sfcb.reg\"" "no SFCB registration")
check("EXISTS \"${registration_dir}/JobQueue.pegasus.mof\"" "no OpenPegasus registration")
if(DEVICE_FILE)
  check("EXISTS \"${provider_dir}/${DEVICE_FILE}\"" "no device library ${DEVICE_FILE}")
endif()

check("EXISTS \"${config}\"" "no configuration ${config}")
if(EXISTS "${config}")
  file(READ "${config}" installed_config)
  file(READ "${EXAMPLE_CONFIG}" example_config)
  check("installed_config STREQUAL example_config" "the configuration is not the example")
  read_mode(config_mode "${config}")
  check("config_mode STREQUAL \"644\"" "configuration mode is ${config_mode}, not 644")
endif()

# Nothing else: the test copies of the provider, the test libraries and
# GoogleTest must stay out of an installation.
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
set(everything "")
foreach(f IN LISTS found)
  list(APPEND everything "${stage}/${f}")
endforeach()
set(expected "${library}" "${link}" "${runner}" "${config_tool}" "${config}"
    "${registration_dir}/JobQueue.sfcb.reg" "${registration_dir}/JobQueue.pegasus.mof")
# The default CIM prefix ends in a slash, so paths may hold "//".
list(TRANSFORM everything REPLACE "/+" "/")
list(TRANSFORM expected REPLACE "/+" "/")
if(DEVICE_FILE)
  string(REGEX REPLACE "\\.so.*$" ".so" device_stem "${DEVICE_FILE}")
  string(REGEX REPLACE "/+" "/" device_dir "${provider_dir}")
  list(FILTER everything EXCLUDE REGEX "^${device_dir}/${device_stem}")
endif()
list(SORT expected)
list(SORT everything)
list(JOIN everything "\n    " got_text)
list(JOIN expected "\n    " expected_text)
check("everything STREQUAL expected"
      "installed files differ from the expected set:\n  got:\n    ${got_text}\n  expected:\n    ${expected_text}")

# The installed library must not look into the build tree for its libraries.
if(READELF_TOOL AND EXISTS "${library}")
  execute_process(COMMAND "${READELF_TOOL}" -d "${library}" OUTPUT_VARIABLE dynamic)
  check("dynamic MATCHES \"SONAME[^\\n]*libcmpiKelmar_JobQueueProvider\\\\.so\\\\.1\""
        "installed library has no SONAME libcmpiKelmar_JobQueueProvider.so.1")
  string(FIND "${dynamic}" "${BUILD_DIR}" build_path_at)
  check("build_path_at EQUAL -1" "installed library refers to the build tree:\n${dynamic}")
endif()

if(READELF_TOOL AND EXISTS "${config_tool}")
  execute_process(COMMAND "${READELF_TOOL}" -d "${config_tool}" OUTPUT_VARIABLE tool_dynamic)
  string(FIND "${tool_dynamic}" "${BUILD_DIR}" tool_build_path_at)
  check("tool_build_path_at EQUAL -1" "installed configuration tool refers to the build tree:\n${tool_dynamic}")
endif()

# The registration files must name what the library really is: a broker
# loads lib<location>.so and calls <provider>_Create_<kind>MI.
if(NM_TOOL AND EXISTS "${library}")
  execute_process(COMMAND "${NM_TOOL}" -D --defined-only "${library}" OUTPUT_VARIABLE symbols)
  file(READ "${registration_dir}/JobQueue.sfcb.reg" sfcb)
  file(READ "${registration_dir}/JobQueue.pegasus.mof" mof)
  string(REGEX MATCH "provider:[ \t]*([A-Za-z0-9_]+)" _ "${sfcb}")
  set(sfcb_provider "${CMAKE_MATCH_1}")
  string(REGEX MATCH "location:[ \t]*([A-Za-z0-9_]+)" _ "${sfcb}")
  set(sfcb_location "${CMAKE_MATCH_1}")
  string(REGEX MATCH "instance of PG_Provider[ \t\r\n]*{[^}]*Name = \"([A-Za-z0-9_]+)\"" _ "${mof}")
  set(mof_provider "${CMAKE_MATCH_1}")
  string(REGEX MATCH "Location = \"([A-Za-z0-9_]+)\"" _ "${mof}")
  set(mof_location "${CMAKE_MATCH_1}")
  foreach(location IN ITEMS "${sfcb_location}" "${mof_location}")
    check("EXISTS \"${provider_dir}/lib${location}.so\"" "registered location '${location}' is not the library")
  endforeach()
  foreach(provider IN ITEMS "${sfcb_provider}" "${mof_provider}")
    foreach(kind IN ITEMS Instance Method)
      check("symbols MATCHES \" T ${provider}_Create_${kind}MI\\n\""
            "the library exports no ${provider}_Create_${kind}MI for the registered provider")
    endforeach()
  endforeach()
  check("sfcb MATCHES \"type:[ \\t]*instance method\"" "SFCB stanza is not for instance and method")
  check("sfcb MATCHES \"\\\\[CIM_JobQueue\\\\]\" AND sfcb MATCHES \"namespace:[ \\t]*root/cimv2\""
        "SFCB stanza is not for CIM_JobQueue in root/cimv2")
  check("mof MATCHES \"ProviderType = {2, 5}\" AND mof MATCHES \"ClassName = \\\"CIM_JobQueue\\\"\""
        "OpenPegasus capabilities are not instance and method for CIM_JobQueue")
endif()

# ---- Second installation over a device's own configuration --------------
if(EXISTS "${config}")
  set(device_config "# The device's own queues.\n[CIM_JobQueue]\nName = only\n")
  file(WRITE "${config}" "${device_config}")
  file(CHMOD "${config}" PERMISSIONS OWNER_READ OWNER_WRITE)
  run_install(second_output)
  file(READ "${config}" after)
  check("after STREQUAL device_config" "a second install replaced the device's configuration")
  read_mode(after_mode "${config}")
  check("after_mode STREQUAL \"600\"" "a second install changed the configuration's mode to ${after_mode}")
  check("second_output MATCHES \"Keeping: \"" "the second install does not say it kept the configuration")
  check("EXISTS \"${library}\"" "the second install lost the library")
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}\n--- first install output ---\n${first_output}")
endif()
message(STATUS "installation checked in ${stage}")
