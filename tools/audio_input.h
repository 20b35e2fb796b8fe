// Audio input of mervox-encode: any file libsndfile reads, or headerless
// 8000 Hz mono s16le, delivered as 8000 Hz mono 16-bit samples.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace mervox_tool {

class AudioInput {
 public:
  AudioInput();
  ~AudioInput();
  AudioInput(const AudioInput &) = delete;
  AudioInput &operator=(const AudioInput &) = delete;

  // Opens the input.
  //   path  in   file name; "-" reads standard input
  //   raw   in   true: headerless 8000 Hz mono signed 16-bit little-endian
  //   err   out  on failure, a message that names the file
  // Other rates are resampled to 8000 Hz, several channels mixed down to one.
  bool Open(const std::string &path, bool raw, std::string *err);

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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mervox_tool
