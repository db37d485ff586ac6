# Configures a fresh build of the source tree against CMPI headers in another
# directory and builds only the provider.
#   MODE=copy      an exact copy of the bundled headers: the build must use it
#   MODE=mismatch  a copy without the layout checks and with a slot added, as
#                  a broker's headers of another layout: the build must fail
# Run by CTest as: cmake -D... -P alternate_headers_test.cmake

include("${CMAKE_CURRENT_LIST_DIR}/configure_against_headers.cmake")

set(headers "${WORK_DIR}/broker include/cmpi")  # a blank in the path on purpose
set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${headers}")
file(GLOB bundled "${SOURCE_DIR}/cmpi/*.h")
file(COPY ${bundled} DESTINATION "${headers}")

if(MODE STREQUAL "mismatch")
  file(READ "${headers}/cmpift.h" text)
  set(layout_include "#include \"cmpi_layout.h\"")
  set(slot "    const char *(*getCharPtr)(const CMPIString *st, CMPIStatus *rc);")
  string(FIND "${text}" "${layout_include}" at_include)
  string(FIND "${text}" "${slot}" at_slot)
  if(at_include EQUAL -1 OR at_slot EQUAL -1)
    message(FATAL_ERROR "cmpift.h changed: cannot derive the mismatching headers from it")
  endif()
  string(REPLACE "${layout_include}" "" text "${text}")
  string(REPLACE "${slot}" "    void (*reserved)(void);\n${slot}" text "${text}")
  file(WRITE "${headers}/cmpift.h" "${text}")
  file(REMOVE "${headers}/cmpi_layout.h")
endif()

configure_against_headers("${headers}" "${build}" -DJOBQUEUE_BUILD_TESTS=OFF
                          "-DCIM_PREFIX=${WORK_DIR}/cim")

execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target cmpiKelmar_JobQueueProvider
                RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)

if(MODE STREQUAL "mismatch")
  if(rc EQUAL 0)
    message(FATAL_ERROR "the provider built against headers of another layout")
  endif()
  if(NOT output MATCHES "CMPIStringFT\\.getCharPtr is not slot 2")
    message(FATAL_ERROR "the build failed, but not on the layout check:\n${output}")
  endif()
  message(STATUS "headers of another layout refused")
  return()
endif()

if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the provider does not build against ${headers}:\n${output}")
endif()
# The compiler's own dependency lists say which cmpift.h was read.
file(GLOB_RECURSE depfiles "${build}/CMakeFiles/cmpiKelmar_JobQueueProvider.dir/*.d")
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
file(GLOB built "${build}/lib/libcmpiKelmar_JobQueueProvider.so.1")
if(NOT built)
  message(FATAL_ERROR "no library in ${build}/lib")
endif()
message(STATUS "provider built against ${headers}")
