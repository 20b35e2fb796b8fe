# Cross-compiles for 32-bit Windows with Debian's MinGW-w64 toolchain
# (g++-mingw-w64-i686):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MERVOX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${MERVOX_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${MERVOX_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${MERVOX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MERVOX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The x87 unit would keep intermediates at 80 bits and change the output
# bytes: compute in SSE2 like every 64-bit build. Windows only promises a
# 4-byte aligned stack to a 32-bit callee, so realign it where SSE needs it.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
