// SPDX-License-Identifier: BSD-3-Clause
// Codes the chosen pulses into the subframe's bitstream fields.
#pragma once

#include <cstdint>

#include "bitstream/frame_params.h"
#include "excitation/pulse_search.h"

namespace mervox {

// Fills train, fcbGainIndex, grid, signs and positions of one subframe.
//   sp       out  the subframe's parameters (other fields untouched)
//   c        in   60-sample codevector: zero except the np pulses, before any
//                 pitch repetition
//   cand     in   the chosen candidate (train, grid, gainIndex are copied)
//   np       in   6 or 5 (6.3 kbit/s), 4 (5.3 kbit/s)
//   lowRate  in   1: track code (3 bits per track, sign bit 1 = positive);
//                 0: combinatorial code (sign bit 1 = negative, first pulse MSB)
void CodePulses(SubframeParams *sp, const float c[60], const PulseCandidate &cand, int np,
                int32_t lowRate);

// The inverse of CodePulses: places the subframe's pulses of magnitude
// fcbGainTable[sp.fcbGainIndex] into a zeroed codevector.
//   c        out  60 samples: zero except the np pulses
//   sp       in   grid, signs, positions and fcbGainIndex, in their ranges
//                 (UnpackFrame checks them)
//   np       in   6 or 5 (6.3 kbit/s), 4 (5.3 kbit/s)
//   lowRate  in   1: track code; 0: combinatorial code
void DecodePulses(float c[60], const SubframeParams &sp, int np, int32_t lowRate);

}  // namespace mervox
