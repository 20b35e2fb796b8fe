#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Cross-builds the 32-bit Windows mervox.dll with Debian's MinGW-w64
# toolchain (g++-mingw-w64-i686) and checks its export table: exactly the
# names and ordinals of cmake/mervox.def (EncSoundFrame, INITenc and
# SetVadThr at 2, 3 and 4, the handle API after them), no runtime DLL to
# ship beside it, and no x87 arithmetic.
#   scripts/build-windows.sh [BUILD_DIR]    (default: build-windows)
# Without the cross compiler it prints "skipped:" and succeeds, except in
# CI (CI set), where the compiler must be there.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-windows}
prefix=i686-w64-mingw32

if ! command -v $prefix-g++ >/dev/null 2>&1 || ! command -v $prefix-objdump >/dev/null 2>&1; then
  if [ -n "${CI:-}" ] && [ "${CI:-}" != false ]; then
    echo "error: $prefix-g++ or $prefix-objdump missing (scripts/install-deps.sh --ci installs g++-mingw-w64-i686)" >&2
    exit 1
  fi
  echo "skipped: $prefix-g++ is not installed (apt-get install g++-mingw-w64-i686)"
  exit 0
fi

cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-$prefix.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMERVOX_BUILD_TOOLS=OFF -DMERVOX_BUILD_TESTS=OFF -DMERVOX_BUILD_BENCH=OFF \
  -DMERVOX_WERROR="${MERVOX_WERROR:-OFF}"
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)"
dll=$build/mervox.dll

$prefix-objdump -p "$dll" >"$build/mervox.dll.txt"
# The name table lists each name with its index in the address table;
# ordinal = index + ordinal base.
exports=$(awk '
  /^Export Address Table -- Ordinal Base/ { base = $NF }
  /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
  names && /^[ \t]*\[ *[0-9]+\]/ {
    line = $0; sub(/^[ \t]*\[ */, "", line); idx = line + 0; sub(/^[0-9]+\] */, "", line)
    printf "%d %s\n", idx + base, line; next
  }
  names { names = 0 }
' "$build/mervox.dll.txt" | sort -n | tr '\n' ';')
expected=$(sed -n 's/^[ \t]*\([A-Za-z_][A-Za-z0-9_]*\)[ \t]*@\([0-9]*\).*/\2 \1/p' "$src/cmake/mervox.def" |
  sort -n | tr '\n' ';')
case $expected in
  "2 EncSoundFrame;3 INITenc;4 SetVadThr;"*) ;;
  *) echo "error: cmake/mervox.def must keep EncSoundFrame, INITenc, SetVadThr at 2, 3, 4" >&2; exit 1 ;;
esac
if [ "$exports" != "$expected" ]; then
  echo "error: $dll exports [$exports], expected [$expected]" >&2
  exit 1
fi
dlls=$(sed -n 's/^[ \t]*DLL Name: *//p' "$build/mervox.dll.txt" | tr '\n' ' ')
for d in $dlls; do
  case $(echo "$d" | tr 'A-Z' 'a-z') in
    kernel32.dll|msvcrt.dll|api-ms-win-*) ;;
    *) echo "error: $dll needs $d at run time" >&2; exit 1 ;;
  esac
done
# The output bytes depend on every double being rounded as in the 64-bit
# builds: no arithmetic on the x87 unit, whose registers are wider.
x87=$($prefix-objdump -d "$dll" | grep -cE '[[:space:]]f(add|sub|subr|mul|div|divr|sqrt)[lps]?[[:space:]]' || true)
if [ "$x87" != 0 ]; then
  echo "error: $dll has $x87 x87 arithmetic instructions; build with -msse2 -mfpmath=sse" >&2
  exit 1
fi
echo "ok: $dll exports $exports imports $dlls, SSE2 arithmetic"
