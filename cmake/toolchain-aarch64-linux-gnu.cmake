# SPDX-License-Identifier: BSD-3-Clause
# Cross-compiles for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu;
# test programs run under qemu-user (qemu-user-static) when it is installed:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(MERVOX_QEMU_AARCH64 qemu-aarch64-static)
if(MERVOX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MERVOX_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
