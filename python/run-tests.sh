#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Python package from this tree, with its test dependencies,
# into a venv (made on first use) and runs its tests (CTest: python_package).
#   python/run-tests.sh VENV [MERVOX_ENCODE]
# MERVOX_ENCODE is the tool whose bytes the package must match.
set -eu
venv=$1
src=$(cd "$(dirname "$0")" && pwd)
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
# A local directory is rebuilt and reinstalled on every run (in a build
# folder beside the venv, so a second run compiles only what changed); the
# test dependencies are installed only when missing.
# make, unlike ninja, builds one file at a time unless told.
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL
# Pinned versions, for the build's own environment too.
PIP_CONSTRAINT=$src/test-constraints.txt
export PIP_CONSTRAINT
"$venv/bin/python" -m pip install -q --disable-pip-version-check \
  --config-settings=build-dir="$venv-build" "$src[test]"
[ $# -lt 2 ] || export MERVOX_ENCODE="$2"
cd "$src"
# Exit 5 (no test collected) fails like any other non-zero exit.
exec "$venv/bin/python" -m pytest -ra -p no:cacheprovider tests
