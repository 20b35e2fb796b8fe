#!/bin/sh
# SPDX-License-Identifier: BSD-3-Clause
# A SIP call that carries mervox's audio, end to end with the real programs:
# mervox-encode --rtp-pcap writes the speech as RTP, one SIPp (uac.xml)
# calls a second (uas.xml) offering G.723.1 and plays that capture with
# play_pcap_audio, tcpdump catches the call on loopback. Checked: every
# packet arrived, in order, with the encoder's payloads, paced 30 ms apart
# (check_call.py), and mervox-decode gives from tcpdump's capture exactly
# what it gives from the raw stream.
#
# It runs in a network namespace of its own (its loopback, its ports), as
# root: SIPp sends the audio through a raw socket. Where no namespace can be
# made (a container without CAP_SYS_ADMIN) it runs on the machine's
# loopback, its capture filtered to the call's four ports.
#   sip_call_test.sh ENCODER DECODER SOURCE_DIR WORK_DIR
set -eu
enc=$1 dec=$2 src=$3 work=$4

skip() {
  # CI has everything: there a missing piece is a failure.
  if [ -n "${CI-}" ]; then echo "error: $1" >&2; exit 1; fi
  echo "skipped: $1"
  exit 0
}

if [ "${MERVOX_IN_NETNS-}" != 1 ]; then
  for p in sipp tcpdump unshare ip python3; do
    command -v $p >/dev/null 2>&1 || skip "$p is not installed (scripts/install-deps.sh --tests)"
  done
  [ "$(id -u)" = 0 ] || skip "needs root (a network namespace, and SIPp's raw socket for the audio)"
  if unshare --net true 2>/dev/null; then
    MERVOX_IN_NETNS=1 exec unshare --net sh "$0" "$@"
  fi
  echo "note: no network namespace here; the call runs on the machine's loopback"
else
  ip link set lo up
fi

rm -rf "$work" && mkdir -p "$work" && cd "$work"
cp "$src/tests/sip/uac.xml" "$src/tests/sip/uas.xml" .
# tcpdump drops to its own user after opening the device: a folder it may
# write.
chmod 777 .

# Two utterances with a short silence between: 6.3 kbit/s, 30 ms a packet.
{ cat /usr/share/codec2/raw/hts1a.raw; head -c 4000 /dev/zero; cat /usr/share/codec2/raw/hts2a.raw; } >speech.raw
"$enc" -q --raw speech.raw call.g723
"$enc" -q --raw --rtp-source 127.0.0.1:7000 --rtp-destination 127.0.0.1:6000 --rtp-pcap call.pcap speech.raw
played_ms=$(python3 -c "import os; print(int(os.path.getsize('call.g723') / 24 * 30))")

pids=
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

tcpdump -i lo -U -n -w caught.pcap 'udp and (port 5060 or port 5070 or port 6000 or port 7000)' 2>tcpdump.log &
tcpdump=$!
pids="$tcpdump"
for _ in $(seq 50); do grep -q "listening on" tcpdump.log && break; sleep 0.1; done
grep -q "listening on" tcpdump.log || { cat tcpdump.log >&2; echo "error: tcpdump did not start" >&2; exit 1; }

sipp -sf uas.xml -i 127.0.0.1 -p 5070 -mi 127.0.0.1 -mp 6000 -m 1 -timeout 60s -nostdin >uas.log 2>&1 &
uas=$!
pids="$pids $uas"
sleep 0.3
# The caller stays in the call for the audio's length and a little more.
sipp 127.0.0.1:5070 -sf uac.xml -i 127.0.0.1 -p 5060 -mi 127.0.0.1 -mp 7000 -m 1 -d $((played_ms + 500)) \
  -timeout 60s -nostdin >uac.log 2>&1 || { tail -n 30 uac.log >&2; echo "error: the calling SIPp failed" >&2; exit 1; }
wait "$uas" || { tail -n 30 uas.log >&2; echo "error: the answering SIPp failed" >&2; exit 1; }
sleep 0.3
kill -INT "$tcpdump"
wait "$tcpdump" || true
pids=

python3 "$src/tests/sip/check_call.py" caught.pcap call.pcap 6000
"$dec" --list-streams caught.pcap
"$dec" -q --raw caught.pcap caught.raw
"$dec" -q --raw call.g723 stream.raw
cmp caught.raw stream.raw
echo "the call's capture decodes as the stream does"
