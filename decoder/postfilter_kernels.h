// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the postfilter, one table entry per arithmetic path (dsp/cpu.h);
// every entry gives the bytes of the plain one.
#pragma once

#include "dsp/cpu.h"

namespace mervox {

// Lags a lag search scores at once: the seven within three of the decoded one.
constexpr int kPostfilterLags = 8;

// The copies a lag search scores: backward (one period earlier) and forward.
struct LagCopies {
  const float *p[2];  // p[d][0..count[d] + 58]: copy j of direction d is p[d][j..j + 59]
  int count[2];       // 0..kPostfilterLags (p[d] unread at 0)
};

struct PostfilterKernels {
  // The correlations and energies of a subframe with its shifted copies
  // (the pitch postfilter's lag search), and its own energy:
  //   e       in   60 samples
  //   copies  in   the copies
  //   c       out  c[d][j] = sum e[n] p[d][n + j], n = 0..59, j < count[d]
  //   en      out  en[d][j] = sum p[d][n + j]^2
  //   e0      out  sum e[n]^2
  // Each sum runs in one double accumulator, n in order.
  void (*lagSums)(const float *e, const LagCopies &copies, double c[2][kPostfilterLags],
                  double en[2][kPostfilterLags], double *e0);
  // The zeros of the formant postfilter's pole-zero filter (its outputs
  // independent of each other):
  //   num  in   the coefficients (float values, as doubles)
  //   x    in   x[-10..59]: the filter's input
  //   v    out  v[n] = ((-num9 x[n-10] - num7 x[n-8] - ... - num1 x[n-2])
  //                    + (-num8 x[n-9] - ... - num2 x[n-3])) - num0 x[n-1],
  //             n = 0..59, each parenthesis from 0 in the order written
  void (*zeros)(const double num[10], const double *x, double v[60]);
};

void LagSumsPlain(const float *e, const LagCopies &copies, double c[2][kPostfilterLags],
                  double en[2][kPostfilterLags], double *e0);
void ZerosPlain(const double num[10], const double *x, double v[60]);

extern const PostfilterKernels kPostfilterPlain, kPostfilterSse2, kPostfilterAvx2, kPostfilterNeon;
extern const PostfilterKernels *const kPostfilterKernels[kSimdPathCount];

}  // namespace mervox
