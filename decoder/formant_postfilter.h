// SPDX-License-Identifier: BSD-3-Clause
// Short-term (formant) postfilter of the synthesised speech: the pole-zero
// filter A(z/0.65) / A(z/0.75) that deepens the valleys between formants, a
// first-order tilt compensation for the low-pass slope it adds, and a gain
// control that keeps the subframe's energy.
#pragma once

#include <cstdint>

namespace mervox {

struct FormantPostfilterState {
  float firMem[10];  // last ten inputs, oldest first
  float iirMem[10];  // last ten outputs of the pole-zero filter, oldest first
  float tiltMem;     // last output of the pole-zero filter (the tilt filter's memory)
  float tilt;        // smoothed first normalised autocorrelation of the input
  float agcGain;     // gain control's gain at the last sample
};

// A new stream: zero memories, no tilt, unit gain.
void ResetFormantPostfilter(FormantPostfilterState *st);

// Postfilters one subframe.
//   st    in/out  filter memories
//   qlpc  in      the subframe's synthesis coefficients (A(z) = 1 - sum qlpc[i] z^-(i+1))
//   in    in      60 synthesised samples, PCM scale
//   out   out     60 postfiltered samples (may not alias in)
void FormantPostfilter(FormantPostfilterState *st, const float qlpc[10], const float in[60],
                       float out[60]);

}  // namespace mervox
