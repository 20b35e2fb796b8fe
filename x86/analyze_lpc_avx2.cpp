// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/analyze_lpc_kernels.h"
#include "tables/lpc_tables.h"
#include "x86/avx2.h"

namespace mervox {

namespace {

constexpr int kWinLen = kLpcWindowLen;

// The same sums, twelve of them side by side per window and the four windows
// interleaved, so that 12 chains are in flight: per window the lanes are
// lags 0..3, 4..7 and 8..11 (lag 0 is the energy, 11 is not used). Every lane
// runs over n in the original order; lags 1..10 round their running total to
// single precision after n = 59 and 119 (the energy does not), and lag i
// stops at its own end 180 - i.
MERVOX_TARGET_AVX2 void WindowAutocorr4Avx2(float r[4][11], const float *s) {
  alignas(32) double y[4][kWinLen + 12];
  for (int k = 0; k < 4; k++) {
    const float *sk = s + 60 * k;
    for (int n = 0; n < kWinLen; n += 4) {
      const __m256d p = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(hammingWindow + n)),
                                      _mm256_cvtps_pd(_mm_loadu_ps(sk + n)));
      _mm256_store_pd(y[k] + n, _mm256_cvtps_pd(_mm256_cvtpd_ps(p)));
    }
    for (int n = kWinLen; n < kWinLen + 12; n++) y[k][n] = 0.0;
  }
  // All indices below are constants once the loops over k are unrolled, so
  // the twelve accumulators stay in registers.
  __m256d a[4][3];
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) a[k][0] = a[k][1] = a[k][2] = _mm256_setzero_pd();
  const __m256d energyLane = _mm256_castsi256_pd(_mm256_set_epi64x(0, 0, 0, -1));
  int n = 0;
  for (int end = 60; end <= kWinLen - 10; end += 60) {
    if (end == kWinLen) end = kWinLen - 10;
    for (; n < end; n++) {
#pragma GCC unroll 4
      for (int k = 0; k < 4; k++) {
        const __m256d b = _mm256_broadcast_sd(y[k] + n);
        a[k][0] = _mm256_fmadd_pd(b, _mm256_loadu_pd(y[k] + n), a[k][0]);
        a[k][1] = _mm256_fmadd_pd(b, _mm256_loadu_pd(y[k] + n + 4), a[k][1]);
        a[k][2] = _mm256_fmadd_pd(b, _mm256_loadu_pd(y[k] + n + 8), a[k][2]);
      }
    }
    if (end < 120 + 1) {  // after n = 59 and 119 the running totals are kept in single precision
#pragma GCC unroll 4
      for (int k = 0; k < 4; k++) {
        a[k][0] = _mm256_blendv_pd(_mm256_cvtps_pd(_mm256_cvtpd_ps(a[k][0])), a[k][0], energyLane);
        a[k][1] = _mm256_cvtps_pd(_mm256_cvtpd_ps(a[k][1]));
        a[k][2] = _mm256_cvtps_pd(_mm256_cvtpd_ps(a[k][2]));
      }
    }
    if (end == kWinLen - 10) break;
  }
  // n = 170..179: lag i still takes the term while n < 180 - i.
  const __m256d i0 = _mm256_set_pd(3, 2, 1, 0), i1 = _mm256_set_pd(7, 6, 5, 4), i2 = _mm256_set_pd(11, 10, 9, 8);
  for (; n < kWinLen; n++) {
    const __m256d lim = _mm256_set1_pd((double)(kWinLen - n));
    const __m256d m0 = _mm256_cmp_pd(i0, lim, _CMP_LT_OQ), m1 = _mm256_cmp_pd(i1, lim, _CMP_LT_OQ);
    const __m256d m2 = _mm256_cmp_pd(i2, lim, _CMP_LT_OQ);
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
      const __m256d b = _mm256_broadcast_sd(y[k] + n);
      a[k][0] = _mm256_blendv_pd(a[k][0], _mm256_fmadd_pd(b, _mm256_loadu_pd(y[k] + n), a[k][0]), m0);
      a[k][1] = _mm256_blendv_pd(a[k][1], _mm256_fmadd_pd(b, _mm256_loadu_pd(y[k] + n + 4), a[k][1]), m1);
      a[k][2] = _mm256_blendv_pd(a[k][2], _mm256_fmadd_pd(b, _mm256_loadu_pd(y[k] + n + 8), a[k][2]), m2);
    }
  }
  alignas(32) double t[4][12];
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    _mm256_store_pd(t[k], a[k][0]);
    _mm256_store_pd(t[k] + 4, a[k][1]);
    _mm256_store_pd(t[k] + 8, a[k][2]);
  }
  for (int k = 0; k < 4; k++) {
    const double energy = t[k][0];
    // Silent window: a flat spectrum, so the predictor comes out all zero.
    if (energy * (double)lagWindow[0] < 0.0625) {
      r[k][0] = 1.0f;
      for (int i = 1; i <= 10; i++) r[k][i] = 0.0f;
      continue;
    }
    r[k][0] = (float)(energy * (double)lagWindow[0]);
    for (int i = 1; i <= 10; i++) r[k][i] = (float)((double)(float)t[k][i] * lagWindow[i]);
  }
}

}  // namespace

const AnalyzeLpcKernels kAnalyzeLpcAvx2 = {WindowAutocorr4Avx2};

}  // namespace mervox
