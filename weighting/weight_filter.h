// SPDX-License-Identifier: BSD-3-Clause
// Formant weighting W(z) = A(z/0.9) / A(z/0.5) of the coded frame.
#pragma once

#include "dsp/frame.h"

namespace mervox {

struct WeightCoefs {
  float zeroCoef[10];  // a_i * 0.9^i, numerator
  float poleCoef[10];  // a_i * 0.5^i, denominator
};

//   wc   out  one coefficient set per subframe
//   lpc  in   the four unquantized LPC sets of the frame
void CalcWeightCoefs(WeightCoefs wc[4], const float lpc[4][10]);

// Filters the 240 coded samples; the filter has no memory of its own: its
// input history is the speech before speech[0], its output history the
// weighted speech before wsp[0].
//   wsp     out  240 weighted samples (&wspHist[145]); reads wsp[-10..-1]
//   speech  in   240 samples to weight (&speechHist[60]); reads speech[-10..-1]
//   wc      in   coefficient set per subframe
void WeightSpeech(float *wsp, const float *speech, const WeightCoefs wc[4]);

// WeightSpeech of kBatchLanes streams side by side, lane l on wsp[l],
// speech[l] and wc[l][0..3]; each stream's wsp comes out as WeightSpeech
// writes it.
void WeightSpeechLanes(float *const wsp[kBatchLanes], const float *const speech[kBatchLanes],
                       const WeightCoefs *const wc[kBatchLanes]);

}  // namespace mervox
