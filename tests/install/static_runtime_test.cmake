# A fresh ship-only build with the C++ runtime linked statically: the
# provider and jobqueue-config need no libstdc++ or libgcc_s, the provider
# still exports exactly the two factories and, on the build machine, serves
# the example configuration through cmpi-run.
# Run by CTest as: cmake -D... -P static_runtime_test.cmake

cmake_policy(SET CMP0007 NEW)
include("${CMAKE_CURRENT_LIST_DIR}/fresh_configure.cmake")
set(build "${WORK_DIR}/build")
set(prefix "${WORK_DIR}/cim")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${prefix}/etc/Providers")
file(COPY_FILE "${EXAMPLE_CONFIG}" "${prefix}/etc/Providers/JobQueue.ini")

fresh_configure("${build}" rc output -DCMAKE_BUILD_TYPE=MinSizeRel -DJOBQUEUE_BUILD_TESTS=OFF
                -DJOBQUEUE_STATIC_RUNTIME=ON "-DCIM_PREFIX=${prefix}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed:\n${output}")
endif()
set(targets cmpiKelmar_JobQueueProvider jobqueue-config)
if(NOT TOOLCHAIN_FILE)
  list(APPEND targets cmpi-run)
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --parallel 2 --target ${targets}
                RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "build failed:\n${output}")
endif()

set(library "${build}/lib/libcmpiKelmar_JobQueueProvider.so.1")
set(tool "${build}/tools/jobqueue-config")
set(failures "")
foreach(file IN ITEMS "${library}" "${tool}")
  execute_process(COMMAND "${READELF_TOOL}" -d "${file}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT dynamic MATCHES "NEEDED[^\n]*libc\\.so")
    list(APPEND failures "no dynamic section naming libc in ${file}:\n${dynamic}")
  elseif(dynamic MATCHES "NEEDED[^\n]*(libstdc\\+\\+|libgcc_s)")
    list(APPEND failures "${file} still needs the shared C++ runtime:\n${dynamic}")
  endif()
endforeach()

# The runtime's own symbols must stay inside: a broker sees the factories only.
execute_process(COMMAND "${NM_TOOL}" -D --defined-only "${library}" OUTPUT_VARIABLE symbols)
string(REGEX REPLACE "[^\n]* A [^\n]*\n" "" symbols "${symbols}")  # version nodes
string(REGEX REPLACE "[0-9a-f]+ [A-Za-z] ([^@\n]+)[^\n]*\n" "\\1;" symbols "${symbols}")
list(REMOVE_ITEM symbols "")
list(SORT symbols)
if(NOT symbols STREQUAL "Kelmar_JobQueueProvider_Create_InstanceMI;Kelmar_JobQueueProvider_Create_MethodMI")
  list(APPEND failures "the library exports more or less than the two factories: ${symbols}")
endif()

if(NOT TOOLCHAIN_FILE)
  execute_process(COMMAND "${build}/tools/cmpi-run" "${build}/lib/libcmpiKelmar_JobQueueProvider.so" ein CIM_JobQueue
                  RESULT_VARIABLE rc OUTPUT_VARIABLE names ERROR_VARIABLE names)
  string(REGEX MATCHALL "CIM_JobQueue\\.Name=" found "${names}")
  list(LENGTH found count)
  if(NOT rc EQUAL 0 OR NOT count EQUAL 3)
    list(APPEND failures "cmpi-run did not list the 3 example queues (${rc}):\n${names}")
  endif()
  execute_process(COMMAND "${tool}" check --quiet RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(APPEND failures "jobqueue-config check of the example failed (${rc}):\n${out}")
  endif()
endif()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "static C++ runtime checked")
