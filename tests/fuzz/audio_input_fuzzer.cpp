// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target for the command-line encoder's input path: arbitrary
// bytes as an audio file must give samples or a clear error, never a crash.
// The first byte chooses how they arrive: 'R' or 'r' raw PCM, anything else
// a file libsndfile reads; a lowercase letter (bit 0x20) through a pipe, the
// reader for non-seekable input, otherwise as a regular file (an anonymous
// memory file, which leaves nothing behind); bit 0x01 codes a truncated file
// as it is (--ignore-length).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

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

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  mervox_tool::InputOptions opt;
  opt.raw = data[0] == 'R' || data[0] == 'r';
  opt.ignoreLength = (data[0] & 0x01) != 0;
  const bool throughPipe = (data[0] & 0x20) != 0;
  const uint8_t *body = data + 1;
  const size_t n = size - 1;

  if (!throughPipe) {
    const int fd = memfd_create("mervox-audio-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, body, n) == static_cast<ssize_t>(n) && lseek(fd, 0, SEEK_SET) == 0) Decode(fd, opt);
    close(fd);
    return 0;
  }
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return 0;
  // The writer gives up when the reader stops early and closes its end.
  std::thread writer([&] {
    size_t done = 0;
    while (done < n) {
      const ssize_t w = write(p[1], body + done, n - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    close(p[1]);
  });
  Decode(p[0], opt);
  close(p[0]);
  writer.join();
  return 0;
}
