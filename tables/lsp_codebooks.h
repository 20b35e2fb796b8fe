// SPDX-License-Identifier: BSD-3-Clause
// The three LSP band codebooks of the G.723.1 bitstream, in the 0..256 LSP
// scale. Each row is the codebook vector followed by its energy (sum of
// squares). Row 0 of each band is the zero vector.
#pragma once

namespace mervox {

extern const float lspBand0[256][4];  // LSP elements 0..2, energy
extern const float lspBand1[256][4];  // LSP elements 3..5, energy
extern const float lspBand2[256][5];  // LSP elements 6..9, energy

}  // namespace mervox
