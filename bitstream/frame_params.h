// SPDX-License-Identifier: BSD-3-Clause
// The coded parameters of one frame, as the stages fill them and the packer
// writes them. Every field is a signed 32-bit integer.
#pragma once

#include <cstdint>

namespace mervox {

enum FrameType : int32_t {
  kFrameUntransmitted = 0,
  kFrameActive = 1,
  kFrameSid = 2,
};

struct SubframeParams {
  int32_t lagDelta;      // 0..3; subframe lag = lag[k/2] + lagDelta - 1
  int32_t acbGainIndex;  // 0..84 (85-row table) or 0..169 (170-row table)
  int32_t train;         // 6.3 kbit/s pulse-train flag, 0 or 1
  int32_t fcbGainIndex;  // 0..23
  int32_t grid;          // 0 even sample positions, 1 odd
  int32_t signs;         // one bit per pulse (sense depends on the rate)
  int32_t positions;     // combinatorial code (6.3) or 4 x 3-bit track indices (5.3)
};

struct FrameParams {
  int32_t erased;       // always 0 in the encoder
  int32_t frameType;    // FrameType
  int32_t sidGain;      // 0..63, SID frames
  int32_t lspIndex[3];  // 0..255 each; [0] codes LSPs 1-3, [1] 4-6, [2] 7-10
  int32_t lag[2];       // pitch lag of subframes 0 and 2, 18..141 when packed
  SubframeParams sub[4];
};

// Pitch lag of subframe k (0..3): its half frame's lag plus lagDelta - 1.
inline int32_t SubframeLag(const FrameParams &fp, int k) { return fp.lag[k >> 1] + fp.sub[k].lagDelta - 1; }


}  // namespace mervox
