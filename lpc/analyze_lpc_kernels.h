// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the LPC analysis, one table entry per arithmetic path
// (dsp/cpu.h); every entry gives the bytes of the plain one.
#pragma once

#include "dsp/cpu.h"

namespace mervox {

constexpr int kLpcWindowLen = 180;  // samples per analysis window

struct AnalyzeLpcKernels {
  // Windowed, lag-windowed autocorrelations of the frame's four windows.
  //   r  out  r[k][0..10] of window k (r[k][0] = 1, the rest 0, for a silent window)
  //   s  in   speech; window k is s[60k .. 60k + 179]
  void (*windowAutocorr4)(float r[4][11], const float *s);
};

void WindowAutocorr4Plain(float r[4][11], const float *s);

extern const AnalyzeLpcKernels kAnalyzeLpcPlain, kAnalyzeLpcSse2, kAnalyzeLpcAvx2, kAnalyzeLpcNeon;
extern const AnalyzeLpcKernels *const kAnalyzeLpcKernels[kSimdPathCount];

}  // namespace mervox
