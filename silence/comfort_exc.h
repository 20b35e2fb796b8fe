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
void MakeComfortExc(float *exc, FrameParams *fp, int16_t *randSeed, float cngGain);

}  // namespace mervox
