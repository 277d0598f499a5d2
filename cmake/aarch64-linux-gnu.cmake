# Cross build for 64-bit ARM Linux with Debian's cross compiler; the tests
# run under user-mode emulation (qemu-user) with the cross sysroot:
#
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(MV_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${MV_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${MV_CROSS_TRIPLE}-g++)
set(MV_CROSS_SYSROOT /usr/${MV_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${MV_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# ctest and the test discovery run the target's programs through this.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${MV_CROSS_SYSROOT})
