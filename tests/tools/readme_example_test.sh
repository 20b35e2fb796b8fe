#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# The complete C example of the API page (docs/api.md), the code users copy:
# built against this build, it
# must write the tool's stream byte for byte (every input sample flushed
# through), and fail when its output cannot be written.
#   readme_example_test.sh DOC TOOL INCLUDE_DIR LIB_DIR WORK_DIR [LDFLAGS]
# LDFLAGS: the build's own linker flags (a sanitizer's runtime must come first).
set -eu
readme=$1 tool=$2 inc=$3 lib=$4 work=$5 ldflags=${6-}
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
# The first C block of the page that has a main.
awk '/^```c$/ { on = 1; text = ""; next } on && /^```$/ { if (text ~ /int main/) { printf "%s", text; exit } on = 0; next }
     on { text = text $0 "\n" }' "$readme" >"$work/example.c"
grep -q 'int main' "$work/example.c" || fail "no C example with a main in $readme"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -Werror $ldflags -I"$inc" -o "$work/example" "$work/example.c" -L"$lib" -lmervox \
  -Wl,-rpath,"$lib"

speech=/usr/share/codec2/raw/hts1a.raw
[ -f "$speech" ] || { echo "skipped: $speech is missing (codec2-examples)"; exit 0; }
# Lengths whose last frame is whole, padded by more than 60 samples, and by
# fewer (the case that needs a frame of silence after it); no samples give
# no frames.
for samples in 0 24000 23900 23970; do
  head -c $((2 * samples)) "$speech" >"$work/in.raw"
  "$work/example" <"$work/in.raw" >"$work/example.g723" || fail "the example failed on $samples samples"
  "$tool" -q -m 5 --raw "$work/in.raw" "$work/tool.g723"
  cmp -s "$work/example.g723" "$work/tool.g723" ||
    fail "$samples samples: the example writes $(wc -c <"$work/example.g723") bytes, the tool $(wc -c <"$work/tool.g723")"
done
if [ -w /dev/full ]; then
  if "$work/example" <"$work/in.raw" >/dev/full 2>"$work/err"; then fail "the example exits 0 writing to /dev/full"; fi
  grep -q 'error' "$work/err" || fail "the example says nothing about the failed write"
fi
echo "readme example: ok"
