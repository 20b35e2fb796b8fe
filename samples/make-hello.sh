#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Remakes samples/hello.wav: synthetic speech, 16000 Hz mono 16-bit
# (needs espeak-ng and sox).
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp --suffix=.wav)
trap 'rm -f "$tmp"' EXIT
espeak-ng -v en-us -s 150 -w "$tmp" "Hello, this is the mervox speech encoder."
sox -D "$tmp" -r 16000 -b 16 -c 1 hello.wav silence 1 0.01 0.2% reverse silence 1 0.01 0.2% reverse pad 0.1 0.1
