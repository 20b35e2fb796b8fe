// SPDX-License-Identifier: BSD-3-Clause
// The input high-pass filter, which removes the DC offset before analysis.
#pragma once

#include "dsp/frame.h"

namespace mervox {

// Filters the 240 new samples in place in speechHist[120..359] with
// y[n] = x[n] - x[n-1] + 127/128 y[n-1]; outputs below 1/32 in magnitude
// become exactly 0.
//   speechHist  in/out  240 new samples at 120..359; the previous output is speechHist[119]
//   hpfPrevIn   in/out  the last raw input sample
void ApplyHighPass(float speechHist[360], float *hpfPrevIn);

// ApplyHighPass of kBatchLanes streams at once, lane l on speechHist[l] and
// hpfPrevIn[l]; each stream comes out as ApplyHighPass leaves it.
void ApplyHighPassLanes(float *const speechHist[kBatchLanes], float hpfPrevIn[kBatchLanes]);

}  // namespace mervox
