#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Installs into a temporary prefix; gst-inspect-1.0 must find mervoxenc,
# mervoxdec, mervoxparse and the type finders in the plugin folder there,
# loading the installed libmervox.
#   install_inspect_test.sh BUILD_DIR WORK_DIR PLUGIN_DIR(relative to the prefix)
set -eu
build=$1 work=$2 plugindir=$3
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
plugin="$work/prefix/$plugindir/libgstmervox.so"
[ -f "$plugin" ] || { echo "FAIL: $plugin not installed" >&2; cat "$work/install.log" >&2; exit 1; }
lib=$(ldd "$plugin" | awk '/libmervox\.so/ {print $3}')
case "$lib" in
  "$work/prefix/"*) ;;
  *) echo "FAIL: the installed plugin loads libmervox from '$lib'" >&2; exit 1 ;;
esac
for element in mervoxenc mervoxdec mervoxparse; do
  GST_REGISTRY="$work/registry.bin" GST_PLUGIN_PATH="$work/prefix/$plugindir" \
    gst-inspect-1.0 $element >"$work/inspect-$element.txt" 2>&1 || { cat "$work/inspect-$element.txt" >&2; exit 1; }
  grep -q "Filename *$plugin" "$work/inspect-$element.txt" || { echo "FAIL: $element not loaded from $plugin" >&2; exit 1; }
done
for p in bitrate vad vad-threshold search drop-untransmitted; do
  grep -q "^  $p  *:" "$work/inspect-mervoxenc.txt" || { echo "FAIL: mervoxenc property $p not listed" >&2; exit 1; }
done
for p in postfilter plc; do
  grep -q "^  $p  *:" "$work/inspect-mervoxdec.txt" || { echo "FAIL: mervoxdec property $p not listed" >&2; exit 1; }
done
GST_REGISTRY="$work/registry.bin" GST_PLUGIN_PATH="$work/prefix/$plugindir" \
  gst-inspect-1.0 mervox >"$work/inspect-plugin.txt" 2>&1 || { cat "$work/inspect-plugin.txt" >&2; exit 1; }
for finder in mervox-g723 mervox-g723-wav; do
  grep -q "$finder: " "$work/inspect-plugin.txt" || { echo "FAIL: type finder $finder not listed" >&2; exit 1; }
done
echo "gst install test: ok"
