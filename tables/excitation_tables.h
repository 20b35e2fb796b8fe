// SPDX-License-Identifier: BSD-3-Clause
// Constant tables of the fixed-codebook search and the pulse coding.
#pragma once

#include <cstdint>

namespace mervox {

// Common pulse magnitude by gain index, in the 16-bit PCM scale.
extern const float fcbGainTable[24];
// 5.3 kbit/s pitch sharpening by adaptive-codebook gain row: lag correction
// (-2..2, or 60 for none) and gain (q / 32768).
extern const int32_t sharpLagDelta[170];
extern const float sharpGain[170];
// combTable[r][s] = C(29 - s, 5 - r): the combinatorial position code.
extern const int32_t combTable[6][30];

}  // namespace mervox
