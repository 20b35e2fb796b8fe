// Closed-loop pitch search: a lag and a five-tap gain row per subframe.
#pragma once

#include <cstdint>

#include "bitstream/frame_params.h"

namespace mervox {

// Continues the past excitation periodically into the current subframe.
// src = dst - D; for D < 62 writes dst[0..61-D] so that src[0..61] repeats
// with period D; for D >= 62 does nothing.
void CopyPeriodic(float *dst, const float *src);

// Writes the five-tap pitch contribution of lag T into exc[0..59].
//   exc  in/out  subframe start in excHist; exc[-T-2..-1] is the past excitation
//   T    in      lag, 17..145
//   row  in      gain row (b0..b4 first)
void BuildAcbVector(float *exc, int32_t T, const float *row);

// Searches lag and gain row of subframe k, writes the contribution into
// exc[0..59] and removes its filtered version from the target.
//   target         in/out  60 samples
//   exc            in/out  &excHist[145 + 60k]
//   imp            in      impulse response of the cascade (imp[0] = 1 is not read)
//   fp             in/out  reads lag[k/2]; writes sub[k].lagDelta, acbGainIndex, and lag[k/2] for even k
//   lowRate        in      1: 5.3 kbit/s
//   searchVariant  in      1: coarse row grid with refinement; 0: exhaustive
//   k              in      subframe 0..3
void SearchAdaptiveCb(float target[60], float *exc, const float imp[60], FrameParams *fp,
                      int32_t lowRate, int32_t searchVariant, int k);

}  // namespace mervox
