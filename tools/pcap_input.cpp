// SPDX-License-Identifier: BSD-3-Clause
#include "tools/pcap_input.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mervox.h"

namespace mervox_tool {

namespace {

constexpr int kG723PayloadType = 4;
constexpr uint32_t kFrameTicks = MERVOX_FRAME_SAMPLES;  // RTP clock ticks per frame

uint32_t Be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t *p) { return Be16(p) << 16 | Be16(p + 2); }

std::string Address(int family, const uint8_t *addr, uint32_t port) {
  char text[INET6_ADDRSTRLEN] = "?";
  inet_ntop(family, addr, text, sizeof text);
  return family == AF_INET6 ? "[" + std::string(text) + "]:" + std::to_string(port)
                            : std::string(text) + ":" + std::to_string(port);
}

// The payload types that "a=rtpmap:N G723/8000" lines in text map.
void FindRtpmaps(const uint8_t *p, size_t n, std::vector<int> *types) {
  static const char kKey[] = "a=rtpmap:";
  const std::string text(reinterpret_cast<const char *>(p), n);
  for (size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at + 1)) {
    size_t i = at + sizeof kKey - 1;
    int pt = 0, digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 4)
      pt = pt * 10 + (text[i++] - '0'), digits++;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
    static const char kName[] = "g723/8000";
    bool match = digits > 0 && pt < 128 && text.size() - i >= sizeof kName - 1;
    for (size_t k = 0; match && k < sizeof kName - 1; k++)
      match = std::tolower(static_cast<unsigned char>(text[i + k])) == kName[k];
    if (match && std::find(types->begin(), types->end(), pt) == types->end()) types->push_back(pt);
  }
}

}  // namespace

long PayloadFrames(const std::vector<uint8_t> &payload) {
  long frames = 0;
  for (size_t at = 0; at < payload.size(); frames++) at += static_cast<size_t>(mervox_frame_bytes(payload[at]));
  return frames;
}

namespace {

// Whether a payload is whole frames, the last one ending with it.
bool WholeFrames(const std::vector<uint8_t> &payload) {
  size_t at = 0;
  while (at < payload.size()) at += static_cast<size_t>(mervox_frame_bytes(payload[at]));
  return !payload.empty() && at == payload.size();
}

}  // namespace

// Frames missing before packet i of a stream in sequence order: lost ones
// (a sequence gap), then those left out in a pause. The timestamp that
// should follow packet i - 1 is its own and 240 for each of its frames.
// With no packet missing the whole gap is a pause. With packets missing,
// it is all lost, unless packet i has the marker bit: then a talkspurt
// starts there, the missing packets (as many frames each as packet i - 1)
// came first and the rest of the gap was a pause.
long GapBefore(const RtpStream &s, size_t i, long *lost) {
  *lost = 0;
  if (i == 0) return 0;
  const RtpPacket &prev = s.packets[i - 1], &p = s.packets[i];
  const long prevFrames = PayloadFrames(prev.payload);
  const uint32_t expected = prev.timestamp + kFrameTicks * static_cast<uint32_t>(prevFrames);
  const int64_t ticks = static_cast<int32_t>(p.timestamp - expected);
  const int64_t missingPackets = p.seq - prev.seq - 1;
  int64_t frames = ticks > 0 ? ticks / kFrameTicks : 0;
  if (missingPackets > 0) {
    frames = std::max(frames, missingPackets);  // each packet held a frame at least
    *lost = static_cast<long>(p.marker ? std::min(frames, missingPackets * std::max(prevFrames, 1L)) : frames);
  }
  if (frames > kMaxGapFrames) *lost = 0;
  return frames > kMaxGapFrames ? 0 : static_cast<long>(frames);
}

bool CaptureInput::LooksLikeCapture(const std::string &path) {
  if (path == "-") return false;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  uint8_t m[4] = {};
  const bool got = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && read(fd, m, 4) == 4;
  close(fd);
  const uint32_t v = Be32(m);
  // pcap (microseconds, nanoseconds; either byte order) and pcapng's
  // section header block.
  return got && (v == 0xA1B2C3D4 || v == 0xD4C3B2A1 || v == 0xA1B23C4D || v == 0x4D3CB2A1 || v == 0x0A0D0D0A);
}

void CaptureInput::Note(const std::string &what) {
  if (std::find(notes_.begin(), notes_.end(), what) == notes_.end()) notes_.push_back(what);
}

bool CaptureInput::Read(const std::string &path, const std::vector<int> &payloadTypes, std::string *err) {
  name_ = path == "-" ? "standard input" : path;
  types_ = payloadTypes;
  if (std::find(types_.begin(), types_.end(), kG723PayloadType) == types_.end()) types_.push_back(kG723PayloadType);
  const int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || fstat(fd, &st_) != 0) {
    *err = "'" + name_ + "': " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    *err = "'" + name_ + "': " + std::strerror(errno);
    close(fd);
    return false;
  }
  char pcapErr[PCAP_ERRBUF_SIZE] = "";
  pcap_t *pc = pcap_fopen_offline_with_tstamp_precision(f, PCAP_TSTAMP_PRECISION_NANO, pcapErr);
  if (!pc) {
    std::fclose(f);
    *err = "'" + name_ + "': not a capture libpcap reads (" + pcapErr + ")";
    return false;
  }
  // SDP first, then RTP: a dynamic type an SDP body maps may be used by
  // packets before it in the capture (a capture that starts mid-call), so
  // the packets are kept until the end and only then picked.
  struct Raw {
    std::string src, dst;
    std::vector<uint8_t> udp;
    double time;
  };
  const int link = pcap_datalink(pc);
  for (;;) {
    pcap_pkthdr *h = nullptr;
    const u_char *data = nullptr;
    const int rc = pcap_next_ex(pc, &h, &data);
    if (rc == PCAP_ERROR_BREAK) break;  // the end
    if (rc == PCAP_ERROR) {
      Note(std::string("the capture is damaged or cut short after ") + std::to_string(packets_) + " packets (" +
           pcap_geterr(pc) + "); read what comes before");
      break;
    }
    if (rc != 1) continue;
    packets_++;
    if (h->caplen < h->len) truncated_++;
    Packet(link, data, h->caplen, static_cast<double>(h->ts.tv_sec) + static_cast<double>(h->ts.tv_usec) * 1e-9);
  }
  pcap_close(pc);
  Finish();
  if (fragments_ > 0) Note(std::to_string(fragments_) + " fragmented IP packets skipped (not reassembled)");
  if (truncated_ > 0) Note(std::to_string(truncated_) + " packets were captured cut short (snap length)");
  if (otherLinks_ > 0)
    Note(std::string("link type ") + (pcap_datalink_val_to_name(link) ? pcap_datalink_val_to_name(link) : "?") +
         " is not read (Ethernet, Linux cooked, raw IP and loopback are)");
  return true;
}

void CaptureInput::Packet(int linkType, const uint8_t *p, size_t n, double time) {
  // The link layer down to an IP packet: its EtherType (or 4/6), then p.
  uint32_t type = 0;
  switch (linkType) {
    case DLT_EN10MB:
      if (n < 14) return;
      type = Be16(p + 12), p += 14, n -= 14;
      while ((type == 0x8100 || type == 0x88A8) && n >= 4) type = Be16(p + 2), p += 4, n -= 4;  // VLAN tags
      break;
    case DLT_LINUX_SLL:
      if (n < 16) return;
      type = Be16(p + 14), p += 16, n -= 16;
      break;
    case DLT_LINUX_SLL2:
      if (n < 20) return;
      type = Be16(p), p += 20, n -= 20;
      break;
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
      if (n < 1) return;
      type = (p[0] >> 4) == 6 ? 0x86DD : 0x0800;
      break;
    case DLT_NULL:
    case DLT_LOOP: {  // a 4-byte address family, in the writer's byte order or network order
      if (n < 4) return;
      const uint32_t fam = p[0] | p[3];
      type = fam == 2 ? 0x0800 : (fam == 24 || fam == 28 || fam == 30) ? 0x86DD : 0;
      p += 4, n -= 4;
      break;
    }
    default:
      otherLinks_++;
      return;
  }
  if (type == 0x0800) {
    if (n < 20 || (p[0] >> 4) != 4) return;
    const size_t ihl = (p[0] & 0x0Fu) * 4u;
    const size_t total = Be16(p + 2);
    if (ihl < 20 || total < ihl || n < ihl) return;
    n = std::min(n, total);
    if ((Be16(p + 6) & 0x3FFF) != 0) {  // more fragments, or an offset
      fragments_++;
      return;
    }
    if (p[9] != 17) return;
    if (n < ihl + 8) return;
    Udp(Address(AF_INET, p + 12, Be16(p + ihl)), Address(AF_INET, p + 16, Be16(p + ihl + 2)), p + ihl, n - ihl, time);
  } else if (type == 0x86DD) {
    if (n < 40 || (p[0] >> 4) != 6) return;
    n = std::min(n, 40 + static_cast<size_t>(Be16(p + 4)));
    uint32_t next = p[6];
    size_t at = 40;
    // Extension headers: hop-by-hop, routing, destination options.
    while ((next == 0 || next == 43 || next == 60) && at + 8 <= n) {
      const size_t len = (static_cast<size_t>(p[at + 1]) + 1) * 8;
      next = p[at];
      at += len;
    }
    if (next == 44) {
      fragments_++;
      return;
    }
    if (next != 17 || at + 8 > n) return;
    Udp(Address(AF_INET6, p + 8, Be16(p + at)), Address(AF_INET6, p + 24, Be16(p + at + 2)), p + at, n - at, time);
  }
}

void CaptureInput::Udp(const std::string &src, const std::string &dst, const uint8_t *p, size_t n, double time) {
  const size_t len = Be16(p + 4);
  if (len >= 8) n = std::min(n, len);
  p += 8, n -= 8;
  FindRtpmaps(p, n, &sdpTypes_);
  // RTP version 2, its fixed header, CSRCs, extension and padding.
  if (n < 12 || (p[0] >> 6) != 2) return;
  size_t at = 12 + 4u * (p[0] & 0x0Fu);
  if ((p[0] & 0x10) != 0) {
    if (at + 4 > n) return;
    at += 4 + 4u * Be16(p + at + 2);
  }
  size_t end = n;
  if ((p[0] & 0x20) != 0) {
    if (n == 0 || p[n - 1] > n) return;
    end = n - p[n - 1];
  }
  if (at > end) return;
  const int pt = p[1] & 0x7F;
  if (pt != kG723PayloadType && pt < 96) return;  // static types other than 4 are never G.723.1
  const uint32_t ssrc = Be32(p + 8);
  auto s = std::find_if(streams_.begin(), streams_.end(), [&](const RtpStream &r) {
    return r.ssrc == ssrc && r.payloadType == pt && r.source == src && r.destination == dst;
  });
  if (s == streams_.end()) {
    streams_.emplace_back();
    s = streams_.end() - 1;
    s->ssrc = ssrc, s->payloadType = pt, s->source = src, s->destination = dst;
  }
  RtpPacket r;
  r.timestamp = Be32(p + 4);
  r.marker = (p[1] & 0x80) != 0;
  r.time = time;
  // The sequence number unwrapped against the stream's last packet, so
  // that a wrap and a reordering are told apart.
  const uint32_t seq16 = Be16(p + 2);
  r.seq = s->packets.empty() ? seq16
                             : s->packets.back().seq + static_cast<int16_t>(static_cast<uint16_t>(seq16 - s->packets.back().seq));
  r.payload.assign(p + at, p + end);
  s->packets.push_back(std::move(r));
}

void CaptureInput::Finish() {
  for (int t : sdpTypes_)
    if (std::find(types_.begin(), types_.end(), t) == types_.end()) types_.push_back(t);
  std::vector<RtpStream> kept;
  for (RtpStream &s : streams_) {
    // A stream of G.723.1: a payload type that carries it, two packets or
    // more, most of them whole frames (a lone packet of other traffic that
    // happens to look like RTP is not a call).
    if (std::find(types_.begin(), types_.end(), s.payloadType) == types_.end()) continue;
    std::stable_sort(s.packets.begin(), s.packets.end(), [](const RtpPacket &a, const RtpPacket &b) { return a.seq < b.seq; });
    const size_t before = s.packets.size();
    s.packets.erase(std::unique(s.packets.begin(), s.packets.end(),
                                [](const RtpPacket &a, const RtpPacket &b) { return a.seq == b.seq; }),
                    s.packets.end());
    s.duplicates = static_cast<long>(before - s.packets.size());
    const long whole = static_cast<long>(std::count_if(s.packets.begin(), s.packets.end(),
                                                       [](const RtpPacket &r) { return WholeFrames(r.payload); }));
    if (s.packets.size() < 2 || 2 * whole <= static_cast<long>(s.packets.size())) continue;
    s.lost = static_cast<long>(s.packets.back().seq - s.packets.front().seq + 1) - static_cast<long>(s.packets.size());
    for (size_t i = 0; i < s.packets.size(); i++) {
      long lost = 0;
      const long gap = GapBefore(s, i, &lost);
      s.frames += gap + PayloadFrames(s.packets[i].payload);
    }
    kept.push_back(std::move(s));
  }
  streams_ = std::move(kept);
}

FrameWalk::Kind FrameWalk::Next(const uint8_t **frame, int *n) {
  static const uint8_t kUntransmitted = 0xFF;  // as the encoder writes it (type code 3)
  for (;;) {
    if (fill_ > 0) {
      fill_--;
      if (fillLost_ > 0) {
        fillLost_--;
        *frame = nullptr, *n = 0;
        return Kind::kLost;
      }
      *frame = &kUntransmitted, *n = 1;
      return Kind::kPause;
    }
    if (p_ > 0) {
      const std::vector<uint8_t> &pl = s_.packets[p_ - 1].payload;
      if (at_ < pl.size()) {
        const size_t want = static_cast<size_t>(mervox_frame_bytes(pl[at_]));
        *frame = pl.data() + at_;
        const size_t got = std::min(want, pl.size() - at_);
        *n = static_cast<int>(got);
        at_ += got;
        return got < want ? Kind::kCut : Kind::kFrame;
      }
    }
    if (p_ >= s_.packets.size()) return Kind::kEnd;
    fill_ = GapBefore(s_, p_, &fillLost_);
    p_++;
    at_ = 0;
  }
}

}  // namespace mervox_tool
