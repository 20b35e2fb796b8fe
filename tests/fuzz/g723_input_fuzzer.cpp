// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target for the command-line decoder's input path: arbitrary
// bytes as a G.723.1 stream or WAV file must give frames (the last one
// perhaps cut short) or a clear error, never a crash, and every frame must
// be the size its first byte names. The first byte chooses how they
// arrive: bit 0x20 through a pipe, otherwise as a regular file (an
// anonymous memory file, which leaves nothing behind).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "mervox.h"
#include "tools/g723_input.h"

namespace {

// The decoder's input reopens the descriptor by its name in /proc.
void Walk(int fd) {
  mervox_tool::G7231Input in;
  std::string err;
  if (!in.Open("/proc/self/fd/" + std::to_string(fd), &err)) {
    if (err.empty()) std::abort();  // a failure must say why
    return;
  }
  for (bool cut = false;;) {
    uint8_t frame[MERVOX_MAX_FRAME_BYTES];
    int n = -1;
    const mervox_tool::G7231Input::Got got = in.Next(frame, &n, &err);
    if (got == mervox_tool::G7231Input::Got::kEnd) break;
    if (got == mervox_tool::G7231Input::Got::kError) {
      if (err.empty()) std::abort();
      break;
    }
    // Nothing after a frame cut short; a whole one has its type's size.
    if (cut || n < 1 || n > mervox_frame_bytes(frame[0])) std::abort();
    if (got == mervox_tool::G7231Input::Got::kFrame && n != mervox_frame_bytes(frame[0])) std::abort();
    cut = got == mervox_tool::G7231Input::Got::kShort;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  signal(SIGPIPE, SIG_IGN);  // a reader that stops early must not end the run
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool throughPipe = (data[0] & 0x20) != 0;
  const uint8_t *body = data + 1;
  const size_t n = size - 1;
  if (!throughPipe) {
    const int fd = memfd_create("mervox-g723-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, body, n) == static_cast<ssize_t>(n) && lseek(fd, 0, SEEK_SET) == 0) Walk(fd);
    close(fd);
    return 0;
  }
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return 0;
  std::thread writer([&] {
    size_t done = 0;
    while (done < n) {
      const ssize_t w = write(p[1], body + done, n - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    close(p[1]);
  });
  Walk(p[0]);
  close(p[0]);
  writer.join();
  return 0;
}
