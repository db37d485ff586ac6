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

# -L makes the emulator take the target's loader and libraries from there.
find_program(JOBQUEUE_QEMU qemu-aarch64)
if(JOBQUEUE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${JOBQUEUE_QEMU};-L;/usr/${JOBQUEUE_CROSS_TRIPLE}")
endif()
