// SPDX-License-Identifier: BSD-3-Clause
// Tone guard: notices steady tones (one or two sinusoids: single tones,
// dialling digits, call-progress and answer tones) in the input and, while
// it is engaged, has the adaptive-codebook search keep to gain rows whose
// pitch predictor is damped (gain at most 0.9 at every frequency; 0.945 for
// tones near the top of the band).
//
// Why: on a steady tone the search keeps choosing rows whose five-tap
// predictor has a gain above 1 at some frequency. The decoder's pitch loop is
// then unstable, and any difference between its state and the encoder's
// (arithmetic, a decoder joining mid-stream, a lost frame) grows until its
// output saturates. Speech picks such rows only now and then, so differences
// die out there; the guard never engages on speech and leaves it bit-exact.
// A second, lower tier does the same for strongly periodic sounds held for
// three frames while the far-end loop grows (dual tones after G.711,
// high-pitched vowels, tones with noise), on a looser set of rows (gain at
// most 0.945) that keeps more of the level of high tones.
#pragma once

#include <cstdint>

namespace mervox {

struct ToneGuardState {
  int32_t toneFrames;      // consecutive frames that passed the tone test, 0..2
  int32_t periodicFrames;  // consecutive frames that passed the periodic test, 0..3
  int32_t periodicEngaged; // 1: the periodic tier holds the guard until a frame fails that test
};

// Back to the state of a new stream: not engaged, no tone frames seen.
//   tg  out  guard state
void ResetToneGuard(ToneGuardState *tg);

// The quantities the tone test compares (UpdateToneGuard's first step, and
// exposed for the tests of its vector paths): false when the level check or
// digital silence rules the frame out before the predictor.
//   speechHist  in   360 high-passed samples: 120 history, 240 new
//   residual    out  residual energy of the order-4 predictor
//   energy      out  phi(0, 0), the energy it is compared with
bool ToneResidual(const float speechHist[360], double *residual, double *energy);

// Runs the tone test (the best order-4 linear predictor, covariance method
// over speechHist[4..359], leaves less than 2^-15 of the energy, the two
// halves within a factor of 4 of each other; see tone_guard.cpp) and its
// periodic tier (2^-9 for three frames in a row with the far-end loop
// rising) on the frame just high-passed, the one home of both tests, and
// returns the guard's state for this frame: kToneGuardTone when the tone
// tier holds (whatever the periodic tier does) on a frame whose 240 new
// samples cross zero fewer than 160 times (below about 2670 Hz),
// kToneGuardHighTone when it holds on one that crosses 160 times or more,
// kToneGuardPeriodic when only the periodic tier does,
// kToneGuardOff otherwise. Called once per frame, active or not.
//   tg          in/out  guard state
//   speechHist  in      360 high-passed samples: 120 history, 240 new
//   loopRising  in      FarEndModelState::rising after the last coded subframe
constexpr int32_t kToneGuardOff = 0;
constexpr int32_t kToneGuardTone = 1;
constexpr int32_t kToneGuardPeriodic = 2;
constexpr int32_t kToneGuardHighTone = 3;
int32_t UpdateToneGuard(ToneGuardState *tg, const float speechHist[360], int32_t loopRising);

}  // namespace mervox
