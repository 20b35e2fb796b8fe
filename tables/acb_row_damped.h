// SPDX-License-Identifier: BSD-3-Clause
// Damping of the adaptive-codebook gain rows as pitch predictors. The tables
// are ordered so that the damped rows come first: acbDampedRows85/170 rows
// of acbGainTable85/170 (0..35, 0..64) have five taps b_0..b_4 (the
// decoder's Q14 gains) with
// max over w of |b_0 + b_1 e^-iw + ... + b_4 e^-4iw| <= 0.9, so that a pitch
// loop using only such rows shrinks any frequency by a tenth per lag at
// least; no later row does. acbPeriodicRows85/170 count the same way at the
// looser bound 0.945 (rows 0..40, 0..75), for the tone guard's periodic tier
// only.
#pragma once

#include <cstdint>

namespace mervox {

extern const int32_t acbDampedRows85;
extern const int32_t acbDampedRows170;
extern const int32_t acbPeriodicRows85;
extern const int32_t acbPeriodicRows170;

}  // namespace mervox
