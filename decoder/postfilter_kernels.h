// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the postfilter, one table entry per arithmetic path (dsp/cpu.h);
// every entry gives the bytes of the plain one.
#pragma once

#include "dsp/cpu.h"

namespace mervox {

// Lags a lag search scores at once: the seven within three of the decoded one.
constexpr int kPostfilterLags = 8;

struct PostfilterKernels {
  // The correlations and energies of a subframe with count copies of it
  // shifted by consecutive offsets (the pitch postfilter's lag search):
  //   e      in   60 samples
  //   p      in   p[0..count + 58]: copy j is p[j..j + 59]
  //   count  in   1..kPostfilterLags
  //   c      out  c[j] = sum e[n] p[n + j], n = 0..59
  //   en     out  en[j] = sum p[n + j]^2
  // Each sum runs in one double accumulator, n in order.
  void (*lagSums)(const float *e, const float *p, int count, double c[kPostfilterLags],
                  double en[kPostfilterLags]);
};

void LagSumsPlain(const float *e, const float *p, int count, double c[kPostfilterLags],
                  double en[kPostfilterLags]);

extern const PostfilterKernels kPostfilterPlain, kPostfilterSse2, kPostfilterAvx2, kPostfilterNeon;
extern const PostfilterKernels *const kPostfilterKernels[kSimdPathCount];

}  // namespace mervox
