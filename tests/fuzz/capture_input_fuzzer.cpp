// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target for the command-line decoder's capture path: arbitrary
// bytes as a pcap or pcapng file must give streams (perhaps none) or a clear
// error, never a crash, and each stream's frames must be as many as it
// announces, each whole one the size its first byte names and a cut one
// shorter. The first byte chooses how they arrive: bit 0x20 through a
// pipe, otherwise as a regular file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mervox.h"
#include "tests/fuzz/feed_fd.h"
#include "tools/pcap_input.h"

namespace {

void Walk(int fd) {
  mervox_tool::CaptureInput in;
  std::string err;
  if (!in.Read("/proc/self/fd/" + std::to_string(fd), {97}, &err)) {
    if (err.empty()) std::abort();  // a failure must say why
    return;
  }
  for (const mervox_tool::RtpStream &s : in.streams()) {
    if (s.packets.size() < 2) std::abort();
    mervox_tool::FrameWalk walk(s);
    long frames = 0;
    for (;;) {
      const uint8_t *frame = nullptr;
      int n = -1;
      const mervox_tool::FrameWalk::Kind k = walk.Next(&frame, &n);
      if (k == mervox_tool::FrameWalk::Kind::kEnd) break;
      frames++;
      if (k == mervox_tool::FrameWalk::Kind::kLost && (frame || n != 0)) std::abort();
      if (k == mervox_tool::FrameWalk::Kind::kFrame && n != mervox_frame_bytes(frame[0])) std::abort();
      if (k == mervox_tool::FrameWalk::Kind::kCut && (n < 1 || n >= mervox_frame_bytes(frame[0]))) std::abort();
      if (k == mervox_tool::FrameWalk::Kind::kPause && n != 1) std::abort();
    }
    if (frames != s.frames) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool throughPipe = (data[0] & 0x20) != 0;
  mervox_fuzz::FeedFd(data + 1, size - 1, throughPipe, "mervox-capture-fuzz", Walk);
  return 0;
}
