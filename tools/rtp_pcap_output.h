// SPDX-License-Identifier: BSD-3-Clause
// Output of mervox-encode --rtp-pcap: the coded stream as RTP (payload type
// 4) over UDP in a pcap file, as a capture of the call would hold it and as
// SIPp's play_pcap_audio replays it.
//
// Packets are paced by their timestamps: a packet's capture time is the
// start time plus its RTP timestamp's offset at 8000 Hz, so frames are 30 ms
// apart. A packet holds up to framesPerPacket frames; a SID frame ends one,
// untransmitted frames are not sent, and the first packet after them (and
// the first of all) has the marker bit. The first sequence number and
// timestamp, and the SSRC unless given, come from a fixed seed, so the same
// input gives the same file.
//
// libpcap writes the file (pcap_dump onto a stream that forwards to the
// OutputFile): its record format is the one every reader takes, and the
// output keeps the tools' rules (a temporary file put in place when done).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/options.h"

namespace mervox_tool {

class OutputFile;

struct RtpPcapSettings {
  std::string path;                     // --rtp-pcap FILE; empty: not asked for
  std::string source = "192.0.2.1:5004";       // --rtp-source ADDR:PORT ([v6]:PORT)
  std::string destination = "192.0.2.2:5004";  // --rtp-destination ADDR:PORT
  bool hasSsrc = false;                 // --rtp-ssrc
  uint32_t ssrc = 0;
  int framesPerPacket = 1;              // --rtp-frames 1, 2 or 3
  int payloadType = 4;                  // --rtp-payload-type
  uint32_t seed = 0;                    // --rtp-seed
};

enum RtpPcapOptId { kRtpPcap = 2000, kRtpSource, kRtpDestination, kRtpSsrc, kRtpFrames, kRtpPayloadType, kRtpSeed };
void AddRtpPcapOptions(std::vector<OptionSpec> *specs);
// Returns -1 to go on, or the exit status of a usage error.
int TakeRtpPcapOption(const ParsedOption &o, RtpPcapSettings *s);
extern const char kRtpPcapHelp[];

class RtpPcapOutput {
 public:
  RtpPcapOutput();
  ~RtpPcapOutput();
  RtpPcapOutput(const RtpPcapOutput &) = delete;
  RtpPcapOutput &operator=(const RtpPcapOutput &) = delete;

  // Checks the settings (addresses of one family) and writes the file header.
  //   f  in  the opened output, kept until End
  bool Begin(OutputFile *f, const RtpPcapSettings &s, std::string *err);
  // Takes the next coded frame (n bytes, as the encoder returned it).
  bool Frame(const uint8_t *frame, int n, std::string *err);
  // Sends what is held and flushes.
  bool End(std::string *err);
  long packets() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ADDR:PORT or [ADDR]:PORT into an address of family 4 or 6 (16 bytes,
// network order) and a port. False if it is neither.
bool ParseEndpoint(const std::string &text, int *family, uint8_t addr[16], uint16_t *port);

}  // namespace mervox_tool
