# Runs every shell block of the README and the integrator's guide marked
# runnable (a ```sh block right after a line "<!-- runnable -->"), each with
# bash -e, in the order of DOCUMENTS, from a directory where build-demo and
# build are this build tree (it has the demo build's layout: lib/, tools/),
# with the tree's tools first on PATH, where an installation puts them.
# Run by CTest as: cmake -D... -DDOCUMENTS=a;b -P readme_test.cmake

cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(name IN ITEMS build-demo build)
  file(CREATE_LINK "${BUILD_DIR}" "${WORK_DIR}/${name}" SYMBOLIC)
endforeach()
set(ENV{PATH} "${BUILD_DIR}/tools:$ENV{PATH}")
# The provider's compiled-in configuration holds the example, as after scripts/demo.sh.
get_filename_component(config_dir "${CONFIG_FILE}" DIRECTORY)
file(MAKE_DIRECTORY "${config_dir}")
file(COPY_FILE "${EXAMPLE_CONFIG}" "${CONFIG_FILE}")

set(marker "<!-- runnable -->\n```sh\n")
string(LENGTH "${marker}" marker_length)
set(failures "")
set(count 0)
foreach(document IN LISTS DOCUMENTS)
  file(READ "${document}" text)
  get_filename_component(document_name "${document}" NAME)
  set(in_document 0)
  # Searched for by position: a block may hold semicolons, which a CMake list would split at.
  while(TRUE)
    string(FIND "${text}" "${marker}" at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR at "${at} + ${marker_length}")
    string(SUBSTRING "${text}" ${at} -1 text)
    string(FIND "${text}" "\n```" end)
    if(end EQUAL -1)
      message(FATAL_ERROR "a runnable block of ${document} is not closed")
    endif()
    string(SUBSTRING "${text}" 0 ${end} script)
    string(SUBSTRING "${text}" ${end} -1 text)
    math(EXPR count "${count} + 1")
    math(EXPR in_document "${in_document} + 1")
    file(WRITE "${WORK_DIR}/block-${count}.sh" "${script}\n")
    execute_process(COMMAND bash -e "${WORK_DIR}/block-${count}.sh" WORKING_DIRECTORY "${WORK_DIR}"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      string(APPEND failures
             "runnable block ${in_document} of ${document_name} failed (${rc}):\n${script}\n--- output ---\n${out}\n")
    endif()
  endwhile()
  if(in_document EQUAL 0)
    string(APPEND failures "no block of ${document} is marked runnable\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${count} runnable blocks of ${DOCUMENTS} ran")
