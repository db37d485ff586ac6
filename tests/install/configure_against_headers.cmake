include("${CMAKE_CURRENT_LIST_DIR}/fresh_configure.cmake")

# configure_against_headers(HEADERS BUILD [-D...]...): configures a fresh
# build of SOURCE_DIR in BUILD against the CMPI headers in HEADERS, with the
# calling test's generator and toolchain (or compilers) and any further
# options given, and fails unless the configure output names HEADERS as the
# headers it uses.
function(configure_against_headers headers build)
  fresh_configure("${build}" rc output "-DCMPI_INCLUDE_DIR=${headers}" ${ARGN})
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure failed:\n${output}")
  endif()
  string(FIND "${output}" "CMPI headers: ${headers} (CMPI_INCLUDE_DIR)" named)
  if(named EQUAL -1)
    message(FATAL_ERROR "the configure output does not name ${headers}:\n${output}")
  endif()
endfunction()
