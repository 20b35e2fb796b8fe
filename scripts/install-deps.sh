#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# Installs what mervox needs on a Debian machine.
#   scripts/install-deps.sh          build the library and the tools (libpcap for
#                                    their captures), encode, decode
#   scripts/install-deps.sh --tests  also what the tests need (GoogleTest, the
#                                    speech corpus, sox, lame, GStreamer,
#                                    mediastreamer2 with mediastream and
#                                    linphonec, the Debian packaging tools, pytest,
#                                    a venv and Python's headers for the
#                                    Python package, SIPp, tcpdump and
#                                    Wireshark's programs and development
#                                    files for the captures)
#   scripts/install-deps.sh --ci     also the cross compilers, qemu-user, clang
#                                    with its fuzzing runtime and the
#                                    benchmarks' libraries (CI; about 1 GB more)
set -e
SUDO=
[ "$(id -u)" = 0 ] || SUDO=sudo
BUILD="cmake g++ make pkg-config libsndfile1-dev libsoxr-dev libpcap-dev ffmpeg"
TESTS="googletest libgtest-dev codec2-examples sox lame dpkg-dev debhelper lintian \
       libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools \
       gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good \
       python3 python3-pytest \
       python3-venv python3-dev sip-tester tcpdump iproute2 tshark \
       libwireshark-dev libmediastreamer-dev libmediastreamer-tools linphone-cli"
CI="g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-aarch64-linux-gnu qemu-user-static \
    clang libclang-rt-14-dev libbenchmark-dev libspeex-dev libopus-dev"
PKGS=$BUILD
# The first command of the README stays small; the others take what the
# packages recommend, as the tests were written with it.
APT_OPTS=
case "${1-}" in
  "") APT_OPTS=--no-install-recommends ;;
  --tests) PKGS="$BUILD $TESTS" ;;
  --ci) PKGS="$BUILD $TESTS $CI" ;;
  *) echo "usage: $0 [--tests | --ci]" >&2; exit 2 ;;
esac
missing=
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $APT_OPTS $missing
fi
