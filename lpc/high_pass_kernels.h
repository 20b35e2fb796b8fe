// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the input high-pass filter, one table entry per arithmetic path
// (dsp/cpu.h); every entry gives the bytes of the plain one.
#pragma once

#include "dsp/cpu.h"
#include "dsp/frame.h"

namespace mervox {

struct HighPassKernels {
  // The recurrence t = d[n] + 127/128 y[n-1], out[n] = (float)t, or 0 where
  // |t| < 1/32 (which then is y[n]).
  //   out  out  240 outputs
  //   d    in   the input differences x[n] - x[n-1]
  //   y1   in   the previous output
  void (*poles)(float *out, const double d[kFrameLen], float y1);
  // ApplyHighPass of kBatchLanes streams side by side, lane l stream l.
  //   s       in/out  s[l]: a speechHist (ApplyHighPass)
  //   prevIn  in/out  the streams' hpfPrevIn
  void (*lanes)(float *const s[kBatchLanes], float prevIn[kBatchLanes]);
};

void HighPassPolesPlain(float *out, const double d[kFrameLen], float y1);
void HighPassLanesPlain(float *const s[kBatchLanes], float prevIn[kBatchLanes]);

extern const HighPassKernels kHighPassPlain, kHighPassSse2, kHighPassAvx2, kHighPassNeon;
extern const HighPassKernels *const kHighPassKernels[kSimdPathCount];

}  // namespace mervox
