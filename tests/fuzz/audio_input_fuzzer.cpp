// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target for the command-line encoder's input path: arbitrary
// bytes as an audio file must give samples or a clear error, never a crash.
// The first byte chooses how they arrive: 'R' or 'r' raw PCM, anything else
// a file libsndfile reads; a lowercase letter (bit 0x20) through a pipe, the
// reader for non-seekable input, otherwise as a regular file (an anonymous
// memory file, which leaves nothing behind); bit 0x01 codes a truncated file
// as it is (--ignore-length).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/fuzz/feed_fd.h"
#include "tools/audio_input.h"

namespace {

constexpr long kMaxSamples = 1L << 22;  // stop decoding huge inputs here
constexpr long kReadSamples = 4096;

void Decode(int fd, const mervox_tool::InputOptions &opt) {
  mervox_tool::AudioInput in;
  std::string err;
  if (!in.OpenFd(fd, "fuzz input", opt, &err)) {
    if (err.empty()) std::abort();  // a failure must say why
    return;
  }
  int16_t buf[kReadSamples];
  long total = 0;
  for (;;) {
    const long n = in.Read(buf, kReadSamples, &err);
    if (n < 0) {
      if (err.empty()) std::abort();
      break;
    }
    if (n == 0 || (total += n) > kMaxSamples) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  mervox_tool::InputOptions opt;
  opt.raw = data[0] == 'R' || data[0] == 'r';
  opt.ignoreLength = (data[0] & 0x01) != 0;
  const bool throughPipe = (data[0] & 0x20) != 0;
  mervox_fuzz::FeedFd(data + 1, size - 1, throughPipe, "mervox-audio-fuzz", [&opt](int fd) { Decode(fd, opt); });
  return 0;
}
