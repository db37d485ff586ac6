# Install rules: what goes onto a device or into a broker's installation.
#
# Only the shipped provider (and a shared device library it needs) is
# installed; the test copies of the provider and the test libraries never are.
#
# Components: provider (library, device library, configuration tool, configuration),
# registration (broker registration files), runner (cmpi-run, when it is
# built: with the tests or JOBQUEUE_BUILD_RUNNER).

set(CMPI_PROVIDER_DIR "${CMAKE_INSTALL_LIBDIR}/cmpi" CACHE STRING
    "Directory the broker loads providers from (relative: under the install prefix)")
set(JOBQUEUE_REGISTRATION_DIR "${CMAKE_INSTALL_DATADIR}/cmpiKelmar_JobQueueProvider" CACHE STRING
    "Directory of the broker registration files (relative: under the install prefix)")

install(TARGETS cmpiKelmar_JobQueueProvider
        LIBRARY DESTINATION "${CMPI_PROVIDER_DIR}" COMPONENT provider)
# Every writer of the configuration goes through it (or takes its lock).
install(TARGETS jobqueue-config RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT provider)

# A device library built in this tree as a shared library is installed beside
# the provider, which finds it there through $ORIGIN.
if(TARGET "${JOBQUEUE_DEVICE}")
  get_target_property(_jq_device_type "${JOBQUEUE_DEVICE}" TYPE)
  get_target_property(_jq_device_imported "${JOBQUEUE_DEVICE}" IMPORTED)
  if(_jq_device_type STREQUAL "SHARED_LIBRARY" AND NOT _jq_device_imported)
    install(TARGETS "${JOBQUEUE_DEVICE}"
            LIBRARY DESTINATION "${CMPI_PROVIDER_DIR}" COMPONENT provider
            NAMELINK_SKIP)
    set_property(TARGET cmpiKelmar_JobQueueProvider APPEND PROPERTY INSTALL_RPATH "$ORIGIN")
    # The configuration tool links the same library, from the bin directory.
    if(IS_ABSOLUTE "${CMPI_PROVIDER_DIR}")
      set(_jq_tool_rpath "${CMPI_PROVIDER_DIR}")
    else()
      file(RELATIVE_PATH _jq_relative "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${CMPI_PROVIDER_DIR}")
      set(_jq_tool_rpath "$ORIGIN/${_jq_relative}")
    endif()
    set_property(TARGET jobqueue-config APPEND PROPERTY INSTALL_RPATH "${_jq_tool_rpath}")
  endif()
endif()

# The configuration lives at the path compiled into the provider (absolute:
# the configure step refuses anything else), outside the install prefix. A
# device's own configuration is never replaced.
get_filename_component(_jq_config_dir "${JOBQUEUE_CONFIG_FILE}" DIRECTORY)
get_filename_component(_jq_config_name "${JOBQUEUE_CONFIG_FILE}" NAME)
install(CODE "
set(_jq_config \"\$ENV{DESTDIR}${JOBQUEUE_CONFIG_FILE}\")
if(EXISTS \"\${_jq_config}\" OR IS_SYMLINK \"\${_jq_config}\")
  message(STATUS \"Keeping: \${_jq_config}\")
else()
  file(INSTALL DESTINATION \"${_jq_config_dir}\" TYPE FILE RENAME \"${_jq_config_name}\"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
       FILES \"${PROJECT_SOURCE_DIR}/examples/JobQueue.ini\")
endif()
" COMPONENT provider)

install(FILES
        "${PROJECT_SOURCE_DIR}/registration/JobQueue.sfcb.reg"
        "${PROJECT_SOURCE_DIR}/registration/JobQueue.pegasus.mof"
        DESTINATION "${JOBQUEUE_REGISTRATION_DIR}" COMPONENT registration)

if(JOBQUEUE_RUNNER)
  install(TARGETS cmpi-run RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT runner)
endif()
