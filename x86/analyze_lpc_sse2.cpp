// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "lpc/analyze_lpc_kernels.h"
#include "tables/lpc_tables.h"

namespace mervox {

namespace {

constexpr int kWinLen = kLpcWindowLen;

// Lanes (2i, 2i + 1) of vector i are lags 2i, 2i + 1 (lag 0 is the energy,
// 11 is not used); two windows side by side, so that twelve chains are in
// flight. Every lane runs over n in the original order; lags 1..10 round
// their running total to single precision after n = 59 and 119 (the energy
// does not), and lag i stops at its own end 180 - i.
void WindowPairSse2(float r[2][11], const float *s) {
  alignas(16) double y[2][kWinLen + 12];
  for (int k = 0; k < 2; k++) {
    const float *sk = s + 60 * k;
    for (int n = 0; n < kWinLen; n++) y[k][n] = (float)((double)hammingWindow[n] * sk[n]);
    for (int n = kWinLen; n < kWinLen + 12; n++) y[k][n] = 0.0;
  }
  __m128d a[2][6];
  for (int k = 0; k < 2; k++)
    for (int i = 0; i < 6; i++) a[k][i] = _mm_setzero_pd();
  const __m128d energyLane = _mm_castsi128_pd(_mm_set_epi64x(0, -1));
  int n = 0;
  for (int end = 60; end <= kWinLen - 10; end += 60) {
    if (end == kWinLen) end = kWinLen - 10;
    for (; n < end; n++) {
#pragma GCC unroll 2
      for (int k = 0; k < 2; k++) {
        const __m128d b = _mm_set1_pd(y[k][n]);
#pragma GCC unroll 6
        for (int i = 0; i < 6; i++) a[k][i] = _mm_add_pd(a[k][i], _mm_mul_pd(b, _mm_loadu_pd(y[k] + n + 2 * i)));
      }
    }
    if (end < 120 + 1) {  // after n = 59 and 119 the running totals are kept in single precision
      for (int k = 0; k < 2; k++) {
        const __m128d r0 = _mm_cvtps_pd(_mm_cvtpd_ps(a[k][0]));
        a[k][0] = _mm_or_pd(_mm_and_pd(energyLane, a[k][0]), _mm_andnot_pd(energyLane, r0));
        for (int i = 1; i < 6; i++) a[k][i] = _mm_cvtps_pd(_mm_cvtpd_ps(a[k][i]));
      }
    }
    if (end == kWinLen - 10) break;
  }
  // n = 170..179: lag i still takes the term while n < 180 - i.
  for (; n < kWinLen; n++) {
    const __m128d lim = _mm_set1_pd((double)(kWinLen - n));
    for (int k = 0; k < 2; k++) {
      const __m128d b = _mm_set1_pd(y[k][n]);
      for (int i = 0; i < 6; i++) {
        const __m128d m = _mm_cmplt_pd(_mm_set_pd(2 * i + 1, 2 * i), lim);
        const __m128d t = _mm_add_pd(a[k][i], _mm_mul_pd(b, _mm_loadu_pd(y[k] + n + 2 * i)));
        a[k][i] = _mm_or_pd(_mm_and_pd(m, t), _mm_andnot_pd(m, a[k][i]));
      }
    }
  }
  for (int k = 0; k < 2; k++) {
    alignas(16) double t[12];
    for (int i = 0; i < 6; i++) _mm_store_pd(t + 2 * i, a[k][i]);
    const double energy = t[0];
    // Silent window: a flat spectrum, so the predictor comes out all zero.
    if (energy * (double)lagWindow[0] < 0.0625) {
      r[k][0] = 1.0f;
      for (int i = 1; i <= 10; i++) r[k][i] = 0.0f;
      continue;
    }
    r[k][0] = (float)(energy * (double)lagWindow[0]);
    for (int i = 1; i <= 10; i++) r[k][i] = (float)((double)(float)t[i] * lagWindow[i]);
  }
}

void WindowAutocorr4Sse2(float r[4][11], const float *s) {
  WindowPairSse2(r, s);
  WindowPairSse2(r + 2, s + 120);
}

}  // namespace

const AnalyzeLpcKernels kAnalyzeLpcSse2 = {WindowAutocorr4Sse2};

}  // namespace mervox
