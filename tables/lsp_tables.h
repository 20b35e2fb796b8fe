// SPDX-License-Identifier: BSD-3-Clause
// Constant tables of the LSP conversion, decoding and interpolation.
#pragma once

namespace mervox {

// cos(2 pi j / 512) rounded to 1/16384 (entry 0 = 1, 128 = 0, 256 = -1).
extern const float cosTable[512];
// Row m is grid index g = 2(m + 1): cosTable[(k g) mod 512] for k = 1..5.
extern const float lspGridCos[128][5];
// Long-term mean LSP vector (0..256 scale); reset value of the previous LSPs.
extern const float LspMeanVector[10];
// Weight of the current frame's LSPs in subframes 0..3.
extern const float lspInterpWeights[4];

}  // namespace mervox
