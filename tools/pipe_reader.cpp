// SPDX-License-Identifier: BSD-3-Clause
#include "tools/pipe_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace mervox_tool {

namespace {

constexpr size_t kReadBlock = MERVOX_TOOL_BUFFER_BYTES;  // bytes asked of read() at a time

PipeReader *Self(void *user) { return static_cast<PipeReader *>(user); }
sf_count_t CbLength(void *user) { return Self(user)->Length(); }
sf_count_t CbSeek(sf_count_t offset, int whence, void *user) { return Self(user)->Seek(offset, whence); }
sf_count_t CbRead(void *ptr, sf_count_t count, void *user) { return Self(user)->Read(ptr, count); }
sf_count_t CbWrite(const void *, sf_count_t, void *) { return 0; }
sf_count_t CbTell(void *user) { return Self(user)->Tell(); }

}  // namespace

SF_VIRTUAL_IO PipeReader::Callbacks() { return {CbLength, CbSeek, CbRead, CbWrite, CbTell}; }

// Unknown until the end is reached: as long as it could be.
sf_count_t PipeReader::Length() const { return eof_ ? End() : SF_COUNT_MAX; }

sf_count_t PipeReader::Seek(sf_count_t offset, int whence) {
  int64_t target;
  if (whence == SEEK_SET) {
    target = offset;
  } else if (whence == SEEK_CUR) {
    target = pos_ + offset;
  } else {
    if (!eof_) return -1;
    target = End() + offset;
  }
  if (target < start_) return -1;
  if (header_) {
    // A seek towards an end the length does not know (SF_COUNT_MAX) finds
    // it at once, too.
    if (target > End() && (SkipsAudio() || target - End() > kHeaderLimit)) {
      skippedFrom_ = pos_;
    } else if (target <= skippedFrom_) {
      skippedFrom_ = -1;
    }
  }
  pos_ = target;
  return pos_;
}

// Reads until the bytes before offset until are buffered (or skipped, when
// they lie far ahead of what is kept), or the input ends.
bool PipeReader::Fill(int64_t until) {
  unsigned char block[kReadBlock];
  while (End() < until && !eof_) {
    size_t want = kReadBlock;
    if (header_) {
      if (End() >= kHeaderLimit) {
        limitReached_ = true;
        return false;
      }
      want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), kHeaderLimit - End()));
    }
    const ssize_t n = read(fd_, block, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      eof_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      break;
    }
    if (!header_ && End() + n < pos_ - kWindow) {
      // A skip forward: these bytes will never be read.
      buf_.clear();
      start_ = End() + n;
      continue;
    }
    buf_.insert(buf_.end(), block, block + n);
    Trim();
  }
  return End() >= until;
}

void PipeReader::Trim() {
  if (header_) return;
  const int64_t keepFrom = pos_ - kWindow;
  if (keepFrom - start_ < kWindow) return;  // drop in steps of at least kWindow
  const int64_t drop = std::min<int64_t>(keepFrom - start_, static_cast<int64_t>(buf_.size()));
  buf_.erase(buf_.begin(), buf_.begin() + drop);
  start_ += drop;
}

// A seek from just after a chunk header that names the audio ("data" in
// WAV, W64 and RF64, "SSND" in AIFF) past what has been read: the parser
// looks for chunks after the audio. On a pipe that would mean reading all of
// it first, so the input seems to end there until the parser seeks back.
bool PipeReader::SkipsAudio() const {
  const int64_t from = std::max<int64_t>(start_, pos_ - kChunkHeaderReach);
  for (int64_t at = from; at + 4 <= pos_ && at + 4 <= End(); at++) {
    const unsigned char *p = buf_.data() + (at - start_);
    if (std::memcmp(p, "data", 4) == 0 || std::memcmp(p, "SSND", 4) == 0) return true;
  }
  return false;
}

sf_count_t PipeReader::Read(void *ptr, sf_count_t count) {
  if (count <= 0 || pos_ < start_) return 0;
  if (header_ && skippedFrom_ >= 0) return 0;
  Fill(pos_ + count);
  const int64_t avail = End() - pos_;
  if (avail <= 0) return 0;
  const int64_t n = std::min<int64_t>(count, avail);
  std::memcpy(ptr, buf_.data() + (pos_ - start_), static_cast<size_t>(n));
  pos_ += n;
  Trim();
  return n;
}

}  // namespace mervox_tool
