// SPDX-License-Identifier: BSD-3-Clause
// A speech subframe's final excitation from its decoded parameters: the
// adaptive (pitch) contribution and the fixed (pulse) one added to it, built
// by the encoder's own stages so that it is the excitation the encoder used.
#pragma once

#include <cstdint>

#include "bitstream/frame_params.h"

namespace mervox {

// Builds the excitation of subframe k.
//   exc      in/out  &excHist[145 + 60k]: exc[-145..-1] (the past excitation)
//                    read, exc[0..59] written, in the 16-bit PCM scale and
//                    held within [-32768, 32767] (LimitExcitation)
//   fp       in      a speech frame as UnpackFrame gives it, every field in range
//   lowRate  in      1: 5.3 kbit/s
//   k        in      subframe 0..3
void BuildSubframeExc(float *exc, const FrameParams &fp, int32_t lowRate, int k);

}  // namespace mervox
