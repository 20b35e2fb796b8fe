// SPDX-License-Identifier: BSD-3-Clause
// LSP vector back to a synthesis filter.
#pragma once

namespace mervox {

// Converts one LSP vector to ten predictor coefficients, in place.
//   v  in/out  ten LSPs in, ten coefficients out
void LspToLpc(float v[10]);

}  // namespace mervox
