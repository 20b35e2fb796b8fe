// SPDX-License-Identifier: BSD-3-Clause
// Input of mervox-decode: the G.723.1 RTP streams of a packet capture.
//
// libpcap reads the file (pcap in either byte order and time precision, and
// pcapng): it is the reader tcpdump and Wireshark's capture side use, kept up
// with both formats and their link types, so no file parser of our own is
// needed. This file takes each packet from its link layer (Ethernet with
// VLAN tags, Linux cooked v1 and v2, raw IP, BSD loopback) through IPv4 or
// IPv6 to UDP, and keeps the RTP packets whose payload type carries G.723.1:
// 4, the types given by the caller, and the dynamic types that an SDP body
// in the same capture maps to G723/8000.
//
// A stream is one SSRC between one pair of addresses and ports. Its packets
// are put in sequence-number order (duplicates dropped), and FrameWalk then
// gives its frames as a decoder should see them: a sequence gap becomes lost
// frames, a timestamp jump with no packet missing (a pause after a SID, whose
// untransmitted frames were not sent) becomes untransmitted frames, so that
// the decoder plays comfort noise rather than concealment.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mervox_tool {

struct RtpPacket {
  int64_t seq = 0;         // sequence number, unwrapped over the capture
  uint32_t timestamp = 0;  // RTP timestamp (8000 Hz)
  bool marker = false;
  double time = 0;         // capture time, seconds
  std::vector<uint8_t> payload;
};

struct RtpStream {
  uint32_t ssrc = 0;
  int payloadType = 4;
  std::string source, destination;  // "192.0.2.1:5004", "[2001:db8::1]:5004"
  std::vector<RtpPacket> packets;   // in sequence order once read
  long lost = 0;                    // packets missing from the sequence
  long duplicates = 0;              // packets seen twice, dropped
  long frames = 0;                  // frames FrameWalk gives, lost and pause included
  double duration() const { return static_cast<double>(frames) * 0.03; }
};

// The largest gap filled with lost or untransmitted frames (60 s); after a
// larger timestamp jump the stream goes on with no frames between.
constexpr long kMaxGapFrames = 2000;

class CaptureInput {
 public:
  // Whether the file at path starts like a pcap or pcapng file (regular
  // files only; standard input is not peeked at).
  static bool LooksLikeCapture(const std::string &path);

  // Reads the whole capture and finds its G.723.1 streams.
  //   path          in   file name; "-" reads standard input
  //   payloadTypes  in   dynamic payload types to take as G.723.1 besides 4
  //                      and what SDP in the capture maps
  //   err           out  on failure, a message that names the file
  // A capture cut short, or with damaged packets, still gives what it
  // holds; notes() says what was skipped.
  bool Read(const std::string &path, const std::vector<int> &payloadTypes, std::string *err);

  const std::string &name() const { return name_; }  // the file name, or "standard input"
  const struct stat &fileStat() const { return st_; }
  std::vector<RtpStream> &streams() { return streams_; }  // in order of first packet
  const std::vector<std::string> &notes() const { return notes_; }
  long packets() const { return packets_; }  // packets in the capture, of every kind

 private:
  void Packet(int linkType, const uint8_t *p, size_t n, double time);
  void Udp(const std::string &src, const std::string &dst, const uint8_t *p, size_t n, double time);
  void Note(const std::string &what);
  void Finish();

  std::string name_;
  struct stat st_ {};
  std::vector<RtpStream> streams_;
  std::vector<int> types_;      // payload types taken as G.723.1
  std::vector<int> sdpTypes_;   // of them, those found in SDP
  std::vector<std::string> notes_;
  long packets_ = 0, fragments_ = 0, truncated_ = 0, otherLinks_ = 0;
};

// The frames of one stream in playing order.
class FrameWalk {
 public:
  explicit FrameWalk(const RtpStream &s) : s_(s) {}

  enum class Kind { kFrame, kCut, kLost, kPause, kEnd };
  // The next frame.
  //   frame  out  for kFrame and kCut, its bytes within the packet (kCut:
  //               the payload ends inside it, n < its size); for kPause, a
  //               one-byte untransmitted frame
  //   n      out  bytes at frame
  Kind Next(const uint8_t **frame, int *n);
  // Packet and frame of the last frame given, for messages.
  size_t packet() const { return p_ == 0 ? 0 : p_ - 1; }

 private:
  const RtpStream &s_;
  size_t p_ = 0;        // next packet
  size_t at_ = 0;       // next byte in packet p_ - 1
  long fill_ = 0;       // frames still to give before packet p_
  long fillLost_ = 0;    // of them, lost ones (the first)
};

// Frames in a payload, the last one perhaps cut short.
long PayloadFrames(const std::vector<uint8_t> &payload);
// Frames missing before packet i of s (in sequence order); lost: how many
// of them, the first ones, were lost rather than left out in a pause.
long GapBefore(const RtpStream &s, size_t i, long *lost);

}  // namespace mervox_tool
