#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# What a release publishes, checked as a user gets it (CTest: python_release):
# `python -m build` makes the sdist and, from it, the wheel; twine checks
# both; the wheel's module links no library beyond the C and C++ runtimes;
# the sdist, copied to an empty folder outside the clone, installs into a
# fresh venv, and its own tests pass against the installed package.
#   python/release-test.sh WORKDIR [MERVOX_ENCODE]
# WORKDIR keeps the build tools' venv between runs and the last dist/.
set -eu
work=$1
src=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work"
work=$(cd "$work" && pwd)
# The pinned versions, for the build's isolated environment too.
PIP_CONSTRAINT=$src/test-constraints.txt
export PIP_CONSTRAINT
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL
pip="-m pip install -q --disable-pip-version-check"

tools=$work/tools
[ -x "$tools/bin/python" ] || python3 -m venv "$tools"
"$tools/bin/python" $pip build twine

rm -rf "$work/dist"
"$tools/bin/python" -m build --outdir "$work/dist" "$src" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
set -- "$work/dist"/mervox-*.tar.gz "$work/dist"/mervox-*.whl "${2-}"
sdist=$1 wheel=$2 encode=$3
[ -f "$sdist" ] && [ -f "$wheel" ] || { echo "python -m build made no sdist or no wheel" >&2; exit 1; }
"$tools/bin/python" -m twine check --strict "$sdist" "$wheel"

# The wheel is self-contained: its module needs only the runtimes every
# Linux host has (no libmervox, no libsoxr).
"$tools/bin/python" - "$wheel" <<'PY'
import re, subprocess, sys, tempfile, zipfile
with zipfile.ZipFile(sys.argv[1]) as z, tempfile.TemporaryDirectory() as d:
    mods = [n for n in z.namelist() if re.search(r"\.(so|pyd)$", n)]
    assert mods, "the wheel holds no extension module"
    for m in mods:
        dyn = subprocess.run(["readelf", "-d", z.extract(m, d)], check=True, capture_output=True, text=True).stdout
        needed = re.findall(r"\(NEEDED\).*\[(.+)\]", dyn)
        extra = [n for n in needed if not re.match(r"(libc|libm|libstdc\+\+|libgcc_s|ld-linux.*)\.so", n)]
        assert not extra, f"{m} links {extra}"
PY

# Away from the clone: a fresh folder and venv, the sdist alone.
away=$(mktemp -d)
trap 'rm -rf "$away"' EXIT
cp "$sdist" "$away/"
cd "$away"
python3 -m venv venv
venv/bin/python $pip "$away/$(basename "$sdist")[test]"
tar xzf "$(basename "$sdist")"
cd "$(basename "$sdist" .tar.gz)"
# The tests must exercise the installed module, not a tree beside them.
venv=$away/venv
"$venv/bin/python" -c 'import mervox, sys; sys.exit(not mervox.__file__.startswith(sys.argv[1]))' "$venv/" ||
  { echo "mervox is not imported from the fresh venv" >&2; exit 1; }
[ -z "$encode" ] || export MERVOX_ENCODE="$encode"
"$venv/bin/python" -m pytest -q -ra -p no:cacheprovider tests
