// SPDX-License-Identifier: BSD-3-Clause
#include "arm/neon.h"
#include "lpc/analyze_lpc_kernels.h"
#include "tables/lpc_tables.h"

namespace mervox {

namespace {

constexpr int kWinLen = kLpcWindowLen;

// Lags (0, 1), (2, 3), ..., (10, 11) of one window in six vectors (lag 0 is
// the energy, 11 is not used), every lane over n in the original order. The
// windowed samples are padded with zeros, so a lag that has ended only adds
// +-0, which leaves its sum as it is; lags 1..10 round their running total to
// single precision after n = 59 and 119, the energy does not.
void WindowAutocorrNeon(float r[11], const float *s) {
  double y[kWinLen + 12];
  for (int n = 0; n < kWinLen; n += 2)
    vst1q_f64(y + n, RoundToFloat(vmulq_f64(LoadFloats2(hammingWindow + n), LoadFloats2(s + n))));
  for (int n = kWinLen; n < kWinLen + 12; n++) y[n] = 0.0;
  float64x2_t a[6];
  for (auto &v : a) v = vdupq_n_f64(0.0);
  for (int end = 60; end <= kWinLen; end += 60) {
    for (int n = end - 60; n < end; n++) {
      const double b = y[n];
#pragma GCC unroll 6
      for (int k = 0; k < 6; k++) a[k] = vfmaq_n_f64(a[k], vld1q_f64(y + n + 2 * k), b);
    }
    if (end < kWinLen) {
      a[0] = vcopyq_laneq_f64(RoundToFloat(a[0]), 0, a[0], 0);
#pragma GCC unroll 5
      for (int k = 1; k < 6; k++) a[k] = RoundToFloat(a[k]);
    }
  }
  double t[12];
  for (int k = 0; k < 6; k++) vst1q_f64(t + 2 * k, a[k]);
  // Silent window: a flat spectrum, so the predictor comes out all zero.
  if (t[0] * (double)lagWindow[0] < 0.0625) {
    r[0] = 1.0f;
    for (int i = 1; i <= 10; i++) r[i] = 0.0f;
    return;
  }
  r[0] = (float)(t[0] * (double)lagWindow[0]);
  for (int i = 1; i <= 10; i++) r[i] = (float)((double)(float)t[i] * lagWindow[i]);
}

void WindowAutocorr4Neon(float r[4][11], const float *s) {
  for (int k = 0; k < 4; k++) WindowAutocorrNeon(r[k], s + 60 * k);
}

}  // namespace

const AnalyzeLpcKernels kAnalyzeLpcNeon = {WindowAutocorr4Neon};

}  // namespace mervox
