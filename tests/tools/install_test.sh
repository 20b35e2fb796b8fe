#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Installs the build into a temporary prefix, then builds and runs the
# consumer program once through pkg-config and once through find_package.
#   install_test.sh BUILD_DIR CONSUMER_SRC WORK_DIR
set -eu
build=$1 consumer=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "FAIL: $*" >&2; exit 1; }

# The library with its SONAME links, the header, the two package files.
so=$(find "$prefix" -name libmervox.so -print | head -n 1)
[ -n "$so" ] || fail "no libmervox.so installed"
libdir=$(dirname "$so")
[ -L "$libdir/libmervox.so" ] || fail "libmervox.so is not a link"
[ -L "$libdir/libmervox.so.1" ] || fail "libmervox.so.1 is not a link"
[ "$(readlink "$libdir/libmervox.so")" = libmervox.so.1 ] || fail "libmervox.so does not point to libmervox.so.1"
objdump -p "$libdir/libmervox.so.1" | grep -q 'SONAME *libmervox\.so\.1$' || fail "SONAME is not libmervox.so.1"
[ -f "$prefix/include/mervox.h" ] || fail "no mervox.h"
[ -f "$libdir/pkgconfig/mervox.pc" ] || fail "no mervox.pc"
[ -f "$libdir/cmake/mervox/mervoxConfig.cmake" ] || fail "no mervoxConfig.cmake"

# Through pkg-config, as a strict C99 program.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --exists mervox || fail "pkg-config does not find mervox"
pcinc=$(pkg-config --variable=includedir mervox)
[ "$(cd "$pcinc" && pwd -P)" = "$(cd "$prefix/include" && pwd -P)" ] || fail "mervox.pc points to $pcinc"
# Spelled out, so that pkg-config can tell a system folder and drop it.
[ "$pcinc" = "$prefix/include" ] || fail "mervox.pc's includedir is $pcinc, not $prefix/include"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/consumer-pc" "$consumer/consumer.c" \
  $(pkg-config --cflags --libs mervox) -Wl,-rpath,"$(pkg-config --variable=libdir mervox)"
"$work/consumer-pc"

# Statically, from libmervox.a: nothing but the C library and libm.
[ -f "$libdir/libmervox.a" ] || fail "no libmervox.a"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$work/consumer-static" "$consumer/consumer.c" \
  $(pkg-config --cflags mervox) "$libdir/libmervox.a" $(pkg-config --static --libs-only-l mervox | sed 's/-lmervox//')
objdump -p "$work/consumer-static" | grep -q 'NEEDED *libmervox' && fail "the static consumer needs libmervox.so"
"$work/consumer-static"

# The installed tool finds the installed library by itself (runpath).
if [ -x "$prefix/bin/mervox-encode" ]; then
  env -u LD_LIBRARY_PATH "$prefix/bin/mervox-encode" --version >/dev/null ||
    fail "the installed mervox-encode does not find libmervox"
fi

# The Wireshark plugin, where it was built: in the codecs folder of the
# Wireshark it was built for, under the prefix, finding the installed
# library by itself.
if grep -q '^MERVOX_WIRESHARK_FOUND:INTERNAL=1' "$build/CMakeCache.txt"; then
  rel=$(pkg-config --variable=plugindir wireshark | sed "s|^$(pkg-config --variable=prefix wireshark)/||")
  ws=$prefix/$rel/codecs/mervox.so
  [ -f "$ws" ] || fail "the Wireshark plugin is not in $prefix/$rel/codecs"
  env -u LD_LIBRARY_PATH ldd "$ws" | grep -q "libmervox.so.1 => $libdir/" ||
    fail "the installed Wireshark plugin does not find the installed libmervox: $(ldd "$ws" | grep mervox)"
fi

# Through find_package(mervox) and the imported target mervox::mervox.
cmake -S "$consumer" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log"
cmake --build "$work/cmake-build" >>"$work/cmake.log"
"$work/cmake-build/consumer"
echo "install test: ok"
