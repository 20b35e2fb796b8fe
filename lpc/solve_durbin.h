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

}  // namespace mervox
