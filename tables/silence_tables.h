// SPDX-License-Identifier: BSD-3-Clause
// Constant tables of the voice activity detector and the comfort-noise coder.
#pragma once

#include <cstdint>

namespace mervox {

// Threshold factor, in Q12, by the normalisation shift of the noise level;
// interpolated between neighbouring entries within an octave.
extern const int32_t vadThrTable[11];
// SID gain levels: 2i up to 32, then steps of 4 up to 96, then steps of 8.
extern const float sidGainTable[64];

}  // namespace mervox
