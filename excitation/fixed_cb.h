// SPDX-License-Identifier: BSD-3-Clause
// Fixed (pulse) codebook search of one subframe, both rates.
#pragma once

#include <cstdint>

#include "bitstream/frame_params.h"

namespace mervox {

// Searches the pulses of subframe k, codes them into fp->sub[k] and adds the
// fixed contribution to the excitation.
//   target         in      60 samples (after the adaptive contribution); used as
//                          scratch, holds the fixed codevector on return
//   exc            in/out  &excHist[145 + 60k]; the contribution is added
//   h              in      impulse response; may be changed in place
//   fp             in/out  reads lag[k/2], sub[k].lagDelta and acbGainIndex;
//                          writes the pulse fields of sub[k]
//   lowRate        in      1: 5.3 kbit/s
//   searchVariant  in      1: fast; 0: thorough
//   k              in      subframe 0..3
void SearchFixedCb(float target[60], float *exc, float h[60], FrameParams *fp, int32_t lowRate,
                   int32_t searchVariant, int k);

// Recursive comb 1/(1 - g z^-T) truncated to 60 samples, in place; T >= 60
// changes nothing.
void AddPitchRepeat(float x[60], int32_t T, float g);

}  // namespace mervox
