// SPDX-License-Identifier: BSD-3-Clause
// The frame's dimensions, shared by every stage.
#pragma once

namespace mervox {

enum {
  kFrameLen = 240,       // samples per frame (30 ms at 8 kHz)
  kSubLen = 60,          // samples per subframe
  kLpcOrder = 10,        // predictor order
  kSpeechHistLen = 360,  // high-passed speech: 120 history + 240 new input
  kHistLen = 385,        // 145 history + 240 current frame
  kHistOffset = 145,     // first sample of the coded frame in the 385-sample histories
  kBatchLanes = 8,       // streams a batch runs side by side through the lane kernels
};

}  // namespace mervox
