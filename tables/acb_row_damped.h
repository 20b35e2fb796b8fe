// SPDX-License-Identifier: BSD-3-Clause
// Damping of each adaptive-codebook gain row as a pitch predictor: 1 where
// the row's five taps b_0..b_4 (the decoder's Q14 gains) give
// max over w of |b_0 + b_1 e^-iw + ... + b_4 e^-4iw| <= 0.9, so that a pitch
// loop using only such rows shrinks any frequency by a tenth per lag at
// least; 0 otherwise. Indexed like acbGainTable85 and acbGainTable170; the
// tables are ordered so that the flagged rows come first (0..35, 0..64).
// acbRowPeriodic85/170 flag the same way at the looser bound 0.945 (rows
// 0..40, 0..75), for the tone guard's periodic tier only.
#pragma once

#include <cstdint>

namespace mervox {

extern const uint8_t acbRowDamped85[85];
extern const uint8_t acbRowDamped170[170];
extern const uint8_t acbRowPeriodic85[85];
extern const uint8_t acbRowPeriodic170[170];

}  // namespace mervox
