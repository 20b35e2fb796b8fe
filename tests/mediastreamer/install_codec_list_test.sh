#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Installs into a temporary prefix; the installed plugin loads the
# installed libmervox, and linphonec, loading the plugin folder there, lists
# G723 among its audio codecs.
#   install_codec_list_test.sh BUILD_DIR WORK_DIR PLUGIN_DIR(relative to the prefix) PRELOAD
set -eu
build=$1 work=$2 plugindir=$3 preload=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/home/.local/share/linphone"
: >"$work/home/linphonerc"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
plugin="$work/prefix/$plugindir/libmsmervox.so"
[ -f "$plugin" ] || { cat "$work/install.log" >&2; fail "$plugin not installed"; }
lib=$(ldd "$plugin" | awk '/libmervox\.so/ {print $3}')
case "$lib" in
  "$work/prefix/"*) ;;
  *) fail "the installed plugin loads libmervox from '$lib'" ;;
esac
(echo "codec list"; sleep 1; echo quit) |
  HOME="$work/home" LD_PRELOAD="$preload" MERVOX_MS_PLUGIN_DIR="$work/prefix/$plugindir" \
  linphonec -d 6 -c "$work/home/linphonerc" >"$work/linphonec.log" 2>&1 || { tail -n 20 "$work/linphonec.log" >&2; fail "linphonec"; }
grep -q "Plugin loaded (libmsmervox.so)" "$work/linphonec.log" || fail "linphonec did not load $plugin"
grep -Eq '^ *[0-9]+: G723 \(8000\)' "$work/linphonec.log" || fail "G723 is not in linphonec's codec list"
echo "mediastreamer2 install test: ok ($(grep -E '^ *[0-9]+: G723' "$work/linphonec.log"))"
