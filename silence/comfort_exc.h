// SPDX-License-Identifier: BSD-3-Clause
// The decoder's comfort-noise excitation, reproduced in the encoder.
#pragma once

#include <cstdint>

#include "bitstream/frame_params.h"

namespace mervox {

// 16-bit linear congruential generator.
//   n     in      range, 1..8192
//   seed  in/out  generator state
// Returns 0..n-1.
int32_t NextRandom(int32_t n, int16_t *seed);

//   exc       in/out  &excHist[145]: 240 samples written; 145 history samples read
//   fp        out     lag[0..1], sub[k].lagDelta and acbGainIndex (random, not transmitted)
//   randSeed  in/out  generator state
//   cngGain   in      target gain
// Returns the smaller |b| of the two half frames, b as ComfortPulseAmp
// receives it: the margin by which the pulses' sign was decided.
float MakeComfortExc(float *exc, FrameParams *fp, int16_t *randSeed, float cngGain);

// Building blocks of MakeComfortExc.

// Random pulses of one frame: 11 per half frame, 6 in its first subframe, then 5.
struct ComfortPulses {
  int32_t pos[2][11];  // sample index from the start of the half frame, 0..119
  float sign[2][11];   // +1 or -1
};

// Draws all 30 random numbers of a frame, in the order the decoder does.
//   fp     out     lag[0] 123..143, lag[1] 123..141, sub[k].lagDelta,
//                  sub[k].acbGainIndex (rows 1..50)
//   pulses out     pulse positions and signs
//   seed   in/out  generator state
void DrawComfortParams(FrameParams *fp, ComfortPulses *pulses, int16_t *seed);

// Common pulse amplitude: the smaller root of x^2 + 2bx + c = 0, or -b where
// there is no distinct real root; limited to +-5000.
//   b  in  mean signed excitation at the pulse positions
//   c  in  (excitation energy - target energy) / 11
float ComfortPulseAmp(float b, float c);

}  // namespace mervox
