# configure_against_headers(HEADERS BUILD [-D...]...): configures a fresh
# build of SOURCE_DIR in BUILD against the CMPI headers in HEADERS, with the
# calling test's generator, toolchain (or compilers) and warnings-as-errors
# setting and any further options given, and fails unless the configure
# output names HEADERS as the headers it uses.
function(configure_against_headers headers build)
  set(args -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}" "-DCMPI_INCLUDE_DIR=${headers}"
      ${ARGN})
  if(DEFINED WERROR)
    list(APPEND args "-DJOBQUEUE_WERROR=${WERROR}")
  endif()
  if(TOOLCHAIN_FILE)
    list(APPEND args "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}")
  else()
    list(APPEND args "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" ${args}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure failed:\n${output}")
  endif()
  string(FIND "${output}" "CMPI headers: ${headers} (CMPI_INCLUDE_DIR)" named)
  if(named EQUAL -1)
    message(FATAL_ERROR "the configure output does not name ${headers}:\n${output}")
  endif()
endfunction()
