// SPDX-License-Identifier: BSD-3-Clause
// The decoder's side of the LSP quantizer: the decoded vector of a frame,
// with its ordering and spacing enforced as the far end does.
#pragma once

#include <cstdint>

namespace mervox {

// Decodes three band indices and enforces ordering and a minimum spacing.
//   lsp      out  decoded LSP vector (may be the array QuantLsp used as scratch)
//   prevLsp  in   previous decoded LSP vector
//   index    in   the three band indices
//   erased   in   frame erasure flag (always 0 in the encoder)
// Returns false where the vector failed the check and is the previous one
// (StabilizeLsp's fallback), else true.
bool DequantLsp(float lsp[10], const float prevLsp[10], const int32_t index[3], int32_t erased);

// Ordering and minimum-spacing correction, the last step of DequantLsp.
// Bounds the outer LSPs (3.0 below, 252.0 above) and pushes pairs closer
// than 2.0 apart, in up to four passes; a vector that still has a spacing
// below 1.96875 after the fourth pass is replaced by the previous one.
//   lsp      in/out  decoded LSPs (0..256 scale)
//   prevLsp  in      previous decoded LSP vector, the replacement
// Returns true if the check passed within four passes, false if lsp is now
// prevLsp. Decoders differ there (some keep the corrected vector), so the
// encoder never sends indices that reach it (QuantLsp).
bool StabilizeLsp(float lsp[10], const float prevLsp[10]);

}  // namespace mervox
