#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Instructions per frame of the ARM64 build, counted under qemu-user (one
# log line per executed instruction with -singlestep -d nochain,exec): a
# static encode_raw against the cross-built libmervox.a codes FRAMES frames
# of codec2's hts1a in each mode, minus a run with none. Counts, not times.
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
aarch64-linux-gnu-gcc -O2 -static "$src/tests/windows/encode_raw.c" -I"$build/mervox/include" \
  "$build/mervox/libmervox.a" -lstdc++ -lm -o "$work/encode_raw"
head -c $((480 * frames)) "$speech" >"$work/in.raw"
: >"$work/none.raw"
count() {  # count MODE INPUT: executed instructions
  qemu-aarch64-static -singlestep -d nochain,exec "$work/encode_raw" "$1" "$2" "$work/out.g723" 2>&1 >/dev/null | wc -l
}
for mode in 0 1 2 3 4 5; do
  n=$(count "$mode" "$work/in.raw")
  z=$(count "$mode" "$work/none.raw")
  echo "mode $mode: $(( (n - z) / frames )) instructions per frame"
done
