// The decoder's side of the LSP quantizer, and the per-subframe synthesis
// filters built from the decoded vectors.
#pragma once

#include <cstdint>

namespace mervox {

// Decodes three band indices and enforces ordering and a minimum spacing.
//   lsp      out  decoded LSP vector (may be the array QuantLsp used as scratch)
//   prevLsp  in   previous decoded LSP vector
//   index    in   the three band indices
//   erased   in   frame erasure flag (always 0 in the encoder)
void DequantLsp(float lsp[10], const float prevLsp[10], const int32_t index[3], int32_t erased);

// Interpolates between the previous and current decoded LSPs (weights 1/4,
// 1/2, 3/4, 1) and converts each subframe's vector to LPC coefficients.
//   qlpc     out  four sets of ten predictor coefficients
//   lsp      in   current decoded LSP vector
//   prevLsp  in   previous decoded LSP vector
void InterpLspToLpc(float qlpc[4][10], const float lsp[10], const float prevLsp[10]);

// Converts one LSP vector to ten predictor coefficients, in place.
//   v  in/out  ten LSPs in, ten coefficients out
void LspToLpc(float v[10]);

}  // namespace mervox
