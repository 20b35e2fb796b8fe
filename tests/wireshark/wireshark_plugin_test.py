#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""The Wireshark codec plugin in the real program: sharkd, Wireshark's
analysis daemon, lists the G.723.1 streams of a capture and exports each
one's audio decoded by the plugin; that audio must equal what mervox-decode
gives from the same capture. Cases: a stream with frames of mixed types in
one packet (SID after speech, 3 frames a packet), 5.3 kbit/s, two streams
interleaved in one capture (each as alone: the plugin's decoder state is
per context), a dynamic payload type that SDP maps to G723/8000, and
payloads cut inside a frame or with fields out of range (concealed, no
crash).

Wireshark 4.0 loads no personal plugin as root, so as root sharkd runs as
the user nobody with a HOME of its own here, where the plugin sits in the
personal plugin folder and RTP over any UDP port is recognised.

usage: wireshark_plugin_test.py PLUGIN ENCODER DECODER WORK_DIR
"""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys

PLUGIN, ENCODER, DECODER, WORK = sys.argv[1:5]
SPEECH = "/usr/share/codec2/raw/hts1a.raw"


def skip(why):
    # CI has everything: there a missing piece is a failure.
    if os.environ.get("CI"):
        sys.exit("error: " + why)
    print("skipped: " + why)
    sys.exit(0)


def as_user():
    """The command prefix that runs a program as an ordinary user."""
    if os.getuid() != 0:
        return []
    return ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def setup():
    for p in ("sharkd", "tshark", "setpriv"):
        if not shutil.which(p):
            skip(p + " is not installed (scripts/install-deps.sh --tests)")
    shutil.rmtree(WORK, ignore_errors=True)
    home = os.path.join(WORK, "home")
    codecs = os.path.join(home, ".local/lib/wireshark/plugins/4.0/codecs")
    os.makedirs(codecs)
    shutil.copy(PLUGIN, codecs)
    conf = os.path.join(home, ".config/wireshark")
    os.makedirs(conf)
    with open(os.path.join(conf, "heuristic_protos"), "w") as f:
        f.write("rtp_udp,1\n")
    for d, dirs, files in os.walk(WORK):
        os.chmod(d, 0o777)
        for f in files:
            os.chmod(os.path.join(d, f), 0o666)
    # The work folder's parents must let the user through.
    p = os.path.dirname(os.path.abspath(WORK))
    while p != "/":
        if os.stat(p).st_mode & 0o001 == 0:
            skip(p + " is closed to other users")
        p = os.path.dirname(p)
    return home


HOME = None


def sanitizer_runtimes():
    """The sanitizer runtimes the plugin's libmervox needs (a sanitizer
    build)."""
    out = run(["ldd", PLUGIN]).stdout.decode()
    return [l.split("=>")[1].split()[0] for l in out.splitlines()
            if "=>" in l and ("libasan" in l or "libubsan" in l)]


def env():
    e = dict(os.environ, HOME=HOME)
    e.pop("XDG_CONFIG_HOME", None)
    return e


def sharkd(capture, requests):
    """The results of requests (method, params) on capture, in order."""
    lines = [{"jsonrpc": "2.0", "id": 1, "method": "load", "params": {"file": capture}}]
    for i, (method, params) in enumerate(requests):
        lines.append({"jsonrpc": "2.0", "id": i + 2, "method": method, "params": params})
    out = run(as_user() + ["sharkd", "-"], input="\n".join(json.dumps(l) for l in lines).encode() + b"\n",
              env=env(), cwd=WORK).stdout
    replies = {}
    for line in out.decode().splitlines():
        if line.startswith("{"):
            r = json.loads(line)
            replies[r.get("id")] = r
    if replies.get(1, {}).get("result", {}).get("status") != "OK":
        raise AssertionError(f"sharkd did not load {capture}: {out[:300]!r}")
    return [replies.get(i + 2, {}).get("result") for i in range(len(requests))]


def streams(capture):
    [taps] = sharkd(capture, [("tap", {"tap0": "rtp-streams"})])
    return taps["taps"][0]["streams"]


def exported_audio(capture, *found):
    """The samples sharkd exports for each stream of found (WAV files at
    8000 Hz), all in one session, one after the other."""
    tokens = ["rtp:%s_%d_%s_%d_%08x" % (s["saddr"], s["sport"], s["daddr"], s["dport"], s["ssrc"]) for s in found]
    out = []
    for r in sharkd(capture, [("download", {"token": t}) for t in tokens]):
        data = base64.b64decode(r["data"])
        assert data[:4] == b"RIFF" and data[36:40] == b"data", data[:48]
        channels, rate = struct.unpack("<HI", data[22:28])
        assert (channels, rate) == (1, 8000), (channels, rate)
        out.append(data[44:])
    return out if len(out) > 1 else out[0]


def decoded(capture, *opts):
    out = os.path.join(WORK, "decoded.raw")
    run([DECODER, "-q", "--raw", *opts, capture, out])
    return open(out, "rb").read()


def records(path):
    data = open(path, "rb").read()
    out, at = [], 24
    while at + 16 <= len(data):
        caplen = struct.unpack("<I", data[at + 8:at + 12])[0]
        out.append([data[at:at + 8], data[at + 16:at + 16 + caplen]])
        at += 16 + caplen
    return data[:24], out


def write_records(path, header, recs):
    with open(path, "wb") as f:
        f.write(header)
        for ts, frame in recs:
            f.write(ts + struct.pack("<II", len(frame), len(frame)) + frame)
    os.chmod(path, 0o666)


def with_payload(frame, payload):
    """An Ethernet/IPv4/UDP/RTP frame of the encoder's with another payload,
    its lengths set to match (checksums left: Wireshark does not check them)."""
    rtp = 14 + 20 + 8
    f = bytearray(frame[:rtp + 12] + payload)
    struct.pack_into(">H", f, 14 + 2, len(f) - 14)
    struct.pack_into(">H", f, 14 + 20 + 4, len(f) - 14 - 20)
    struct.pack_into(">H", f, 14 + 20 + 6, 0)
    return bytes(f)


def udp_frame(payload, sport, dport):
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 28 + len(payload), 0, 0x4000, 64, 17, 0,
                     bytes([192, 0, 2, 1]), bytes([192, 0, 2, 2]))
    return b"\x02\0\0\0\0\x02\x02\0\0\0\0\x01\x08\x00" + ip + struct.pack(">HHHH", sport, dport, 8 + len(payload),
                                                                           0) + payload


def encode(name, *opts, rtp=()):
    path = os.path.join(WORK, name)
    run([ENCODER, "-q", "--raw", *opts, *rtp, "--rtp-pcap", path, SPEECH])
    os.chmod(path, 0o666)
    return path


def sent_frames(capture):
    """The RTP payloads of a capture of the encoder's, back to back: the
    frames that arrived, as a raw stream."""
    path = os.path.join(WORK, "sent.g723")
    with open(path, "wb") as f:
        for _, frame in records(capture)[1]:
            if frame[12:14] == b"\x08\x00" and frame[14 + 9] == 17 and frame[14 + 20 + 8] == 0x80:
                f.write(frame[14 + 20 + 8 + 12:])
    return path


def check_one(capture, name, reference=None):
    """Wireshark plays the frames that arrived back to back (it fills no
    pause), so its audio is compared with the decoding of those frames as a
    raw stream; where a payload is cut inside a frame, and no pause, with
    mervox-decode's of the capture (reference "capture")."""
    found = streams(capture)
    assert len(found) == 1, found
    assert found[0]["payload"].lower() == "g723", found[0]["payload"]
    audio = exported_audio(capture, found[0])
    want = decoded(capture) if reference == "capture" else decoded(sent_frames(capture))
    assert any(want), name + ": mervox-decode gave silence"
    assert audio == want, f"{name}: sharkd exported {len(audio)} bytes, not mervox-decode's {len(want)}"
    print(f"{name}: {found[0]['pkts']} packets, {len(audio) // 2} samples as mervox-decode's")


def main():
    global HOME
    # A plugin whose libmervox needs the sanitizer runtimes cannot run in
    # Wireshark's programs: with them preloaded, tshark -G plugins hangs
    # (Wireshark 4.0.17, also without this plugin). Not a missing piece, so
    # skipped in CI too; the plain build runs this test.
    if sanitizer_runtimes():
        print("skipped: a sanitizer build (Wireshark's programs hang with the sanitizer runtimes preloaded)")
        sys.exit(0)
    HOME = setup()
    listed = run(as_user() + ["tshark", "-G", "plugins"], env=env(), cwd=WORK).stdout.decode()
    line = [l for l in listed.splitlines() if l.startswith("mervox.so")]
    assert line and "codec" in line[0], "tshark does not list mervox.so as a codec plugin:\n" + listed

    # Mixed frame types in a packet: speech, then a SID, 3 frames a packet.
    check_one(encode("vad.pcap", "-d", rtp=["--rtp-frames", "3"]), "silence compression, 3 frames a packet")
    check_one(encode("low.pcap", "-r", "5.3"), "5.3 kbit/s")

    # Two streams interleaved: each exports as it decodes alone.
    a = encode("a.pcap", rtp=["--rtp-ssrc", "0x1111"])
    b = encode("b.pcap", "-r", "5.3", rtp=["--rtp-ssrc", "0x2222", "--rtp-source", "192.0.2.3:6000",
                                           "--rtp-destination", "192.0.2.4:6002"])
    header, ra = records(a)
    _, rb = records(b)
    both = os.path.join(WORK, "both.pcap")
    write_records(both, header, [r for pair in zip(ra, rb) for r in pair])
    found = streams(both)
    assert len(found) == 2, found
    for s, audio in zip(found, exported_audio(both, *found)):
        alone = a if s["ssrc"] == 0x1111 else b
        assert audio == decoded(sent_frames(alone)), "stream %#x decodes unlike alone" % s["ssrc"]
    print("two streams in one capture: each as alone")

    # A dynamic payload type, named G723 by the SDP of the call's INVITE.
    dyn = encode("dyn.pcap", rtp=["--rtp-payload-type", "97", "--rtp-destination", "192.0.2.2:7078"])
    header, rd = records(dyn)
    sdp = (b"v=0\r\no=a 1 1 IN IP4 192.0.2.1\r\ns=-\r\nc=IN IP4 192.0.2.2\r\nt=0 0\r\n"
           b"m=audio 7078 RTP/AVP 97\r\na=rtpmap:97 G723/8000\r\na=ptime:30\r\n")
    sip = (b"INVITE sip:b@192.0.2.2 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK1\r\n"
           b"From: <sip:a@192.0.2.1>;tag=1\r\nTo: <sip:b@192.0.2.2>\r\nCall-ID: 1@192.0.2.1\r\nCSeq: 1 INVITE\r\n"
           b"Contact: <sip:a@192.0.2.1>\r\nContent-Type: application/sdp\r\nContent-Length: %d\r\n\r\n" % len(sdp)
           + sdp)
    sdp_capture = os.path.join(WORK, "sdp.pcap")
    write_records(sdp_capture, header, [[rd[0][0], udp_frame(sip, 5060, 5060)]] + rd)
    check_one(sdp_capture, "payload type 97 by SDP")

    # Damage, 2 frames a packet: packet 5 ends 7 bytes into its second
    # frame, packet 9 has a frame with fields out of range, packet 12 ends
    # 1 byte into its second frame; nothing may crash, and the damage is
    # concealed as mervox-decode conceals it.
    header, rv = records(encode("damaged-src.pcap", rtp=["--rtp-frames", "2"]))
    rtp = 14 + 20 + 8 + 12
    rv[5][1] = with_payload(rv[5][1], rv[5][1][rtp:rtp + 24 + 7])
    rv[9][1] = with_payload(rv[9][1], b"\xfc" + b"\xff" * 23 + rv[9][1][rtp + 24:])
    rv[12][1] = with_payload(rv[12][1], rv[12][1][rtp:rtp + 24 + 1])
    damaged = os.path.join(WORK, "damaged.pcap")
    write_records(damaged, header, rv)
    check_one(damaged, "payloads cut and out of range", reference="capture")


if __name__ == "__main__":
    main()
