// SPDX-License-Identifier: BSD-3-Clause
// Predictive split vector quantization of an LSP vector into three 8-bit indices.
#pragma once

#include <cstdint>

namespace mervox {

//   index    out     band indices 0..255: [0] LSPs 1-3, [1] LSPs 4-6, [2] LSPs 7-10
//   lsp      in/out  unquantized LSPs; on return scratch (twice the prediction residual)
//   prevLsp  in      previous decoded LSP vector, the base of the prediction
//   decoded  out     the indices' decoding, what DequantLsp(decoded, prevLsp,
//                    index, 0) gives (0..256 scale); not lsp (it is read
//                    while decoded is written)
// The indices always decode (DequantLsp) without the fallback to prevLsp:
// where the three searches' choice would need it, the best-scoring triple
// among each band's eight best entries that does not (the rule in
// quant_lsp.cpp, ChooseStable).
void QuantLsp(int32_t index[3], float lsp[10], const float prevLsp[10], float decoded[10]);

}  // namespace mervox
