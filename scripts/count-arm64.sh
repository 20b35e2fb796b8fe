#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Instructions per frame of the ARM64 build, counted under qemu-user (one
# log line per executed instruction with -singlestep -d nochain,exec): a
# static encode_raw against the cross-built libmervox.a codes FRAMES frames
# of codec2's hts1a in each mode, minus a run with none; then a static
# decode_raw decodes what mode 1 (6.3 kbit/s) and mode 0 (5.3) wrote, with
# the postfilter on and off, minus a run with no frames. Counts, not times.
#   scripts/count-arm64.sh [BUILD_DIR] [FRAMES]   (default: build-arm64, 40;
#                                                  after scripts/build-arm64.sh)
# MERVOX_SIMD=plain counts the plain path.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-arm64}
frames=${2:-40}
speech=/usr/share/codec2/raw/hts1a.raw
[ -f "$speech" ] || { echo "error: $speech missing (apt-get install codec2-examples)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for tool in encode_raw decode_raw; do
  aarch64-linux-gnu-gcc -O2 -static "$src/tests/windows/$tool.c" -I"$build/mervox/include" \
    "$build/mervox/libmervox.a" -lstdc++ -lm -o "$work/$tool"
done
head -c $((480 * frames)) "$speech" >"$work/in.raw"
: >"$work/none.raw"
count() {  # count MODE INPUT: executed instructions
  qemu-aarch64-static -singlestep -d nochain,exec "$work/encode_raw" "$1" "$2" "$work/out.g723" 2>&1 >/dev/null | wc -l
}
count_dec() {  # count_dec POSTFILTER STREAM: executed instructions
  qemu-aarch64-static -singlestep -d nochain,exec "$work/decode_raw" "$1" "$2" "$work/out.raw" 2>&1 >/dev/null | wc -l
}
for mode in 0 1 2 3 4 5; do
  n=$(count "$mode" "$work/in.raw")
  z=$(count "$mode" "$work/none.raw")
  echo "mode $mode: $(( (n - z) / frames )) instructions per frame"
done
for mode in 1 0; do
  qemu-aarch64-static "$work/encode_raw" "$mode" "$work/in.raw" "$work/m$mode.g723"
  for pf in 1 0; do
    n=$(count_dec "$pf" "$work/m$mode.g723")
    z=$(count_dec "$pf" "$work/none.raw")
    echo "decoder, mode $mode, postfilter $( [ "$pf" = 1 ] && echo on || echo off): $(( (n - z) / frames )) instructions per frame"
  done
done
