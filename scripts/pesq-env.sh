#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Makes (or brings up to date) a venv with the PESQ scorer at the pinned
# versions of scripts/pesq-requirements.txt (CTest: the fixture pesq_env).
#   scripts/pesq-env.sh VENV
set -eu
venv=$1
req=$(cd "$(dirname "$0")" && pwd)/pesq-requirements.txt
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
# Installed once per version of the pins: a copy of the file marks it.
if ! cmp -s "$req" "$venv/pesq-requirements.txt" 2>/dev/null; then
  "$venv/bin/python" -m pip install -q --disable-pip-version-check -r "$req"
  cp "$req" "$venv/pesq-requirements.txt"
fi
"$venv/bin/python" -c 'import numpy, pesq' || {
  echo "error: $venv cannot import numpy and pesq; remove it and run: $0 $venv" >&2
  exit 1
}
