#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Runs the 32-bit Windows DLL under wine and checks that it writes the same
# bytes as the Linux library, in all six modes, over speech with a pause;
# that it writes the reference vectors' streams; and that a host's own SSE
# control state (flush-to-zero, another rounding) changes no byte; and that
# instances of the handle API write the same bytes.
#   scripts/check-windows-output.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
#   scripts/check-windows-output.sh --probe   (exit 0 if wine runs 32-bit programs)
# Wine that cannot run 32-bit programs (not installed, or 64-bit only: the
# package wine32:i386 missing, where wine exits 0 and does nothing) is named
# as the cause: outside CI the comparison is skipped ("skipped:", exit 0); in
# CI (CI set) it is an error. The check fails otherwise only when wine ran the
# program and its bytes differ.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
export WINEDEBUG=-all WINEPREFIX="$work/wine"
# wineserver outlives the programs it ran and keeps writing to the prefix:
# stop it before removing the prefix, and keep the script's own exit status.
trap 'rc=$?; wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; rm -rf "$work" || true; exit $rc' EXIT

# Prints why wine cannot run a 32-bit Windows program, or nothing if it can.
wine32_missing() {
  command -v wine >/dev/null 2>&1 || { echo "wine is not installed"; return; }
  command -v i686-w64-mingw32-gcc >/dev/null 2>&1 || { echo "the 32-bit MinGW compiler is not installed"; return; }
  printf '#include <stdio.h>\nint main(int c, char **v) { FILE *f = fopen(v[1], "w"); if (!f) return 1; fputs("ran", f); return fclose(f); }\n' \
    >"$work/probe.c"
  i686-w64-mingw32-gcc -O2 "$work/probe.c" -o "$work/probe.exe"
  timeout 300 wine "$work/probe.exe" "$work/probe.out" </dev/null >/dev/null 2>&1 || true
  [ "$(cat "$work/probe.out" 2>/dev/null)" = ran ] ||
    echo "wine does not run 32-bit Windows programs: its 32-bit part (wine32:i386) is missing"
}

why=$(wine32_missing)
if [ "${1:-}" = --probe ]; then
  [ -z "$why" ] && exit 0
  echo "$why"
  exit 1
fi
win=$(cd "$1" && pwd)
lin=$(cd "$2" && pwd)
if [ -n "$why" ]; then
  case "${CI:-}" in
    "" | false) echo "skipped: $why; the DLL's output is not compared"; exit 0 ;;
    *) echo "error: $why (install it: dpkg --add-architecture i386 && apt-get update && apt-get install wine32:i386)" >&2; exit 1 ;;
  esac
fi

# Runs the Windows program; an error if wine did not run it to the end.
run_win() {
  out=$3
  rm -f "$out"
  rc=0
  timeout 300 wine "$work/encode_raw.exe" "$@" </dev/null || rc=$?
  if [ "$rc" != 0 ] || [ ! -f "$out" ]; then
    echo "error: wine did not run encode_raw.exe $* to the end (exit $rc)" >&2
    exit 1
  fi
}

i686-w64-mingw32-gcc -O2 -I"$src/api" "$src/tests/windows/encode_raw.c" "$win/mervox.dll" -o "$work/encode_raw.exe"
cp "$win/mervox.dll" "$work/"
cc -O2 -I"$src/api" "$src/tests/windows/encode_raw.c" -L"$lin" -lmervox -Wl,-rpath,"$lin" -o "$work/encode_raw"
raw=/usr/share/codec2/raw
cat "$raw/hts1a.raw" "$raw/morig.raw" >"$work/in.raw"
head -c 64000 /dev/zero >>"$work/in.raw"
cat "$raw/forig.raw" >>"$work/in.raw"
# Runs the DLL in mode $1 over in.raw (with encode_raw's variant $2, if any)
# and fails, saying $3, unless it writes the Linux library's stream.
expect_linux_bytes() {
  got="$work/windows-$1-${2:-plain}.g723"
  run_win "$1" "$work/in.raw" "$got" ${2:+"$2"}
  if ! cmp -s "$work/linux-$1.g723" "$got"; then
    echo "error: mode $1: $3" >&2
    exit 1
  fi
}
for m in 0 1 2 3 4 5; do
  "$work/encode_raw" $m "$work/in.raw" "$work/linux-$m.g723"
  expect_linux_bytes $m "" "the Windows DLL's stream differs from the Linux library's"
done
for m in 1 4; do
  expect_linux_bytes $m hostile "the Windows DLL's stream depends on the host's SSE control state"
  expect_linux_bytes $m handle "an instance in the Windows DLL writes other bytes than the original entry points"
done
for v in "$src"/tests/vectors/*.g723; do
  name=$(basename "$v" .g723)
  run_win "${name##*.mode}" "${v%.mode*}.raw" "$work/$name.g723"
  if ! cmp -s "$v" "$work/$name.g723"; then
    echo "error: the Windows DLL does not write $(basename "$v")" >&2
    exit 1
  fi
done
echo "ok: the Windows DLL writes the Linux library's bytes in modes 0..5, under a host's FTZ and rounding, through instances, and the reference vectors"
