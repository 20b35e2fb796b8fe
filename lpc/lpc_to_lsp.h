// SPDX-License-Identifier: BSD-3-Clause
// Conversion of an LPC set to line spectral pairs by a grid search of the
// sum and difference polynomials.
#pragma once

namespace mervox {

// Finds the ten LSPs (0..256 scale, 256 = 4 kHz) of a bandwidth-expanded LPC set.
//   lsp       out  ten increasing LSPs; a copy of fallback if fewer than ten roots lie on the grid
//   fallback  in   vector to use when the search fails (the previous decoded LSPs)
//   lpc       in   ten predictor coefficients
void LpcToLsp(float lsp[10], const float fallback[10], const float lpc[10]);

}  // namespace mervox
