// SPDX-License-Identifier: BSD-3-Clause
// The Levinson-Durbin recursion, shared by the LPC analysis and the
// comfort-noise coder.
#pragma once

namespace mervox {

// Order-10 Levinson-Durbin recursion; stops early when the autocorrelation
// stops being positive definite, keeping the coefficients found so far.
//   a      out  ten predictor coefficients
//   r      in   autocorrelation r[0..10]
//   refl2  out  second reflection coefficient (0 if the recursion stopped before it)
// Returns the prediction error energy.
float SolveDurbin(float a[10], const float r[11], float *refl2);

// SolveDurbin of four autocorrelations (the frame's four windows), the same
// values as four calls.
//   a      out  a[k]: ten predictor coefficients of window k
//   r      in   r[k]: autocorrelation r[0..10] of window k
//   refl2  out  refl2[k]: second reflection coefficient of window k
void SolveDurbin4(float a[4][10], const float r[4][11], float refl2[4]);

}  // namespace mervox
