// SPDX-License-Identifier: BSD-3-Clause
// mervox-decode's capture path: the G.723.1 RTP streams of a pcap or pcapng
// file (tools/pcap_input.h), each decoded to its own output, or listed.
#pragma once

#include <string>
#include <vector>

#include "tools/options.h"
#include "tools/pcm_output.h"

namespace mervox_tool {

struct CaptureSettings {
  std::vector<int> payloadTypes;  // --payload-type: dynamic types that carry G.723.1
  bool list = false, listJson = false;  // --list-streams[=FORMAT]
  bool hasSsrc = false;                 // --ssrc: decode that stream only
  uint32_t ssrc = 0;
  bool isCapture = false;               // --capture, or the input looked like one
};

// What the decoder's own options say, for each stream.
struct CaptureJob {
  std::string in, out;  // out: one stream's output, or the pattern of several
  bool postfilter = true, delayCompensate = false;
  int rate = 8000;
  PcmFormat format;
  bool quiet = false, stats = false, json = false;
  CaptureSettings capture;
};

// Takes the capture options (their OptId values are the caller's). Returns
// -1 to go on, or the exit status of a usage error.
enum CaptureOptId { kCaptureList = 1000, kCapturePayloadType, kCaptureSsrc, kCaptureForce };
void AddCaptureOptions(std::vector<OptionSpec> *specs);
int TakeCaptureOption(const ParsedOption &o, CaptureSettings *s);
extern const char kCaptureHelp[];

// The output of the stream with SSRC ssrc when a capture holds several:
// OUTPUT's name with "-" and the SSRC in 8 hex digits before its extension
// ("call.wav" gives "call-1a2b3c4d.wav").
std::string StreamOutputName(const std::string &out, uint32_t ssrc, int index);

// Decodes (or lists) the streams of job.in. Returns the exit status.
int DecodeCapture(const CaptureJob &job);

}  // namespace mervox_tool
