// SPDX-License-Identifier: BSD-3-Clause
// Non-seekable input (a pipe, a terminal, a device) for libsndfile's virtual
// I/O, in memory bounded independently of the input's length.
//
// While the header is read, every byte read is kept so that libsndfile can
// seek back within it, up to kHeaderLimit bytes: past that the input ends,
// so a stream of zeros is called "not audio" after 4 MiB, not after all of it.
// Once the header is read (EndHeader) only a window of the last kWindow
// bytes before the read position is kept; seeking back further, or to the
// end of an input not yet read, fails as on any pipe. A parser that skips
// the audio to look for chunks after it finds the end there instead.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <vector>

namespace mervox_tool {

class PipeReader {
 public:
  static constexpr int64_t kHeaderLimit = 4 << 20;
  // Bytes kept behind the read position (and the step of dropping older
  // ones), and bytes asked of read() at a time. The fuzz builds make it
  // small, so that their short inputs reach the dropping.
#ifndef MERVOX_TOOL_BUFFER_BYTES
#define MERVOX_TOOL_BUFFER_BYTES (64 << 10)
#endif
  static constexpr int64_t kWindow = MERVOX_TOOL_BUFFER_BYTES;

  explicit PipeReader(int fd) : fd_(fd) {}

  static SF_VIRTUAL_IO Callbacks();  // user data: a PipeReader *

  void EndHeader() { header_ = false; }
  bool headerLimitReached() const { return limitReached_; }
  int error() const { return error_; }  // errno of a failed read, or 0
  bool atEnd() const { return eof_; }

  // The bytes kept: those from offset keptStart() on.
  const std::vector<unsigned char> &kept() const { return buf_; }
  int64_t keptStart() const { return start_; }

  sf_count_t Length() const;
  sf_count_t Seek(sf_count_t offset, int whence);
  sf_count_t Read(void *ptr, sf_count_t count);
  sf_count_t Tell() const { return pos_; }

 private:
  int64_t End() const { return start_ + static_cast<int64_t>(buf_.size()); }
  bool Fill(int64_t until);
  bool SkipsAudio() const;
  static constexpr int64_t kChunkHeaderReach = 24;  // bytes from a chunk's name to its audio
  void Trim();

  int fd_;
  std::vector<unsigned char> buf_;  // input bytes from start_ on
  int64_t start_ = 0;
  int64_t pos_ = 0;
  bool header_ = true;
  int64_t skippedFrom_ = -1;  // while >= 0, reads find the end (see SkipsAudio)
  bool eof_ = false;
  bool limitReached_ = false;
  int error_ = 0;
};

}  // namespace mervox_tool
