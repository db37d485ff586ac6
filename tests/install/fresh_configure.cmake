# fresh_configure(BUILD RC_VAR OUTPUT_VAR [-D...]...): configures a fresh
# build of SOURCE_DIR in BUILD with the calling test's generator, toolchain
# (or compilers) and warnings-as-errors setting and the options given; RC_VAR
# gets the exit code, OUTPUT_VAR what it printed on both streams.
function(fresh_configure build rc_var output_var)
  set(args -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}" ${ARGN})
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
  set(${rc_var} "${rc}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()
