// Ordering and minimum-spacing correction of a decoded LSP vector, the last
// step of DequantLsp.
#pragma once

namespace mervox {

// Bounds the outer LSPs (3.0 below, 252.0 above) and pushes pairs closer
// than 2.0 apart, in up to four passes; a vector that still has a spacing
// below 1.96875 after the fourth pass is replaced by the previous one.
//   lsp      in/out  decoded LSPs (0..256 scale)
//   prevLsp  in      previous decoded LSP vector, the replacement
void StabilizeLsp(float lsp[10], const float prevLsp[10]);

}  // namespace mervox
