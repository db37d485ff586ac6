# Runs every shell block of the README marked runnable (a ```sh block right
# after a line "<!-- runnable -->"), each with bash -e, from a directory where
# build-demo is this build tree: it has the demo build's layout (lib/, tools/).
# Run by CTest as: cmake -D... -P readme_test.cmake

cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(CREATE_LINK "${BUILD_DIR}" "${WORK_DIR}/build-demo" SYMBOLIC)
# The provider's compiled-in configuration holds the example, as after scripts/demo.sh.
get_filename_component(config_dir "${CONFIG_FILE}" DIRECTORY)
file(MAKE_DIRECTORY "${config_dir}")
file(COPY_FILE "${EXAMPLE_CONFIG}" "${CONFIG_FILE}")

file(READ "${README}" readme)
set(marker "<!-- runnable -->\n```sh\n")
string(LENGTH "${marker}" marker_length)
set(failures "")
set(count 0)
# Searched for by position: a block may hold semicolons, which a CMake list would split at.
while(TRUE)
  string(FIND "${readme}" "${marker}" at)
  if(at EQUAL -1)
    break()
  endif()
  math(EXPR at "${at} + ${marker_length}")
  string(SUBSTRING "${readme}" ${at} -1 readme)
  string(FIND "${readme}" "\n```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "a runnable block of ${README} is not closed")
  endif()
  string(SUBSTRING "${readme}" 0 ${end} script)
  string(SUBSTRING "${readme}" ${end} -1 readme)
  math(EXPR count "${count} + 1")
  file(WRITE "${WORK_DIR}/block-${count}.sh" "${script}\n")
  execute_process(COMMAND bash -e "${WORK_DIR}/block-${count}.sh" WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    string(APPEND failures "runnable block ${count} failed (${rc}):\n${script}\n--- output ---\n${out}\n")
  endif()
endwhile()
if(count EQUAL 0)
  message(FATAL_ERROR "no block of ${README} is marked runnable")
endif()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${count} runnable blocks of the README ran")
