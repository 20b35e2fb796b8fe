#!/bin/sh
# Makes the Debian package with cpack and checks what it holds.
#   package_test.sh BUILD_DIR WORK_DIR WITH_TOOL(0|1)
set -eu
build=$1 work=$2 tool=$3
rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  exit 1
}
deb=$(ls "$work"/*.deb)
dpkg-deb -c "$deb" >"$work/contents"
fail() { echo "FAIL: $*" >&2; cat "$work/contents" >&2; exit 1; }
for f in /usr/include/mervox.h /usr/lib/libmervox.so.1 /usr/lib/libmervox.so \
         /usr/lib/pkgconfig/mervox.pc /usr/lib/cmake/mervox/mervoxConfig.cmake; do
  grep -q " \.$f\( ->\|$\)" "$work/contents" || fail "$f missing"
done
if [ "$tool" = 1 ]; then
  for f in /usr/bin/mervox-encode /usr/share/man/man1/mervox-encode.1; do
    grep -q " \.$f$" "$work/contents" || fail "$f missing"
  done
  dpkg-deb -f "$deb" Depends | grep -q libsndfile1 || fail "no dependency on libsndfile1"
fi
echo "package test: ok ($(basename "$deb"))"
