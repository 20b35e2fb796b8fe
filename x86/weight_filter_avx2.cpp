// SPDX-License-Identifier: BSD-3-Clause
#include "weighting/weight_filter_kernels.h"
#include "x86/avx2.h"

namespace mervox {

namespace {

MERVOX_TARGET_AVX2 void PrefixesAvx2(WeightWork *w, const WeightCoefs wc[4]) {
  for (int n = 0; n < 240; n += 4) {
    const WeightCoefs &c = wc[n / 60];
    __m256d acc = _mm256_loadu_pd(&w->x[10 + n]);  // x[10 + n] is only 16-byte aligned
    for (int i = 1; i <= 10; i++)
      acc = _mm256_fnmadd_pd(_mm256_set1_pd(c.zeroCoef[i - 1]), _mm256_loadu_pd(&w->x[10 + n - i]), acc);
    _mm256_store_pd(&w->pre[n], acc);
  }
}

// The recurrence with separate products and adds: only the adds are on the
// serial path (exact products, so the same rounding). The newest output's
// term is one fused multiply-add: quicker there than a multiply and an add.
MERVOX_TARGET_AVX2 void PolesAvx2(float *wsp, WeightWork *w, const WeightCoefs wc[4]) {
  __m128d ylast = _mm_load_sd(&w->y[9]);
  for (int k = 0; k < 4; k++) {
    __m128d p[10];
    for (int i = 0; i < 10; i++) p[i] = _mm_set_sd(wc[k].poleCoef[i]);
    for (int n = 60 * k; n < 60 * k + 60; n++) {
      const double *y = &w->y[10 + n];
      __m128d acc = _mm_fmadd_sd(p[0], ylast, _mm_load_sd(&w->pre[n]));
#pragma GCC unroll 9
      for (int i = 2; i <= 10; i++) acc = _mm_add_sd(acc, _mm_mul_sd(p[i - 1], _mm_load_sd(y - i)));
      const __m128 v = _mm_cvtsd_ss(_mm_setzero_ps(), acc);
      _mm_store_ss(&wsp[n], v);
      ylast = _mm_cvtss_sd(acc, v);
      _mm_store_sd(&w->y[10 + n], ylast);
    }
  }
}

// The streams of a batch in lanes, four to a vector; only the adds of the
// pole terms are on the serial path (the products being exact, the same
// rounding as one fused step).
MERVOX_TARGET_AVX2 void WeightLanesAvx2(WeightLanes *w) {
  constexpr int V = kBatchLanes / 4;
  for (int n = 10; n < 70; n++) {
    __m256d acc[V];
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) {
      acc[v] = _mm256_load_pd(&w->x[n][4 * v]);
      for (int i = 1; i <= 10; i++)
        acc[v] = _mm256_fnmadd_pd(_mm256_load_pd(&w->z[i - 1][4 * v]), _mm256_load_pd(&w->x[n - i][4 * v]), acc[v]);
    }
#pragma GCC unroll 10
    for (int i = 1; i <= 10; i++)
#pragma GCC unroll 4
      for (int v = 0; v < V; v++)
        acc[v] = _mm256_add_pd(acc[v], _mm256_mul_pd(_mm256_load_pd(&w->p[i - 1][4 * v]), _mm256_load_pd(&w->y[n - i][4 * v])));
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) _mm256_store_pd(&w->y[n][4 * v], _mm256_cvtps_pd(_mm256_cvtpd_ps(acc[v])));
  }
}

}  // namespace

const WeightFilterKernels kWeightFilterAvx2 = {PrefixesAvx2, PolesAvx2, WeightLanesAvx2};

}  // namespace mervox
