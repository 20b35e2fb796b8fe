// SPDX-License-Identifier: BSD-3-Clause
// Captures through the tools: mervox-encode --rtp-pcap writes RTP as a call
// carries it (checked packet by packet), and mervox-decode gives from a
// capture what the library gives from the same frames: whole, with packets
// lost, reordered and duplicated, several streams among other traffic,
// under each link type and in pcapng, and damaged captures with a message.
#include <cstring>

#include "tool_fixture.h"

namespace {

using namespace tool_test;

// A classic pcap file, read and written here without libpcap so that the
// tools meet a writer other than their own.
struct Record {
  uint32_t sec = 0, usec = 0;
  std::string data;
};
struct Pcap {
  uint32_t link = 1;
  std::vector<Record> records;
};

uint32_t Le32(const std::string &b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
std::string Le32Bytes(uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); }
uint32_t Be16(const std::string &b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) << 8 | static_cast<uint8_t>(b[at + 1]);
}
uint32_t Be32(const std::string &b, size_t at) { return Be16(b, at) << 16 | Be16(b, at + 2); }

Pcap ReadPcap(const std::string &path) {
  const std::string b = ReadText(path);
  Pcap p;
  if (b.size() < 24 || Le32(b, 0) != 0xA1B2C3D4) {
    ADD_FAILURE() << path << " is not a little-endian microsecond pcap";
    return p;
  }
  p.link = Le32(b, 20);
  for (size_t at = 24; at + 16 <= b.size();) {
    Record r;
    r.sec = Le32(b, at), r.usec = Le32(b, at + 4);
    const uint32_t caplen = Le32(b, at + 8);
    r.data = b.substr(at + 16, caplen);
    p.records.push_back(r);
    at += 16 + caplen;
  }
  return p;
}

std::string PcapBytes(const Pcap &p) {
  std::string b = Le32Bytes(0xA1B2C3D4) + std::string("\x02\0\x04\0", 4) + std::string(8, '\0') + Le32Bytes(65535) +
                  Le32Bytes(p.link);
  for (const Record &r : p.records)
    b += Le32Bytes(r.sec) + Le32Bytes(r.usec) + Le32Bytes(static_cast<uint32_t>(r.data.size())) +
         Le32Bytes(static_cast<uint32_t>(r.data.size())) + r.data;
  return b;
}

void WritePcap(const std::string &path, const Pcap &p) {
  std::ofstream(path, std::ios::binary) << PcapBytes(p);
}

// The RTP packet inside an Ethernet frame of the encoder's (IPv4 or IPv6,
// no options).
size_t RtpAt(const std::string &frame) { return 14 + (Be16(frame, 12) == 0x86DD ? 40 : 20) + 8; }

// A capture's frames end with its last packet: the untransmitted frames
// after the last SID are never sent.
std::vector<Frame> SentPart(std::vector<Frame> frames) {
  while (!frames.empty() && frames.back().size() == 1) frames.pop_back();
  return frames;
}

class Capture : public Tool {
 protected:
  void SetUp() override {
    Tool::SetUp();
    // Two utterances with half a second of silence between: a pause
    // (SID, then untransmitted frames) in the middle of the call.
    Sh(std::string("{ cat ") + kSpeech + "; head -c 8000 /dev/zero; cat /usr/share/codec2/raw/hts2a.raw; } >speech.raw");
  }
  // The encoder's raw stream and capture of speech.raw under the same options.
  void Encode(const std::string &opts, const std::string &rtpOpts, const std::string &name) {
    Sh("TOOL -q --raw " + opts + " speech.raw " + name + ".g723");
    Sh("TOOL -q --raw " + opts + " " + rtpOpts + " --rtp-pcap " + name + ".pcap speech.raw");
  }
  std::vector<int16_t> DecodeCapture(const std::string &capture, const std::string &opts = "") {
    Sh("DECODER -q --raw " + opts + " " + capture + " out.raw");
    return ReadS16(Path("out.raw"));
  }
};

// Packet by packet, for each coding and packing: payloads in order are the
// stream without its untransmitted frames; timestamps 240 per frame, pauses
// included; capture times 30 ms per frame; sequence numbers one apart;
// the marker bit on the first packet and on the first after a pause; a SID
// ends a packet. The capture decodes to the stream's decoding.
TEST_F(Capture, EncoderPacketsCarryTheStreamAndDecodeAsIt) {
  struct Case {
    const char *opts, *rtp;
    int framesPerPacket;
  } cases[] = {
      {"", "", 1},
      {"-r 5.3", "--rtp-frames 2", 2},
      {"-d", "", 1},
      {"-d -r 5.3", "--rtp-frames 3 --rtp-source [2001:db8::1]:7078 --rtp-destination [2001:db8::2]:7080", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.opts) + " " + c.rtp);
    Encode(c.opts, c.rtp, "s");
    const std::vector<Frame> frames = Split(ReadText(Path("s.g723")));
    const Pcap p = ReadPcap(Path("s.pcap"));
    ASSERT_EQ(p.link, 1u);
    ASSERT_FALSE(p.records.empty());
    size_t k = 0;  // the next frame of the stream
    const std::string &first = p.records[0].data;
    const uint32_t ts0 = Be32(first, RtpAt(first) + 4), seq0 = Be16(first, RtpAt(first) + 2);
    const double t0 = p.records[0].sec + p.records[0].usec * 1e-6;
    for (size_t i = 0; i < p.records.size(); i++) {
      SCOPED_TRACE("packet " + std::to_string(i));
      const std::string &d = p.records[i].data;
      const size_t at = RtpAt(d);
      ASSERT_GT(d.size(), at + 12);
      EXPECT_EQ(static_cast<uint8_t>(d[at]), 0x80);
      EXPECT_EQ(static_cast<uint8_t>(d[at + 1]) & 0x7F, 4);
      EXPECT_EQ(Be16(d, at + 2), (seq0 + i) & 0xFFFF);
      EXPECT_EQ(Be32(d, at + 8), Be32(first, RtpAt(first) + 8));
      bool pause = false;
      while (k < frames.size() && frames[k].size() == 1) k++, pause = true;
      EXPECT_EQ(Be32(d, at + 4), ts0 + 240 * k);
      EXPECT_NEAR(p.records[i].sec + p.records[i].usec * 1e-6 - t0, 0.03 * static_cast<double>(k), 1e-6);
      EXPECT_EQ((static_cast<uint8_t>(d[at + 1]) & 0x80) != 0, i == 0 || pause);
      std::string payload;
      for (int n = 0; n < c.framesPerPacket && k < frames.size() && frames[k].size() > 1; n++) {
        payload.append(frames[k].begin(), frames[k].end());
        if (frames[k++].size() == 4) break;
      }
      EXPECT_EQ(d.substr(at + 12), payload);
    }
    EXPECT_EQ(SentPart(frames).size(), k);
    EXPECT_EQ(DecodeCapture("s.pcap"), LibraryDecode(SentPart(frames)));
  }
}

TEST_F(Capture, EncoderCaptureIsReproducibleAndTheSeedChangesIt) {
  Encode("-d", "", "a");
  Encode("-d", "", "b");
  Encode("-d", "--rtp-seed 7", "c");
  EXPECT_EQ(ReadText(Path("a.pcap")), ReadText(Path("b.pcap")));
  EXPECT_NE(ReadText(Path("a.pcap")), ReadText(Path("c.pcap")));
}

// Packets dropped, swapped and sent twice: the capture decodes as the
// stream with those frames lost; with silence compression, the pauses
// still give comfort noise (not concealment) around a loss.
TEST_F(Capture, LostReorderedAndDuplicatedPacketsDecodeAsLostFrames) {
  for (const char *opts : {"", "-d"}) {
    SCOPED_TRACE(opts);
    Encode(opts, "", "s");
    std::vector<Frame> frames = SentPart(Split(ReadText(Path("s.g723"))));
    Pcap p = ReadPcap(Path("s.pcap"));
    // Which frame each packet carries (one per packet), by its timestamp.
    const std::string &first = p.records[0].data;
    const uint32_t ts0 = Be32(first, RtpAt(first) + 4);
    const auto frameOf = [&](const Record &r) { return (Be32(r.data, RtpAt(r.data) + 4) - ts0) / 240; };
    // With pauses, also the last two packets before one (the second a
    // SID): the marker bit after the gap says where the pause began.
    size_t beforePause = 0;
    for (size_t i = 50; *opts && beforePause == 0 && i + 1 < p.records.size(); i++)
      if (static_cast<uint8_t>(p.records[i + 1].data[RtpAt(p.records[i + 1].data) + 1]) & 0x80) beforePause = i;
    if (*opts) {
      ASSERT_NE(beforePause, 0u);
    }
    std::vector<Record> kept;
    for (size_t i = 0; i < p.records.size(); i++) {
      if (i == 5 || i == 6 || i == 40 || i == 41 || i == 42 || (beforePause && i + 1 >= beforePause && i <= beforePause)) {
        frames[frameOf(p.records[i])].clear();
        continue;
      }
      kept.push_back(p.records[i]);
      if (i == 20) kept.push_back(p.records[i]);  // twice
    }
    std::swap(kept[10], kept[11]);
    std::swap(kept[30], kept[33]);
    p.records = kept;
    WritePcap(Path("damaged.pcap"), p);
    EXPECT_EQ(DecodeCapture("damaged.pcap"), LibraryDecode(frames));
    const Result r = Run("DECODER --list-streams=json damaged.pcap");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(JsonNumber(r.out, "lost"), *opts ? 7 : 5);
    EXPECT_EQ(JsonNumber(r.out, "duplicates"), 1);
  }
}

// An Ethernet frame of UDP over IPv4 with the given payload (checksum 0).
std::string UdpFrame(const std::string &payload, uint16_t srcPort, uint16_t dstPort, uint8_t proto = 17) {
  std::string f(14, '\0');
  f[12] = 0x08;
  std::string ip = std::string("\x45\0", 2) + static_cast<char>((28 + payload.size()) >> 8) +
                   static_cast<char>((28 + payload.size()) & 0xFF) + std::string("\0\0\0\0\x40", 5) +
                   static_cast<char>(proto) + std::string("\0\0\x0a\0\0\x01\x0a\0\0\x02", 10);
  std::string udp{static_cast<char>(srcPort >> 8), static_cast<char>(srcPort & 0xFF), static_cast<char>(dstPort >> 8),
                  static_cast<char>(dstPort & 0xFF), static_cast<char>((8 + payload.size()) >> 8),
                  static_cast<char>((8 + payload.size()) & 0xFF), 0, 0};
  return f + ip + udp + payload;
}

// Two calls in one capture, packets interleaved, among SIP, DNS, TCP and
// RTP of another codec; the second call on dynamic payload type 97, which
// the SDP in the capture maps to G723/8000. Each stream decodes to its own
// file, named by SSRC, as it decodes alone.
TEST_F(Capture, SeveralStreamsAmongOtherTrafficDecodeEachAsAlone) {
  Encode("", "--rtp-ssrc 0x11111111", "one");
  Sh("TOOL -q --raw -r 5.3 speech.raw two.g723");
  Sh("TOOL -q --raw -r 5.3 --rtp-ssrc 0x22222222 --rtp-payload-type 97 --rtp-seed 3 --rtp-source 192.0.2.3:6000 "
     "--rtp-destination 192.0.2.4:6002 --rtp-pcap two.pcap speech.raw");
  const Pcap one = ReadPcap(Path("one.pcap")), two = ReadPcap(Path("two.pcap"));
  Pcap all;
  const std::string sip =
      "INVITE sip:b@192.0.2.4 SIP/2.0\r\nContent-Type: application/sdp\r\n\r\nv=0\r\nm=audio 6002 RTP/AVP 97\r\n"
      "a=rtpmap:97 G723/8000\r\na=ptime:30\r\n";
  all.records.push_back({1, 0, UdpFrame(sip, 5060, 5060)});
  all.records.push_back({1, 1, UdpFrame(std::string("\x12\x34\x01\0\0\x01\0\0\0\0\0\0", 12), 3333, 53)});
  // RTP of payload type 0 and a TCP segment that looks like RTP of type 4.
  std::string pcmu = std::string("\x80\x00\x00\x01\0\0\0\0\x33\x33\x33\x33", 12) + std::string(160, '\xFF');
  std::string tcpLike = std::string("\x80\x04\x00\x01\0\0\0\0\x44\x44\x44\x44", 12) + std::string(24, '\x01');
  for (size_t i = 0; i < std::max(one.records.size(), two.records.size()); i++) {
    if (i < one.records.size()) all.records.push_back(one.records[i]);
    if (i < two.records.size()) all.records.push_back(two.records[i]);
    if (i % 10 == 0) all.records.push_back({2, 0, UdpFrame(pcmu, 8000, 8002)});
    if (i % 10 == 5) all.records.push_back({2, 0, UdpFrame(tcpLike, 9000, 9002, 6)});
  }
  WritePcap(Path("call.pcap"), all);
  const Result list = Run("DECODER --list-streams call.pcap");
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("2 G.723.1 streams"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("0x22222222 192.0.2.3:6000 -> 192.0.2.4:6002, payload type 97"), std::string::npos)
      << list.out;
  Sh("DECODER -q --raw call.pcap out.raw");
  EXPECT_EQ(Files().count("out.raw"), 0u);
  EXPECT_EQ(ReadS16(Path("out-11111111.raw")), LibraryDecode(Split(ReadText(Path("one.g723")))));
  EXPECT_EQ(ReadS16(Path("out-22222222.raw")), LibraryDecode(Split(ReadText(Path("two.g723")))));
  // One chosen by its SSRC goes to OUTPUT itself.
  EXPECT_EQ(DecodeCapture("call.pcap", "--ssrc 0x22222222"), LibraryDecode(Split(ReadText(Path("two.g723")))));
  // Without the SDP, type 97 is unknown until named.
  all.records.erase(all.records.begin());
  WritePcap(Path("nosdp.pcap"), all);
  EXPECT_EQ(DecodeCapture("nosdp.pcap"), LibraryDecode(Split(ReadText(Path("one.g723")))));
  EXPECT_EQ(DecodeCapture("nosdp.pcap", "--payload-type 97 --ssrc 0x22222222"),
            LibraryDecode(Split(ReadText(Path("two.g723")))));
}

// The same packets under each link type libpcap names, and as pcapng.
TEST_F(Capture, EveryLinkTypeAndPcapngDecodeAlike) {
  Encode("-d", "", "s");
  const std::vector<int16_t> want = LibraryDecode(SentPart(Split(ReadText(Path("s.g723")))));
  const Pcap eth = ReadPcap(Path("s.pcap"));
  struct Case {
    const char *name;
    uint32_t link;
    std::string (*head)(const std::string &ethernet);  // the frame's new link header
  } cases[] = {
      {"vlan", 1, [](const std::string &e) { return e.substr(0, 12) + std::string("\x81\0\0\x05", 4) + e.substr(12, 2); }},
      {"linux-cooked", 113, [](const std::string &e) { return std::string("\0\0\0\x01\0\x06\x02\0\0\0\0\x01\0\0", 14) + e.substr(12, 2); }},
      {"linux-cooked-v2", 276, [](const std::string &e) { return e.substr(12, 2) + std::string("\0\0\0\0\0\x01\x03\x04\x06\x02\0\0\0\0\x01\0\0", 18); }},
      {"raw-ip", 101, [](const std::string &) { return std::string(); }},
      {"bsd-loopback", 0, [](const std::string &) { return std::string("\x02\0\0\0", 4); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Pcap p = eth;
    p.link = c.link;
    for (Record &r : p.records) r.data = c.head(r.data) + r.data.substr(14);
    WritePcap(Path("l.pcap"), p);
    EXPECT_EQ(DecodeCapture("l.pcap"), want);
  }
  Sh("editcap -F pcapng s.pcap s.pcapng");
  EXPECT_EQ(DecodeCapture("s.pcapng"), want);
  // From standard input, named a capture.
  Sh("DECODER -q --raw --capture - out.raw <s.pcapng");
  EXPECT_EQ(ReadS16(Path("out.raw")), want);
}

// Several streams' outputs are put in place together, after the summary:
// a run that cannot report leaves none of them.
TEST_F(Capture, SeveralStreamsLeaveNoFileWhenTheSummaryFails) {
  Encode("", "--rtp-ssrc 1", "one");
  Encode("", "--rtp-ssrc 2", "two");
  Sh("mergecap -F pcap -w both.pcap one.pcap two.pcap");
  const std::set<std::string> before = Files();
  const Result r = Run("DECODER --stats both.pcap out.wav >/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write the summary"), std::string::npos) << r.err;
  EXPECT_EQ(Files(), before);
  Sh("DECODER -q --stats both.pcap out.wav >/dev/null");
  EXPECT_EQ(Files().count("out-00000001.wav") + Files().count("out-00000002.wav"), 2u);
}

// Damage: the tool names what is wrong and never crashes. A capture cut
// inside a packet gives the packets before it, with a warning; a payload cut
// inside a frame conceals that frame; a file that is no capture, or one with
// no stream, fails with a message.
TEST_F(Capture, DamagedCapturesWarnOrFailClearly) {
  Encode("", "", "s");
  const std::string whole = ReadText(Path("s.pcap"));
  std::ofstream(Path("cut.pcap"), std::ios::binary) << whole.substr(0, whole.size() - 30);
  Result r = Run("DECODER --raw cut.pcap out.raw");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
  std::vector<Frame> frames = Split(ReadText(Path("s.g723")));
  frames.pop_back();
  EXPECT_EQ(ReadS16(Path("out.raw")), LibraryDecode(frames));

  Pcap p = ReadPcap(Path("s.pcap"));
  p.records[7].data.resize(p.records[7].data.size() - 5);  // the frame loses 5 bytes
  WritePcap(Path("short.pcap"), p);
  r = Run("DECODER --raw short.pcap out.raw");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("payload ends inside it; concealed"), std::string::npos) << r.err;
  frames = Split(ReadText(Path("s.g723")));
  frames[7].resize(19);
  EXPECT_EQ(ReadS16(Path("out.raw")), LibraryDecode(frames));

  struct Bad {
    const char *name;
    std::string bytes;
    const char *message;
  } bad[] = {
      {"header.pcap", whole.substr(0, 24), "holds no G.723.1 RTP stream"},
      {"halfheader.pcap", whole.substr(0, 12), "not a capture libpcap reads"},
      {"garbage.pcap", whole.substr(0, 4) + std::string(200, '\x7F'), "not a capture libpcap reads"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.name);
    std::ofstream(Path(b.name), std::ios::binary) << b.bytes;
    r = Run(std::string("DECODER ") + b.name + " out.wav");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
}

TEST_F(Capture, UsageErrorsOfTheCaptureOptions) {
  Encode("", "", "s");
  const char *cmds[] = {
      "TOOL --raw --rtp-pcap x.pcap speech.raw out.g723",  // OUTPUT besides the capture
      "TOOL --raw --rtp-frames 4 --rtp-pcap x.pcap speech.raw",
      "TOOL --raw --rtp-source 192.0.2.1 --rtp-pcap x.pcap speech.raw",
      "TOOL --raw --rtp-source [::1]:5 --rtp-pcap x.pcap speech.raw",  // mixed families
      "DECODER --list-streams s.pcap out.wav",
      "DECODER --payload-type 4 s.pcap out.wav",
      "DECODER s.pcap s.pcap",  // the output is the input
  };
  for (const char *cmd : cmds) {
    SCOPED_TRACE(cmd);
    const Result r = Run(cmd);
    EXPECT_NE(r.status, 0);
    EXPECT_FALSE(r.err.empty());
  }
  EXPECT_EQ(ReadText(Path("s.pcap")).substr(0, 4), std::string("\xD4\xC3\xB2\xA1", 4));
  EXPECT_EQ(Files().count("x.pcap"), 0u);
}

}  // namespace
