#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Builds the Debian packages from a copy of the source tree with
# dpkg-buildpackage, fails on any lintian error, checks what a distribution
# requires of each package, and installs them into a throwaway root where the
# packaged tools must write the bytes and samples of the tools just built.
#   package_test.sh SOURCE_DIR BUILD_DIR WORK_DIR
set -eu
src=$1 build=$2 work=$3
for t in dpkg-buildpackage dh lintian; do
  command -v "$t" >/dev/null 2>&1 || { echo "skipped: $t is not installed (scripts/install-deps.sh --tests)"; exit 0; }
done
pkg-config --exists gstreamer-1.0 gstreamer-audio-1.0 ||
  { echo "skipped: GStreamer's development files are not installed (scripts/install-deps.sh --tests)"; exit 0; }
pkg-config --exists wireshark ||
  { echo "skipped: Wireshark's development files are not installed (scripts/install-deps.sh --tests)"; exit 0; }
pkg-config --exists mediastreamer ||
  { echo "skipped: mediastreamer2's development files are not installed (scripts/install-deps.sh --tests)"; exit 0; }
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/src"

# The tracked and new files, without build trees.
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 tar cf - --no-recursion) |
    (cd "$work/src" && tar xf -)
else
  (cd "$src" && tar cf - --exclude='./build*' --exclude=./.git .) | (cd "$work/src" && tar xf -)
fi

# The changelog's version is the library's.
version=$(cd "$work/src" && dpkg-parsechangelog -S Version)
grep -q "^CMAKE_PROJECT_VERSION:STATIC=$version\$" "$build/CMakeCache.txt" ||
  fail "debian/changelog says $version, the build $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"

(cd "$work/src" && DEB_BUILD_OPTIONS="parallel=8" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) || {
  tail -n 40 "$work/build.log" >&2
  fail "dpkg-buildpackage"
}
# Every substitution variable the control file uses is defined.
if grep 'used, but is not defined' "$work/build.log" >&2; then fail "dpkg-gencontrol: substitution variables not defined"; fi
changes=$(ls "$work"/mervox_*.changes)
lintian --fail-on error --display-info "$changes" >"$work/lintian.log" 2>&1 || {
  cat "$work/lintian.log" >&2
  fail "lintian reports errors"
}
sed 's/^/lintian: /' "$work/lintian.log"

arch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
root=$work/root
for pkg in libmervox1 libmervox-dev mervox-tools gstreamer1.0-mervox wireshark-mervox mediastreamer2-mervox; do
  deb=$(ls "$work/${pkg}_"*.deb)
  dpkg-deb -x "$deb" "$root"
  dpkg-deb -e "$deb" "$work/control-$pkg"
  [ -f "$root/usr/share/doc/$pkg/copyright" ] || fail "$pkg: no copyright"
  [ -f "$root/usr/share/doc/$pkg/changelog.gz" ] || fail "$pkg: no changelog.gz"
  grep -q "BSD-3-Clause" "$root/usr/share/doc/$pkg/copyright" || fail "$pkg: copyright without the licence"
done
for f in shlibs symbols triggers; do
  [ -f "$work/control-libmervox1/$f" ] || fail "libmervox1: no $f file"
done
grep -q 'ldconfig' "$work/control-libmervox1/triggers" || fail "libmervox1: no ldconfig trigger"
for tool in mervox-encode mervox-decode; do
  [ -f "$root/usr/share/man/man1/$tool.1.gz" ] || fail "mervox-tools: the manual page of $tool is not compressed"
done
[ -f "$root/usr/share/man/man3/mervox.3.gz" ] || fail "libmervox-dev: no manual page mervox(3)"
[ -f "$root/usr/lib/$arch/libmervox.a" ] || fail "libmervox-dev: no libmervox.a"
[ -L "$root/usr/lib/$arch/libmervox.so" ] || fail "libmervox-dev: no libmervox.so link"
for bin in "$root/usr/bin/mervox-encode" "$root/usr/bin/mervox-decode" "$root/usr/lib/$arch/libmervox.so.1"*[0-9]; do
  readelf -S "$bin" | grep -q '\.debug_info\|\.symtab' && fail "$bin is not stripped"
done
dpkg-deb -f "$(ls "$work"/mervox-tools_*.deb)" Depends | grep -q 'libmervox1 (>= ' ||
  fail "mervox-tools does not depend on libmervox1"

# The packaged plugin: in GStreamer's folder, no search path of its own, and
# gst-inspect-1.0 lists its elements.
plugin=$root/usr/lib/$arch/gstreamer-1.0/libgstmervox.so
[ -f "$plugin" ] || fail "gstreamer1.0-mervox: no $plugin"
readelf -d "$plugin" | grep -q 'RPATH\|RUNPATH' && fail "gstreamer1.0-mervox: the plugin sets a library search path"
gstdeb=$(ls "$work"/gstreamer1.0-mervox_*.deb)
dpkg-deb -f "$gstdeb" Depends | grep -q 'libmervox1 (>= ' ||
  fail "gstreamer1.0-mervox does not depend on libmervox1"
# The fields codec installers search (written by dh_gstscancodecs).
dpkg-deb -f "$gstdeb" Gstreamer-Elements | grep -qx 'mervoxdec, mervoxenc, mervoxparse' ||
  fail "gstreamer1.0-mervox: Gstreamer-Elements is '$(dpkg-deb -f "$gstdeb" Gstreamer-Elements)'"
for kind in Encoders Decoders; do
  dpkg-deb -f "$gstdeb" Gstreamer-$kind | grep -q 'audio/G723' ||
    fail "gstreamer1.0-mervox: Gstreamer-$kind is '$(dpkg-deb -f "$gstdeb" Gstreamer-$kind)'"
done
if command -v gst-inspect-1.0 >/dev/null 2>&1; then
  for element in mervoxenc mervoxdec mervoxparse; do
    LD_LIBRARY_PATH="$root/usr/lib/$arch" GST_REGISTRY="$work/registry.bin" \
      GST_PLUGIN_PATH="$root/usr/lib/$arch/gstreamer-1.0" gst-inspect-1.0 $element >"$work/inspect.txt" 2>&1 ||
      { cat "$work/inspect.txt" >&2; fail "gst-inspect-1.0 $element"; }
    grep -q 'invalid' "$work/inspect.txt" && fail "gst-inspect-1.0 shows a placeholder address: $(grep invalid "$work/inspect.txt")"
  done
fi

# The Wireshark plugin: in the codecs folder of the Wireshark it was built
# for, no search path of its own, and tshark lists it (run as an ordinary
# user with the plugin in a personal folder: as root Wireshark loads no
# plugin from outside its own folders).
wsdir=$(pkg-config --variable=plugindir wireshark)/codecs
wsplugin=$root$wsdir/mervox.so
[ -f "$wsplugin" ] || fail "wireshark-mervox: no $wsplugin"
readelf -d "$wsplugin" | grep -q 'RPATH\|RUNPATH' && fail "wireshark-mervox: the plugin sets a library search path"
readelf -S "$wsplugin" | grep -q '\.debug_info\|\.symtab' && fail "$wsplugin is not stripped"
wsdeb=$(ls "$work"/wireshark-mervox_*.deb)
dpkg-deb -f "$wsdeb" Depends | grep -q 'libmervox1 (>= ' || fail "wireshark-mervox does not depend on libmervox1"
dpkg-deb -f "$wsdeb" Depends | grep -q 'libwsutil' || fail "wireshark-mervox does not depend on libwsutil"
if command -v tshark >/dev/null 2>&1; then
  home=$work/wireshark-home
  mkdir -p "$home/.local/lib/wireshark/plugins/$(basename "$(dirname "$wsdir")")/codecs"
  cp "$wsplugin" "$home/.local/lib/wireshark/plugins/$(basename "$(dirname "$wsdir")")/codecs/"
  chmod -R a+rwX "$home"
  user=
  [ "$(id -u)" = 0 ] && user="setpriv --reuid=nobody --regid=nogroup --clear-groups"
  (cd "$home" && HOME=$home LD_LIBRARY_PATH="$root/usr/lib/$arch" $user tshark -G plugins) >"$work/plugins.txt" 2>&1 ||
    { cat "$work/plugins.txt" >&2; fail "tshark -G plugins"; }
  grep -q '^mervox\.so.*codec' "$work/plugins.txt" || { cat "$work/plugins.txt" >&2; fail "tshark does not list the packaged plugin"; }
fi
# The packaged mediastreamer2 plugin: in mediastreamer2's own folder, no
# search path of its own, its entry point and nothing else exported.
msplugin=$root/usr/lib/$arch/mediastreamer/plugins/libmsmervox.so
[ -f "$msplugin" ] || fail "mediastreamer2-mervox: no $msplugin"
readelf -d "$msplugin" | grep -q 'RPATH\|RUNPATH' && fail "mediastreamer2-mervox: the plugin sets a library search path"
exports=$(nm -D --defined-only "$msplugin" | awk '$2 == "T" {print $3}')
[ "$exports" = libmsmervox_init ] || fail "mediastreamer2-mervox: the plugin exports '$exports'"
dpkg-deb -f "$(ls "$work"/mediastreamer2-mervox_*.deb)" Depends | grep -q 'libmervox1 (>= ' ||
  fail "mediastreamer2-mervox does not depend on libmervox1"

# The packaged tool with the packaged library writes the bytes of this build.
LD_LIBRARY_PATH="$root/usr/lib/$arch" "$root/usr/bin/mervox-encode" "$src/samples/hello.wav" "$work/packaged.g723"
"$build/tools/mervox-encode" "$src/samples/hello.wav" "$work/built.g723"
cmp "$work/packaged.g723" "$work/built.g723" || fail "the packaged tool writes other bytes"
# ... and the packaged decoder the samples of this build, with and without
# the postfilter.
for opt in "" --no-postfilter; do
  LD_LIBRARY_PATH="$root/usr/lib/$arch" "$root/usr/bin/mervox-decode" $opt "$work/built.g723" "$work/packaged.wav"
  "$build/tools/mervox-decode" $opt "$work/built.g723" "$work/built.wav"
  cmp "$work/packaged.wav" "$work/built.wav" || fail "the packaged decoder writes other samples ($opt)"
done
echo "package test: ok ($(cd "$work" && ls ./*.deb | tr '\n' ' '))"
