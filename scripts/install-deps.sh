#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Installs what building and testing mervox needs on a Debian machine.
set -e
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
PKGS="cmake g++ make pkg-config libsndfile1-dev libsoxr-dev dpkg-dev \
      googletest libgtest-dev libbenchmark-dev ffmpeg codec2-examples sox \
      g++-mingw-w64-i686 binutils-mingw-w64-i686 libspeex-dev libopus-dev \
      g++-aarch64-linux-gnu qemu-user-static debhelper lintian \
      libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools \
      gstreamer1.0-plugins-base gstreamer1.0-plugins-good"
# The Python package's tests: a venv, and Python's headers to build the module.
PKGS="$PKGS python3-venv python3-dev"
missing=
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
