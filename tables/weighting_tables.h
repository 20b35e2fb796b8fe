// SPDX-License-Identifier: BSD-3-Clause
// Bandwidth factors of the formant weighting filter A(z/0.9) / A(z/0.5).
#pragma once

namespace mervox {

extern const float weightZeroFactor[10];  // 0.9^i, i = 1..10
extern const float weightPoleFactor[10];  // 0.5^i, i = 1..10

}  // namespace mervox
