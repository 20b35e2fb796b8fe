#!/bin/sh
# Runs the 32-bit Windows DLL under wine and checks that it writes the same
# bytes as the Linux library, in all six modes, over speech with a pause;
# that it writes the reference vectors' streams; and that a host's own SSE
# control state (flush-to-zero, another rounding) changes no byte.
#   scripts/check-windows-output.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
# Without wine it prints "skipped:" and succeeds.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
win=$(cd "$1" && pwd)
lin=$(cd "$2" && pwd)
if ! command -v wine >/dev/null 2>&1; then
  echo "skipped: wine is not installed"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
i686-w64-mingw32-gcc -O2 -I"$src/api" "$src/tests/windows/encode_raw.c" "$win/mervox.dll" -o "$work/encode_raw.exe"
cp "$win/mervox.dll" "$work/"
cc -O2 -I"$src/api" "$src/tests/windows/encode_raw.c" -L"$lin" -lmervox -Wl,-rpath,"$lin" -o "$work/encode_raw"
raw=/usr/share/codec2/raw
cat "$raw/hts1a.raw" "$raw/morig.raw" >"$work/in.raw"
head -c 64000 /dev/zero >>"$work/in.raw"
cat "$raw/forig.raw" >>"$work/in.raw"
export WINEDEBUG=-all WINEPREFIX="$work/wine"
for m in 0 1 2 3 4 5; do
  "$work/encode_raw" $m "$work/in.raw" "$work/linux-$m.g723"
  timeout 300 wine "$work/encode_raw.exe" $m "$work/in.raw" "$work/windows-$m.g723" </dev/null
  if ! cmp -s "$work/linux-$m.g723" "$work/windows-$m.g723"; then
    echo "error: mode $m: the Windows DLL's stream differs from the Linux library's" >&2
    exit 1
  fi
done
for m in 1 4; do
  timeout 300 wine "$work/encode_raw.exe" $m "$work/in.raw" "$work/hostile-$m.g723" hostile </dev/null
  if ! cmp -s "$work/linux-$m.g723" "$work/hostile-$m.g723"; then
    echo "error: mode $m: the Windows DLL's stream depends on the host's SSE control state" >&2
    exit 1
  fi
done
for v in "$src"/tests/vectors/*.g723; do
  name=$(basename "$v" .g723)
  timeout 300 wine "$work/encode_raw.exe" "${name##*.mode}" "${v%.mode*}.raw" "$work/$name.g723" </dev/null
  if ! cmp -s "$v" "$work/$name.g723"; then
    echo "error: the Windows DLL does not write $(basename "$v")" >&2
    exit 1
  fi
done
echo "ok: the Windows DLL writes the Linux library's bytes in modes 0..5, under a host's FTZ and rounding, and the reference vectors"
