// SPDX-License-Identifier: BSD-3-Clause
// How the tools' input fuzzers hand their bytes to the reader under test:
// as a regular file (an anonymous memory file, which leaves nothing behind)
// or through a pipe, the path for non-seekable input. The writer gives up
// when the reader stops early and closes its end: SIGPIPE is ignored, so
// that this does not end the run.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace mervox_fuzz {

// Calls read(fd) with a descriptor that yields data[0..n).
template <class Read>
void FeedFd(const uint8_t *data, size_t n, bool throughPipe, const char *memfdName, Read read) {
  if (!throughPipe) {
    const int fd = memfd_create(memfdName, MFD_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, data, n) == static_cast<ssize_t>(n) && lseek(fd, 0, SEEK_SET) == 0) read(fd);
    close(fd);
    return;
  }
  signal(SIGPIPE, SIG_IGN);
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return;
  std::thread writer([&] {
    size_t done = 0;
    while (done < n) {
      const ssize_t w = write(p[1], data + done, n - done);
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
    close(p[1]);
  });
  read(p[0]);
  close(p[0]);
  writer.join();
}

}  // namespace mervox_fuzz
