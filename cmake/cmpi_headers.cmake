# Which CMPI 1.00 headers the build compiles against, as the INTERFACE target
# cmpi_headers.
#
# The bundled headers are the default: they are exactly 1.00 and carry the
# layout checks, and the result does not depend on what happens to be
# installed on the build machine. A broker's own headers are used only when
# asked for, by CMPI_INCLUDE_DIR or JOBQUEUE_SYSTEM_CMPI.
option(JOBQUEUE_SYSTEM_CMPI
       "Use the CMPI headers installed on the system (found by cmpift.h) instead of the bundled ones" OFF)

# Looked for in any case, so the configure output can say what is there.
find_path(JOBQUEUE_SYSTEM_CMPI_INCLUDE_DIR cmpift.h PATH_SUFFIXES cmpi
          DOC "Directory of the system's CMPI headers")

add_library(cmpi_headers INTERFACE)
if(CMPI_INCLUDE_DIR)
  if(NOT EXISTS "${CMPI_INCLUDE_DIR}/cmpift.h")
    message(FATAL_ERROR "CMPI_INCLUDE_DIR=${CMPI_INCLUDE_DIR} holds no cmpift.h")
  endif()
  set(JOBQUEUE_CMPI_INCLUDE "${CMPI_INCLUDE_DIR}")
  set(_jq_cmpi_origin "CMPI_INCLUDE_DIR")
elseif(JOBQUEUE_SYSTEM_CMPI)
  if(NOT JOBQUEUE_SYSTEM_CMPI_INCLUDE_DIR)
    message(FATAL_ERROR "JOBQUEUE_SYSTEM_CMPI=ON but no cmpift.h was found; "
                        "set CMPI_INCLUDE_DIR to the broker's header directory")
  endif()
  set(JOBQUEUE_CMPI_INCLUDE "${JOBQUEUE_SYSTEM_CMPI_INCLUDE_DIR}")
  set(_jq_cmpi_origin "system")
else()
  set(JOBQUEUE_CMPI_INCLUDE "${PROJECT_SOURCE_DIR}/cmpi")
  set(_jq_cmpi_origin "bundled")
  if(JOBQUEUE_SYSTEM_CMPI_INCLUDE_DIR)
    message(STATUS "CMPI headers also found in ${JOBQUEUE_SYSTEM_CMPI_INCLUDE_DIR} "
                   "(not used; -DJOBQUEUE_SYSTEM_CMPI=ON or -DCMPI_INCLUDE_DIR=... selects them)")
  endif()
endif()
message(STATUS "CMPI headers: ${JOBQUEUE_CMPI_INCLUDE} (${_jq_cmpi_origin})")
target_include_directories(cmpi_headers INTERFACE "${JOBQUEUE_CMPI_INCLUDE}")
# Headers of later CMPI editions default to their own version; ask for 1.00.
target_compile_definitions(cmpi_headers INTERFACE CMPI_VERSION=100 CMPI_PLATFORM_LINUX_GENERIC_GNU)

# A broker's headers do not include the bundled layout checks: every unit that
# uses the headers also compiles them against the headers in use, so a table
# that differs from what the provider was written for fails the build instead
# of crashing the broker.
if(NOT _jq_cmpi_origin STREQUAL "bundled")
  set(_jq_layout_check "${PROJECT_BINARY_DIR}/cmpi_layout_check.c")
  file(CONFIGURE OUTPUT "${_jq_layout_check}" CONTENT
"/* Generated: the bundled CMPI 1.00 layout checks against the headers in use. */
#define CMPI_LAYOUT_BROKER_HEADERS 1
#include <cmpidt.h>
#include <cmpift.h>
#include \"${PROJECT_SOURCE_DIR}/cmpi/cmpi_layout.h\"
")
  target_sources(cmpi_headers INTERFACE "${_jq_layout_check}")
endif()
