// SPDX-License-Identifier: BSD-3-Clause
#include "tools/g723_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "mervox.h"
#include "tools/stream_check.h"
#include "tools/wav_header.h"

namespace mervox_tool {

namespace {

// Bytes asked of read() at a time, and the used bytes that make the buffer
// drop them. The fuzz build makes it small, so that its short inputs reach
// the dropping.
#ifndef MERVOX_TOOL_BUFFER_BYTES
#define MERVOX_TOOL_BUFFER_BYTES (64 << 10)
#endif
constexpr size_t kReadBlock = MERVOX_TOOL_BUFFER_BYTES;
constexpr uint32_t kFmtKept = 1024;      // bytes of a fmt chunk looked at; the rest is skipped
constexpr size_t kSniffBytes = 4096;     // bytes of a file looked at for another format's signature

uint32_t Get16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t Get32(const uint8_t *p) { return Get16(p) | Get16(p + 2) << 16; }

}  // namespace

G7231Input::~G7231Input() {
  if (own_ && fd_ >= 0) close(fd_);
}

bool G7231Input::Fail(std::string *err, const std::string &what) const {
  *err = "'" + name_ + "': " + what;
  return false;
}

long G7231Input::Fill(size_t want, std::string *err) {
  if (at_ > kReadBlock) {  // drop what has been used, so the buffer stays small
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(at_));
    at_ = 0;
  }
  while (buf_.size() - at_ < want && !eof_) {
    // Ask for no more than needed from a pipe, so that a frame is decoded
    // as soon as its bytes are in; a file is read in larger blocks.
    const size_t ask = S_ISREG(st_.st_mode) ? kReadBlock : std::max<size_t>(want - (buf_.size() - at_), 1);
    const size_t old = buf_.size();
    buf_.resize(old + ask);
    const ssize_t n = read(fd_, buf_.data() + old, ask);
    buf_.resize(old + static_cast<size_t>(n > 0 ? n : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Fail(err, std::string("read error: ") + std::strerror(errno));
      return -1;
    }
    if (n == 0) eof_ = true;
  }
  return static_cast<long>(std::min(buf_.size() - at_, want));
}

void G7231Input::Consume(size_t n) { at_ += n; }

bool G7231Input::Open(const std::string &path, std::string *err) {
  name_ = path == "-" ? "standard input" : path;
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Fail(err, std::strerror(errno));
    own_ = true;
  }
  if (fstat(fd_, &st_) != 0) return Fail(err, std::strerror(errno));
  if (S_ISDIR(st_.st_mode)) return Fail(err, "is a directory");

  // A file shows its first block; a pipe only what a header needs, so that
  // frames are decoded as they arrive.
  const long head = Fill(S_ISREG(st_.st_mode) ? kSniffBytes : 12, err);
  if (head < 0) return false;
  const uint8_t *p = buf_.data() + at_;
  const char *other = acceptAny_ ? nullptr : OtherFormatName(p, static_cast<size_t>(head));
  if (other)
    return Fail(err, std::string("a ") + other + " file, not a G.723.1 stream (--force decodes its bytes as frames)");
  if (head >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WAVE", 4) == 0) {
    if (!ReadWavHeader(err)) return false;
  } else {
    format_ = "raw G.723.1 stream";
  }
  if (S_ISREG(st_.st_mode)) {
    const int64_t rest = static_cast<int64_t>(st_.st_size) - (lseek(fd_, 0, SEEK_CUR) - static_cast<int64_t>(buf_.size() - at_));
    total_ = left_ >= 0 ? std::min(left_, rest) : rest;
  }
  return true;
}

// Walks the chunks up to "data": the fmt chunk must say G.723.1; others
// (fact, LIST, ...) are skipped, each padded to an even size.
bool G7231Input::ReadWavHeader(std::string *err) {
  const uint32_t riffSize = Get32(buf_.data() + at_ + 4);
  Consume(12);
  bool haveFmt = false;
  for (;;) {
    const long got = Fill(8, err);
    if (got < 0) return false;
    if (got < 8) return Fail(err, haveFmt ? "a WAV file without a data chunk" : "a WAV file without a fmt chunk");
    const uint8_t *h = buf_.data() + at_;
    const std::string id(reinterpret_cast<const char *>(h), 4);
    const uint32_t size = Get32(h + 4);
    Consume(8);
    if (id == "data") {
      if (!haveFmt) return Fail(err, "a WAV file whose data chunk comes before its fmt chunk");
      // Writers that cannot seek back leave the size open: 0xFFFFFFFF, or
      // 0 with an open RIFF size as well.
      const bool open = size == kWavUnknownSize || (size == 0 && (riffSize == 0 || riffSize == kWavUnknownSize));
      if (!open) {
        announced_ = size;
        left_ = size;
      }
      return true;
    }
    if (id == "fmt ") {
      if (size < 16) return Fail(err, "a WAV file with a broken fmt chunk");
      const long f = Fill(std::min<uint32_t>(size, kFmtKept), err);
      if (f < 0) return false;
      if (f < 16) return Fail(err, "truncated in its WAV header");
      const uint8_t *q = buf_.data() + at_;
      const uint32_t tag = Get16(q), channels = Get16(q + 2), rate = Get32(q + 4);
      if (tag == kWavFormatPcm || tag == 0xFFFE)
        return Fail(err, "holds PCM audio, not G.723.1 frames (mervox-encode codes it)");
      if (tag != kWavFormatG7231) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04X", tag);
        return Fail(err, std::string("a WAV file with format tag ") + hex + ", not G.723.1 (0x0042)");
      }
      if (channels != 1) return Fail(err, "a G.723.1 WAV file with " + std::to_string(channels) + " channels");
      if (rate != 8000) notes_.push_back("the header says " + std::to_string(rate) + " Hz; G.723.1 is 8000 Hz");
      haveFmt = true;
      wav_ = true;
      format_ = "WAV, G.723.1";
    }
    // Skip the (rest of the) chunk by reading it: a pipe cannot seek.
    for (uint64_t skip = size; skip > 0;) {
      const long g = Fill(static_cast<size_t>(std::min<uint64_t>(skip, kReadBlock)), err);
      if (g < 0) return false;
      if (g == 0) return Fail(err, "truncated in its WAV header");
      Consume(static_cast<size_t>(g));
      skip -= static_cast<uint64_t>(g);
    }
    // The pad byte (zero) after an odd-sized chunk. Some writers leave it
    // out, at the end of the file or before the next chunk, whose id then
    // stands where the pad should be.
    if (size & 1) {
      const long g = Fill(4, err);
      if (g < 0) return false;
      const uint8_t *q = buf_.data() + at_;
      bool nextId = g == 4;
      for (long i = 0; nextId && i < 4; i++) nextId = q[i] >= 0x20 && q[i] < 0x7F;
      if (g > 0 && !(q[0] != 0 && nextId)) Consume(1);
    }
  }
}

G7231Input::Got G7231Input::Next(uint8_t *frame, int *n, std::string *err) {
  *n = 0;
  if (left_ == 0) return Got::kEnd;
  const long first = Fill(1, err);
  if (first < 0) return Got::kError;
  if (first == 0) {
    if (left_ > 0)
      shortfall_ = "the header announces " + std::to_string(announced_) + " bytes of frames but the input holds " +
                   std::to_string(read_);
    return Got::kEnd;
  }
  const int bytes = mervox_frame_bytes(buf_[at_]);
  size_t want = static_cast<size_t>(bytes);
  if (left_ >= 0 && static_cast<int64_t>(want) > left_) want = static_cast<size_t>(left_);
  const long got = Fill(want, err);
  if (got < 0) return Got::kError;
  // A data chunk of odd size ends in a pad byte: with its size open, or
  // cut short, the one zero byte after an odd count of frame bytes is that.
  const bool pad = wav_ && got == 1 && buf_[at_] == 0 && read_ % 2 == 1 && eof_ && buf_.size() - at_ == 1;
  cutByChunk_ = want < static_cast<size_t>(bytes) && got == static_cast<long>(want);
  if (got < static_cast<long>(want) || pad) {
    if (left_ > 0)
      shortfall_ = "the header announces " + std::to_string(announced_) + " bytes of frames but the input holds " +
                   std::to_string(read_ + (pad ? 0 : got));
    left_ = 0;
  }
  if (pad) return Got::kEnd;
  std::memcpy(frame, buf_.data() + at_, static_cast<size_t>(got));
  Consume(static_cast<size_t>(got));
  *n = static_cast<int>(got);
  read_ += got;
  if (left_ > 0) left_ -= got;
  return got < bytes ? Got::kShort : Got::kFrame;
}

}  // namespace mervox_tool
