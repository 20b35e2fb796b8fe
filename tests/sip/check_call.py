#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Checks the RTP that tcpdump caught in a SIPp call against the pcap SIPp
played: every packet arrived (none lost, none extra), in order, with the
played payloads byte for byte, sequence numbers one apart, timestamps 240
apart (or as played, across pauses), and the capture times paced as the
played file's. Prints what it measured.

usage: check_call.py CAUGHT.pcap PLAYED.pcap MEDIA_PORT
"""
import struct
import sys


def records(path):
    """(time, frame) of each record of a classic pcap file (either byte order)."""
    data = open(path, "rb").read()
    magic = data[:4]
    end = "<" if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1") else ">"
    scale = 1e-9 if magic in (b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d") else 1e-6
    link = struct.unpack(end + "I", data[20:24])[0]
    if link != 1:
        sys.exit(f"{path}: link type {link}, not Ethernet")
    out, at = [], 24
    while at + 16 <= len(data):
        sec, frac, caplen, _ = struct.unpack(end + "IIII", data[at:at + 16])
        out.append((sec + frac * scale, data[at + 16:at + 16 + caplen]))
        at += 16 + caplen
    return out


def rtp_to(path, port):
    """(time, seq, timestamp, marker, payload type, payload) of the RTP
    packets over UDP/IPv4 to port."""
    out = []
    for t, f in records(path):
        if len(f) < 14 + 20 + 8 + 12 or f[12:14] != b"\x08\x00" or f[23] != 17:
            continue
        ihl = (f[14] & 15) * 4
        udp = 14 + ihl
        if struct.unpack(">H", f[udp + 2:udp + 4])[0] != port:
            continue
        length = struct.unpack(">H", f[udp + 4:udp + 6])[0]
        rtp = f[udp + 8:udp + length]
        if rtp[0] >> 6 != 2:
            continue
        seq, ts = struct.unpack(">HI", rtp[2:8])
        out.append((t, seq, ts, rtp[1] >> 7, rtp[1] & 127, rtp[12:]))
    return out


def main():
    caught_path, played_path, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    caught = rtp_to(caught_path, port)
    # The played file's packets go to its own destination port (SIPp puts
    # the answerer's in their place).
    first = records(played_path)[0][1]
    played = rtp_to(played_path, struct.unpack(">H", first[14 + 20 + 2:14 + 20 + 4])[0])
    fails = []
    if len(caught) != len(played):
        fails.append(f"{len(caught)} packets caught, {len(played)} played")
    n = min(len(caught), len(played))
    for i in range(n):
        c, p = caught[i], played[i]
        if c[5] != p[5]:
            fails.append(f"packet {i}: payload differs from the played one")
        if c[4] != p[4] or c[3] != p[3]:
            fails.append(f"packet {i}: payload type or marker differs")
        if i and (c[1] - caught[i - 1][1]) % 65536 != 1:
            fails.append(f"packet {i}: sequence {c[1]} after {caught[i - 1][1]}")
        if i and (c[2] - caught[i - 1][2]) % 2**32 != (p[2] - played[i - 1][2]) % 2**32:
            fails.append(f"packet {i}: timestamp step differs from the played one")
    lost = sum((caught[i][1] - caught[i - 1][1]) % 65536 - 1 for i in range(1, len(caught)))
    # Pacing: each packet's time after the first against the played file's.
    # The mean step must be the played one; single packets may be late by
    # what a busy machine's scheduler costs them.
    dev = [(caught[i][0] - caught[0][0]) - (played[i][0] - played[0][0]) for i in range(n)]
    steps = [(caught[i][0] - caught[i - 1][0]) * 1000 for i in range(1, n)]
    mean = sum(steps) / len(steps) if steps else 0
    played_mean = (played[n - 1][0] - played[0][0]) * 1000 / (n - 1) if n > 1 else 0
    print(f"caught {len(caught)} packets, {lost} lost, mean step {mean:.3f} ms (played {played_mean:.3f} ms), "
          f"steps {min(steps):.3f}..{max(steps):.3f} ms, largest drift {max(abs(d) for d in dev) * 1000:.3f} ms")
    if abs(mean - played_mean) > 0.5:
        fails.append(f"mean step {mean:.3f} ms, played {played_mean:.3f} ms")
    if max(abs(d) for d in dev) > 0.1:
        fails.append("packets drifted more than 100 ms from the played pacing")
    for f in fails[:20]:
        print("FAIL:", f)
    sys.exit(1 if fails else 0)


if __name__ == "__main__":
    main()
