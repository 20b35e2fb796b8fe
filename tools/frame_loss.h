// SPDX-License-Identifier: BSD-3-Clause
// Which frames of a stream mervox-decode --loss drops: the draws of the
// Python package's roundtrip, numpy.random.default_rng(seed) and its
// choice(frames, round(share * frames), replace=False), repeated exactly
// (seed sequence, PCG64, numpy's bounded integers and its two ways of
// choosing without replacement), so that one seed loses the same frames in
// both.
#pragma once

#include <cstdint>
#include <vector>

namespace mervox_tool {

// numpy's PCG64 generator seeded as default_rng(seed) seeds it.
class Pcg64 {
 public:
  explicit Pcg64(uint64_t seed);
  uint64_t Next64();
  uint32_t Next32();  // half of a 64-bit draw, the other half kept for the next call
  // A uniform integer from 0 to top inclusive, as numpy draws it
  // (Lemire's method on 32-bit draws while top fits 32 bits).
  uint64_t Bounded(uint64_t top);

 private:
  unsigned __int128 state_ = 0, inc_ = 0;
  bool hasHalf_ = false;
  uint32_t half_ = 0;
};

// The frames lost out of frames, one flag each.
//   frames  in  the stream's frames
//   share   in  0..1: round(share * frames) of them are lost (halves to even)
//   seed    in  the generator's seed
//   burst   in  1: frames picked one by one; N > 1: the stream cut into runs
//               of N frames (the last may be shorter) and round(share * runs)
//               runs picked the same way
std::vector<bool> LostFrames(uint64_t frames, double share, uint64_t seed, uint64_t burst);

}  // namespace mervox_tool
