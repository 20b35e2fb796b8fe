// SPDX-License-Identifier: BSD-3-Clause
// Far-end model: follows how a difference between the decoder's excitation
// and the encoder's would evolve through the pitch loop the encoder's own
// choices build, and engages the damped gain rows (as the tone guard does)
// while that difference grows out of proportion to the excitation.
//
// Why: on periodic inputs that are not pure tones (tones with noise or after
// G.711, buzz, high-pitched vowels, organ-like tones) the search keeps
// choosing rows whose predictor gain is 1 or more at a frequency the signal
// holds, or alternates rows whose product is; the decoder's loop then
// amplifies every small difference in its arithmetic until it saturates. The
// tone test cannot see these inputs (their prediction gain is too low), but
// the loop itself can be watched.
#pragma once

#include <cstdint>

namespace mervox {

constexpr int kFarEndHist = 145;  // samples of modelled difference kept

struct FarEndModelState {
  float diff[kFarEndHist];  // modelled far-end difference of the last 145 excitation samples, oldest first
  float excEnergy;          // excitation energy of the last subframe, held over falls (see the rule)
  int32_t above;            // subframes in a row past the engage bound, while not engaged
  int32_t engaged;          // 1: the damped rows are in force from the next subframe on
  int32_t rising;           // 1: the last subframe's modelled difference was past 10 dB (see the rule)
};

// A new stream, or a comfort-noise frame: no difference, not engaged.
//   fm  out  model state
void ResetFarEndModel(FarEndModelState *fm);

// Passes one subframe through the model: the modelled difference through the
// subframe's pitch predictor (lag T, five-tap row, continued periodically as
// the adaptive codebook does), plus the subframe's excitation as the
// difference it injects; then engage, release and the energy cap. Coded
// frames only. Returns
// whether the damped rows are in force for the next subframe. The exact rule
// is written out in far_end_model.cpp.
//   fm   in/out  model state
//   exc  in      the subframe's final excitation, 60 samples
//   T    in      pitch lag of the subframe, 18..143
//   row  in      its gain row (b0..b4 first), or null for row 0 (no pitch contribution)
bool UpdateFarEndModel(FarEndModelState *fm, const float exc[60], int32_t T, const float *row);

}  // namespace mervox
