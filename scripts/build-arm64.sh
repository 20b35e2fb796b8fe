#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Cross-builds mervox and its tests for 64-bit ARM Linux (the NEON and plain
# arithmetic path) with Debian's g++-aarch64-linux-gnu and runs the unit
# tests under qemu-user; they must give the same bytes as on x86-64 (the
# regression hashes, the reference vectors). GoogleTest is built from
# Debian's googletest sources with the cross compiler.
#   scripts/build-arm64.sh [BUILD_DIR]    (default: build-arm64)
# Without the cross compiler it prints "skipped:" and succeeds, except in CI
# (CI set); without qemu-aarch64-static it only compiles.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-arm64}
if ! command -v aarch64-linux-gnu-g++ >/dev/null 2>&1; then
  if [ -n "${CI:-}" ] && [ "${CI:-}" != false ]; then
    echo "error: aarch64-linux-gnu-g++ missing (scripts/install-deps.sh --ci installs g++-aarch64-linux-gnu)" >&2
    exit 1
  fi
  echo "skipped: aarch64-linux-gnu-g++ is not installed (apt-get install g++-aarch64-linux-gnu)"
  exit 0
fi
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8
toolchain=$src/cmake/toolchain-aarch64-linux-gnu.cmake

if [ ! -f "$build/gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build/gtest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$build/gtest" -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$build/gtest-build" -j"$jobs" >/dev/null
  cmake --install "$build/gtest-build" >/dev/null
fi

cmake -S "$src" -B "$build/mervox" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DGTest_DIR="$build/gtest/lib/cmake/GTest" -DMERVOX_BUILD_TOOLS=OFF -DMERVOX_BUILD_BENCH=OFF \
  -DMERVOX_WERROR="${MERVOX_WERROR:-OFF}"
cmake --build "$build/mervox" -j"$jobs"
if ! command -v qemu-aarch64-static >/dev/null 2>&1; then
  echo "compiled only: qemu-aarch64-static is not installed (apt-get install qemu-user-static)"
  exit 0
fi
ctest --test-dir "$build/mervox" --output-on-failure -j"$jobs" -L unit
