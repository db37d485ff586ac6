# Cross build for the device with Debian's arm-linux-gnueabihf cross compilers
# (g++-arm-linux-gnueabihf). Target programs run under qemu-user, so CTest can
# run the tests on the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(JOBQUEUE_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${JOBQUEUE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${JOBQUEUE_CROSS_TRIPLE}-g++)
# Silences the notes on an argument-passing change of GCC 7.1: everything here
# is built by one compiler.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# The target's libraries and headers; host programs (cmake, nm) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${JOBQUEUE_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L makes the emulator take the target's loader and libraries from there.
find_program(JOBQUEUE_QEMU qemu-arm)
if(JOBQUEUE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${JOBQUEUE_QEMU};-L;/usr/${JOBQUEUE_CROSS_TRIPLE}")
endif()
