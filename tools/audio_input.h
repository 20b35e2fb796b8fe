// SPDX-License-Identifier: BSD-3-Clause
// Audio input of mervox-encode: any file libsndfile reads, or headerless
// PCM (signed integers of 8 to 32 bits, any rate and channel count, either
// byte order), delivered as 8000 Hz mono 16-bit samples.
//
// The input is read as it is coded, a block at a time: a regular file in
// blocks of 4096 frames, anything else (a pipe, a device) in blocks of one
// coded frame's worth, so that a live stream is coded as it arrives. Memory
// does not grow with the input's length (see PipeReader for non-seekable
// input; the resampler runs in streaming mode).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

namespace mervox_tool {

// How a headerless input stores a sample.
enum class RawEncoding {
  kSigned,    // two's complement integers of 8, 16, 24 or 32 bits
  kUnsigned,  // offset binary (0x80 is zero at 8 bits) of 8, 16, 24 or 32 bits
  kMuLaw,     // 8-bit companded, as telephony in North America and Japan
  kALaw,      // 8-bit companded, as telephony elsewhere
  kFloat,     // IEEE 754 of 32 or 64 bits, full scale at 1.0
};

struct InputOptions {
  bool raw = false;           // headerless PCM as described by the fields below
  int rawRate = 8000;         // Hz, kMinRate..kMaxRate
  int rawChannels = 1;        // interleaved, 1..kMaxChannels
  RawEncoding rawEncoding = RawEncoding::kSigned;
  int rawBits = 16;           // bits of one sample, as the encoding allows
  bool rawBigEndian = false;  // byte order of the samples of 16 bits and more
  bool ignoreLength = false;  // an input that ends before its header says: code what it holds
  bool quiet = false;         // the decoding libraries' own messages on standard error hidden
};

// The sample rates and channel counts read; a header outside them is refused
// with its value named.
constexpr long long kMinRate = 1;
constexpr long long kMaxRate = 768000;
constexpr int kMaxChannels = 1024;

class AudioInput {
 public:
  AudioInput();
  ~AudioInput();
  AudioInput(const AudioInput &) = delete;
  AudioInput &operator=(const AudioInput &) = delete;

  // Opens the input and reads its header. An empty input (no bytes, or a
  // header and no samples) opens and reads as zero samples.
  //   path  in   file name; "-" reads standard input
  //   opt   in   how to read it
  //   err   out  on failure, a message that names the file
  // Other rates are resampled to 8000 Hz, several channels mixed down to one.
  bool Open(const std::string &path, const InputOptions &opt, std::string *err);
  // The same on a descriptor the caller keeps open.
  //   fd    in   readable descriptor; name in: for messages
  bool OpenFd(int fd, const std::string &name, const InputOptions &opt, std::string *err);

  // Reads the next samples.
  //   out  out  room for n samples at 8000 Hz, 16-bit
  //   n    in   samples wanted
  //   err  out  on failure, a message that names the file
  // Returns the number of samples stored (fewer than n only at the end of
  // the input), 0 at the end, -1 on a read error or a truncated file.
  long Read(int16_t *out, long n, std::string *err);

  const std::string &name() const;    // the file name, or "standard input"
  const std::string &format() const;  // e.g. "WAV, Signed 16 bit PCM"
  int rate() const;                   // input sample rate, Hz
  int channels() const;               // input channels
  int64_t totalFrames() const;        // input frames (one per channel set); -1 if unknown
  int64_t framesRead() const;         // input frames consumed so far
  int64_t clipped() const;            // samples clipped to the 16-bit range so far
  const struct stat &fileStat() const;  // what the descriptor reads, for telling files apart
  // With ignoreLength: how the input fell short of its header, once read to
  // the end; empty if it did not.
  const std::string &shortfall() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mervox_tool
