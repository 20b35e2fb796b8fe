// SPDX-License-Identifier: BSD-3-Clause
// The per-subframe synthesis filters, interpolated from the decoded LSPs.
#pragma once

namespace mervox {

// Interpolates between the previous and current decoded LSPs (weights 1/4,
// 1/2, 3/4, 1) and converts each subframe's vector to LPC coefficients.
//   qlpc     out  four sets of ten predictor coefficients
//   lsp      in   current decoded LSP vector
//   prevLsp  in   previous decoded LSP vector
void InterpLspToLpc(float qlpc[4][10], const float lsp[10], const float prevLsp[10]);

}  // namespace mervox
