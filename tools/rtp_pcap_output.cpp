// SPDX-License-Identifier: BSD-3-Clause
#include "tools/rtp_pcap_output.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mervox.h"
#include "tools/cli.h"
#include "tools/output_file.h"

namespace mervox_tool {

namespace {

// Packs G.723.1 frames into RTP packets under UDP, IP and Ethernet headers and writes them as a
// pcap file onto an OutputFile. The option functions fill RtpPcapSettings; Begin parses the
// endpoints, draws the start values from the seed and opens libpcap's dumper on a stdio stream
// that leads back to the OutputFile. Frame gathers frames in one payload, and Send writes it when
// it is full, after a SID frame, before a pause and at End. Capture times follow from the RTP
// timestamps and no clock is read, so equal settings and frames give equal packets.
constexpr int64_t kStartSeconds = 946684800;  // 2000-01-01 00:00:00 UTC: the first packet's capture time
// RTP counts this codec at 8000 Hz, one tick a sample: a 30 ms frame is 240 ticks.
constexpr uint32_t kFrameTicks = MERVOX_FRAME_SAMPLES;
// Three frames is the most --rtp-frames allows; a higher limit there needs a larger buffer here.
constexpr size_t kMaxPayload = 3 * MERVOX_MAX_FRAME_BYTES;

// The seed's numbers: splitmix64, a step per value.
uint32_t SeedValue(uint32_t seed, int which) {
  uint64_t z = (static_cast<uint64_t>(seed) << 8 | static_cast<uint64_t>(which)) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>((z ^ (z >> 31)) >> 16);
}

void Put16(uint8_t *p, uint32_t v) { p[0] = static_cast<uint8_t>(v >> 8), p[1] = static_cast<uint8_t>(v); }
void Put32(uint8_t *p, uint32_t v) { Put16(p, v >> 16), Put16(p + 2, v & 0xFFFF); }

// The one's-complement sum of 16-bit words, folded.
uint32_t Sum16(const uint8_t *p, size_t n, uint32_t sum) {
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i]) << 8 | p[i + 1];
  if (n % 2) sum += static_cast<uint32_t>(p[n - 1]) << 8;
  return sum;
}
// Adds the carries back in until none is left, then inverts: 0x2FFFF gives 0x10001, then 0x0002,
// and returns 0xFFFD.
uint16_t Fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

}  // namespace

// Takes numeric addresses only. family and port are stored before the address is checked, so after
// a false return they mean nothing.
bool ParseEndpoint(const std::string &text, int *family, uint8_t addr[16], uint16_t *port) {
  std::string host, portText;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find("]:");
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1), portText = text.substr(close + 2);
    *family = 6;
  } else {
    // Without brackets the address must be IPv4: "2001:db8::1" splits at its last colon and
    // inet_pton refuses the rest.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    host = text.substr(0, colon), portText = text.substr(colon + 1);
    *family = 4;
  }
  int p = 0;
  if (!ParseInt(portText, 1, 65535, &p)) return false;
  *port = static_cast<uint16_t>(p);
  std::memset(addr, 0, 16);
  return inet_pton(*family == 6 ? AF_INET6 : AF_INET, host.c_str(), addr) == 1;
}

const char kRtpPcapHelp[] =
    "RTP capture (for SIPp's play_pcap_audio, or to try a decoder):\n"
    "      --rtp-pcap FILE      write the stream as RTP over UDP in a pcap file\n"
    "                           instead of OUTPUT (give INPUT only), packets\n"
    "                           30 ms apart by their timestamps; untransmitted\n"
    "                           frames are not sent, the first packet after\n"
    "                           them has the marker bit\n"
    "      --rtp-frames N       frames per packet: 1 (default), 2 or 3\n"
    "      --rtp-source ADDR:PORT       default 192.0.2.1:5004; [ADDR]:PORT\n"
    "      --rtp-destination ADDR:PORT  for IPv6; default 192.0.2.2:5004\n"
    "      --rtp-ssrc SSRC      the SSRC (decimal or 0x hex; default from the\n"
    "                           seed)\n"
    "      --rtp-payload-type N payload type (default 4; 96-127 for dynamic)\n"
    "      --rtp-seed N         seed of the first sequence number, timestamp\n"
    "                           and SSRC (default 0: the same file every run)\n";

void AddRtpPcapOptions(std::vector<OptionSpec> *specs) {
  specs->push_back({"rtp-pcap", 0, ArgKind::kRequired, kRtpPcap});
  specs->push_back({"rtp-source", 0, ArgKind::kRequired, kRtpSource});
  specs->push_back({"rtp-destination", 0, ArgKind::kRequired, kRtpDestination});
  specs->push_back({"rtp-ssrc", 0, ArgKind::kRequired, kRtpSsrc});
  specs->push_back({"rtp-frames", 0, ArgKind::kRequired, kRtpFrames});
  specs->push_back({"rtp-payload-type", 0, ArgKind::kRequired, kRtpPayloadType});
  specs->push_back({"rtp-seed", 0, ArgKind::kRequired, kRtpSeed});
}

namespace {

bool ParseU32(const std::string &v, uint32_t *out) {
  char *end = nullptr;
  errno = 0;
  const unsigned long long x = std::strtoull(v.c_str(), &end, 0);
  if (v.empty() || v[0] == '-' || *end != '\0' || errno != 0 || x > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(x);
  return true;
}

}  // namespace

// Returns -1 when the option was taken or is not an RTP one, else what UsageError returns.
int TakeRtpPcapOption(const ParsedOption &o, RtpPcapSettings *s) {
  const std::string &v = o.value;
  int family = 0;
  uint8_t addr[16];
  uint16_t port = 0;
  switch (o.id) {
    case kRtpPcap:
      if (v.empty()) return UsageError("--rtp-pcap needs a file name");
      s->path = v;
      return -1;
    case kRtpSource:
    case kRtpDestination:
      // The parsed values are dropped: this catches a bad endpoint while the option can be named.
      // Begin parses the text again and compares the two families, when both are known.
      if (!ParseEndpoint(v, &family, addr, &port))
        return UsageError(o.spelled + " takes ADDR:PORT or [IPv6 ADDR]:PORT, not '" + v + "'");
      (o.id == kRtpSource ? s->source : s->destination) = v;
      return -1;
    case kRtpSsrc:
      if (!ParseU32(v, &s->ssrc)) return UsageError("--rtp-ssrc takes a 32-bit number, not '" + v + "'");
      s->hasSsrc = true;
      return -1;
    case kRtpFrames:
      if (!ParseInt(v, 1, 3, &s->framesPerPacket)) return UsageError("--rtp-frames takes 1, 2 or 3, not '" + v + "'");
      return -1;
    case kRtpPayloadType:
      if (!ParseInt(v, 0, 127, &s->payloadType) || (s->payloadType != 4 && s->payloadType < 96))
        return UsageError("--rtp-payload-type takes 4 or 96 to 127, not '" + v + "'");
      return -1;
    case kRtpSeed:
      if (!ParseU32(v, &s->seed)) return UsageError("--rtp-seed takes a 32-bit number, not '" + v + "'");
      return -1;
  }
  return -1;
}

struct RtpPcapOutput::Impl {
  OutputFile *out = nullptr;
  std::string error;  // the OutputFile's message from the stream's write
  FILE *stream = nullptr;
  pcap_t *dead = nullptr;
  // Owns stream once it is open, so only one of the two may be closed.
  pcap_dumper_t *dumper = nullptr;
  RtpPcapSettings s;
  int family = 4;
  uint8_t src[16] = {}, dst[16] = {};
  uint16_t srcPort = 0, dstPort = 0;
  uint16_t seq = 0;
  uint32_t ts0 = 0, ssrc = 0;
  uint64_t frameIndex = 0;   // frames taken, untransmitted ones included
  uint8_t payload[kMaxPayload];
  size_t payloadBytes = 0;
  int payloadFrames = 0;
  uint32_t payloadTs = 0;
  bool marker = true;        // the next packet starts a talkspurt
  long packets = 0;

  // stdio calls this when its buffer is flushed, perhaps packets after the pcap_dump concerned. It
  // can pass on only an errno, so the OutputFile's message goes to error.
  static ssize_t Write(void *cookie, const char *data, size_t n) {
    Impl *self = static_cast<Impl *>(cookie);
    if (!self->out->Write(data, n, &self->error)) {
      errno = EIO;
      return -1;
    }
    return static_cast<ssize_t>(n);
  }

  bool Fail(std::string *err) {
    *err = error.empty() ? std::string("cannot write the capture: ") + std::strerror(errno) : error;
    return false;
  }

  bool Send(std::string *err);
};

bool RtpPcapOutput::Impl::Send(std::string *err) {
  // Nothing gathered is no packet, as at End or in a pause just after a SID.
  if (payloadFrames == 0) return true;
  // Zeroed, because the checksums are summed with their own fields still 0 and some header fields
  // are never set.
  uint8_t pkt[14 + 40 + 8 + 12 + kMaxPayload] = {};
  // Ethernet: locally administered addresses, then the EtherType.
  const uint8_t srcMac[6] = {0x02, 0, 0, 0, 0, 0x01}, dstMac[6] = {0x02, 0, 0, 0, 0, 0x02};
  std::memcpy(pkt, dstMac, 6);
  std::memcpy(pkt + 6, srcMac, 6);
  Put16(pkt + 12, family == 6 ? 0x86DD : 0x0800);
  const size_t ipLen = family == 6 ? 40 : 20;
  uint8_t *ip = pkt + 14, *udp = ip + ipLen, *rtp = udp + 8;
  const size_t udpLen = 8 + 12 + payloadBytes;
  // RTP: version 2, no padding, extension or CSRC.
  rtp[0] = 0x80;
  rtp[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | s.payloadType);
  Put16(rtp + 2, seq);
  Put32(rtp + 4, payloadTs);
  Put32(rtp + 8, ssrc);
  std::memcpy(rtp + 12, payload, payloadBytes);
  Put16(udp, srcPort);
  Put16(udp + 2, dstPort);
  Put16(udp + 4, static_cast<uint32_t>(udpLen));
  uint32_t pseudo = 0;
  if (family == 6) {
    ip[0] = 0x60;
    // IPv6's length leaves out its own 40 bytes, while IPv4's includes its 20.
    Put16(ip + 4, static_cast<uint32_t>(udpLen));
    ip[6] = 17, ip[7] = 64;
    std::memcpy(ip + 8, src, 16);
    std::memcpy(ip + 24, dst, 16);
    // The UDP checksum also covers the addresses, protocol 17 and the UDP length; the two
    // addresses lie side by side, 32 bytes here and 8 for IPv4.
    pseudo = Sum16(ip + 8, 32, 0) + 17 + static_cast<uint32_t>(udpLen);
  } else {
    ip[0] = 0x45;
    Put16(ip + 2, static_cast<uint32_t>(20 + udpLen));
    Put16(ip + 4, seq);     // identification
    Put16(ip + 6, 0x4000);  // don't fragment
    ip[8] = 64, ip[9] = 17;
    std::memcpy(ip + 12, src, 4);
    std::memcpy(ip + 16, dst, 4);
    // Comes after the other header fields, which it sums.
    Put16(ip + 10, Fold(Sum16(ip, 20, 0)));
    pseudo = Sum16(ip + 12, 8, 0) + 17 + static_cast<uint32_t>(udpLen);
  }
  uint16_t sum = Fold(Sum16(udp, udpLen, pseudo));
  // In UDP over IPv4 a checksum field of 0 means none was computed; 0xFFFF is the same value in
  // one's complement.
  Put16(udp + 6, sum == 0 ? 0xFFFF : sum);

  // The capture time of the packet's first frame.
  const uint64_t micros = static_cast<uint64_t>(payloadTs - ts0) * 125;
  pcap_pkthdr h{};
  // A packet 40 frames in starts at 9600 ticks of 125 microseconds, 1200000 in all: 1 s and 200000
  // microseconds after kStartSeconds.
  h.ts.tv_sec = static_cast<time_t>(kStartSeconds + static_cast<int64_t>(micros / 1000000));
  h.ts.tv_usec = static_cast<suseconds_t>(micros % 1000000);
  h.caplen = h.len = static_cast<bpf_u_int32>(14 + ipLen + udpLen);
  pcap_dump(reinterpret_cast<u_char *>(dumper), &h, pkt);
  // pcap_dump returns nothing, so failure is read from the stream; with its buffering it may be an
  // earlier packet's.
  if (!error.empty() || std::ferror(stream)) return Fail(err);
  seq++;
  packets++;
  marker = false;
  payloadBytes = 0;
  payloadFrames = 0;
  return true;
}

RtpPcapOutput::RtpPcapOutput() : impl_(new Impl) {}

RtpPcapOutput::~RtpPcapOutput() {
  // Closing flushes through Impl::Write, so the OutputFile must still exist here.
  if (impl_->dumper) pcap_dump_close(impl_->dumper);  // closes the stream too
  else if (impl_->stream) std::fclose(impl_->stream);
  if (impl_->dead) pcap_close(impl_->dead);
}

long RtpPcapOutput::packets() const { return impl_->packets; }

bool RtpPcapOutput::Begin(OutputFile *f, const RtpPcapSettings &s, std::string *err) {
  Impl &m = *impl_;
  m.out = f;
  m.s = s;
  int srcFamily = 0;
  if (!ParseEndpoint(s.source, &srcFamily, m.src, &m.srcPort) ||
      !ParseEndpoint(s.destination, &m.family, m.dst, &m.dstPort)) {
    *err = "--rtp-source and --rtp-destination take ADDR:PORT";
    return false;
  }
  if (srcFamily != m.family) {
    *err = "--rtp-source and --rtp-destination must both be IPv4 or both IPv6";
    return false;
  }
  // Each start value has its own number, so giving --rtp-ssrc leaves sequence number and timestamp
  // as they were.
  m.seq = static_cast<uint16_t>(SeedValue(s.seed, 0));
  m.ts0 = SeedValue(s.seed, 1);
  m.ssrc = s.hasSsrc ? s.ssrc : SeedValue(s.seed, 2);
  const cookie_io_functions_t io = {nullptr, &Impl::Write, nullptr, nullptr};
  m.stream = fopencookie(&m, "w", io);
  m.dead = pcap_open_dead_with_tstamp_precision(DLT_EN10MB, 65535, PCAP_TSTAMP_PRECISION_MICRO);
  if (m.stream) m.dumper = m.dead ? pcap_dump_fopen(m.dead, m.stream) : nullptr;
  // pcap_dump_fopen has put the file header in the buffer; the flush makes an unwritable output
  // fail now rather than at some later packet.
  if (!m.dumper || pcap_dump_flush(m.dumper) != 0) return m.Fail(err);
  return true;
}

bool RtpPcapOutput::Frame(const uint8_t *frame, int n, std::string *err) {
  Impl &m = *impl_;
  // Untransmitted frames count too, so timestamps jump over a pause: after 10 sent and 20 not
  // sent, the next is ts0 + 7200.
  const uint32_t ts = m.ts0 + static_cast<uint32_t>(m.frameIndex++) * kFrameTicks;
  if (n == MERVOX_BYTES_UNTRANSMITTED) {  // not sent: the next packet starts a talkspurt
    if (!m.Send(err)) return false;
    // Set after Send, which clears it.
    m.marker = true;
    return true;
  }
  if (m.payloadFrames == 0) m.payloadTs = ts;
  // framesPerPacket of at most 3 and n of at most MERVOX_MAX_FRAME_BYTES keep this inside payload.
  std::memcpy(m.payload + m.payloadBytes, frame, static_cast<size_t>(n));
  m.payloadBytes += static_cast<size_t>(n);
  m.payloadFrames++;
  // A SID frame is the last before a pause.
  if (m.payloadFrames == m.s.framesPerPacket || n == MERVOX_BYTES_SID) return m.Send(err);
  return true;
}

bool RtpPcapOutput::End(std::string *err) {
  Impl &m = *impl_;
  if (!m.Send(err)) return false;
  // Brings out a late write error while it can still be reported; the destructor drops it.
  if (pcap_dump_flush(m.dumper) != 0) return m.Fail(err);
  return true;
}

}  // namespace mervox_tool
