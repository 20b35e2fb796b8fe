// SPDX-License-Identifier: BSD-3-Clause
// Input of mervox-decode: a G.723.1 stream, bare (frames back to back) or in
// a RIFF/WAVE file with format tag 0x0042, read frame by frame as it
// arrives. Only the bytes of the frame being read are held, so memory does
// not grow with the input, and a pipe is decoded while it is written.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace mervox_tool {

class G7231Input {
 public:
  G7231Input() = default;
  ~G7231Input();
  G7231Input(const G7231Input &) = delete;
  G7231Input &operator=(const G7231Input &) = delete;

  // Opens the input and, for a WAV file, reads its header up to the frames.
  // An input that begins with another format's signature (FLAC, Ogg, MP3,
  // AIFF, ...) is refused, naming it, unless AcceptAnyBytes came first. An
  // empty input opens: it holds no frames.
  //   path  in   file name; "-" reads standard input
  //   err   out  on failure, a message that names the file
  bool Open(const std::string &path, std::string *err);
  void AcceptAnyBytes() { acceptAny_ = true; }

  enum class Got { kFrame, kShort, kEnd, kError };
  // Reads the next frame, its size taken from its first byte's type code.
  //   frame  out  MERVOX_MAX_FRAME_BYTES of room
  //   n      out  bytes stored: the frame's size, or fewer (kShort) when
  //               the input ends inside it
  //   err    out  for kError, a message that names the file
  Got Next(uint8_t *frame, int *n, std::string *err);

  const std::string &name() const { return name_; }      // the file name, or "standard input"
  const std::string &format() const { return format_; }  // "raw G.723.1 stream" or "WAV, G.723.1"
  const struct stat &fileStat() const { return st_; }
  // Bytes of frames the header announces; -1 for a bare stream or an
  // announced "unknown length".
  int64_t announced() const { return announced_; }
  int64_t frameBytesRead() const { return read_; }       // bytes of frames read so far
  int64_t totalFrameBytes() const { return total_; }     // -1 if unknown (a pipe)
  // After kShort: the WAV data chunk ended inside the frame (the file may
  // go on), not the input itself.
  bool cutByChunk() const { return cutByChunk_; }
  // Warnings about the header (an unusual rate), for the caller to show.
  const std::vector<std::string> &notes() const { return notes_; }
  // Once read to the end: how the input fell short of the frames its header
  // announces; empty if it did not.
  const std::string &shortfall() const { return shortfall_; }

 private:
  bool Fail(std::string *err, const std::string &what) const;
  long Fill(size_t want, std::string *err);  // buffers up to want bytes; -1 on error
  bool ReadWavHeader(std::string *err);
  void Consume(size_t n);

  std::string name_, format_;
  struct stat st_ {};
  int fd_ = -1;
  bool own_ = false;
  bool eof_ = false;
  bool wav_ = false;
  bool acceptAny_ = false;
  bool cutByChunk_ = false;
  std::vector<uint8_t> buf_;  // bytes read but not yet used
  size_t at_ = 0;             // first unused byte of buf_
  int64_t announced_ = -1;
  int64_t left_ = -1;         // frame bytes the data chunk still holds; -1: to the end
  int64_t read_ = 0, total_ = -1;
  std::vector<std::string> notes_;
  std::string shortfall_;
};

}  // namespace mervox_tool
