# Cross build for the device with Debian's aarch64-linux-gnu cross compilers
# (g++-aarch64-linux-gnu). Target programs run under qemu-user, so CTest can run the
# tests on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(JOBQUEUE_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${JOBQUEUE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${JOBQUEUE_CROSS_TRIPLE}-g++)

# The target's libraries and headers; host programs (cmake, nm) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${JOBQUEUE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator runs target programs with the sysroot's loader and libraries
# only, whatever else of the target's architecture the machine has installed
# (scripts/run-on-target.sh says why).
find_program(JOBQUEUE_QEMU qemu-aarch64)
if(JOBQUEUE_QEMU)
  get_filename_component(_jq_run_on_target "${CMAKE_CURRENT_LIST_DIR}/../../scripts/run-on-target.sh" ABSOLUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${_jq_run_on_target};/usr/${JOBQUEUE_CROSS_TRIPLE};lib")
endif()
