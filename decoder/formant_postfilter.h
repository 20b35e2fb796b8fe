// SPDX-License-Identifier: BSD-3-Clause
// The postfiltered path after the pitch postfilter: the synthesis 1/A(z) of
// the pitch-postfiltered excitation, then the short-term (formant)
// postfilter, the pole-zero filter A(z/0.65) / A(z/0.75) that deepens the
// valleys between formants, a first-order tilt compensation for the
// low-pass slope it adds, and a gain control that keeps the subframe's
// energy.
#pragma once

#include <cstdint>

namespace mervox {

struct FormantPostfilterState {
  float synMem[10];  // last ten outputs of the path's synthesis, oldest first (the pole-zero filter's input memory)
  float iirMem[10];  // last ten outputs of the pole-zero filter, oldest first
  float tiltMem;     // last output of the pole-zero filter (the tilt filter's memory)
  float tilt;        // smoothed first normalised autocorrelation of the input
  float agcGain;     // gain control's gain at the last sample
};

// A new stream: zero memories, no tilt, unit gain.
void ResetFormantPostfilter(FormantPostfilterState *st);

// Synthesises and postfilters one subframe.
//   st    in/out  the path's memories
//   qlpc  in      the subframe's synthesis coefficients (A(z) = 1 - sum qlpc[i] z^-(i+1))
//   pexc  in      60 samples of pitch-postfiltered excitation, PCM scale
//   out   out     60 postfiltered samples
void SynthesizePostfiltered(FormantPostfilterState *st, const float qlpc[10], const float pexc[60],
                            float out[60]);

}  // namespace mervox
