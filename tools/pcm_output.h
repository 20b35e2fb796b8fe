// SPDX-License-Identifier: BSD-3-Clause
// Output of mervox-decode: 16-bit mono PCM in any format libsndfile writes,
// at 8000 Hz or resampled with libsoxr. WAV (the default) and headerless
// s16le are written here, so that on a pipe a WAV header says "unknown
// length" (0xFFFFFFFF) as mervox-encode's does and every frame's samples go
// out at once; other formats go through libsndfile onto the OutputFile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mervox_tool {

class OutputFile;

struct PcmFormat {
  enum Kind { kWav, kRaw, kSndfile } kind = kWav;
  int sndfile = 0;   // libsndfile format (major | subtype) for kSndfile
  std::string name;  // as --format takes it ("wav", "raw", "flac", ...)
};

// The format a --format value names; false with err set if none does.
bool PcmFormatByName(const std::string &name, PcmFormat *out, std::string *err);
// The format a file name's extension names; WAV when it names none.
PcmFormat PcmFormatForPath(const std::string &path);
// The file name extension of a format ("wav", "raw", "flac", "ogg", ...).
std::string PcmFormatExtension(const PcmFormat &format);
// What --format takes, for messages: "wav, raw, flac, ...".
std::string PcmFormatNames();

class PcmOutput {
 public:
  PcmOutput();
  ~PcmOutput();
  PcmOutput(const PcmOutput &) = delete;
  PcmOutput &operator=(const PcmOutput &) = delete;

  // Starts the output: the header, and the resampler when rate is not 8000.
  //   f     in  the opened output (kept until End)
  //   rate  in  output sample rate, Hz
  bool Begin(OutputFile *f, const PcmFormat &format, int rate, std::string *err);
  // Writes n samples at 8000 Hz (resampled first); a streaming output
  // is flushed after each call.
  bool Write(const int16_t *pcm, size_t n, std::string *err);
  // Flushes the resampler and completes the header.
  bool End(std::string *err);
  uint64_t samplesWritten() const;  // at the output rate

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mervox_tool
