// SPDX-License-Identifier: BSD-3-Clause
// Constant tables of the LPC analysis.
#pragma once

namespace mervox {

// Analysis window over 180 samples: 0.54 - 0.46 cos(2 pi n / 179), six decimals.
extern const float hammingWindow[180];
// Element 0: white-noise correction (1 + 1/1024) on r[0]; 1..10: lag window.
extern const float lagWindow[11];
// 0.994^i, i = 1..10: bandwidth expansion before the LSP root search.
extern const float bwExpand[10];

}  // namespace mervox
