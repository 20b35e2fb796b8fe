// SPDX-License-Identifier: BSD-3-Clause
#include "weighting/weight_filter.h"

#include "api/simd_portable.h"
#include "tables/weighting_tables.h"

namespace mervox {

void CalcWeightCoefs(WeightCoefs wc[4], const float lpc[4][10]) {
  for (int k = 0; k < 4; k++) {
    for (int i = 0; i < 10; i++) {
      wc[k].zeroCoef[i] = weightZeroFactor[i] * lpc[k][i];
      wc[k].poleCoef[i] = weightPoleFactor[i] * lpc[k][i];
    }
  }
}

namespace {

// One accumulator for numerator and denominator, y[n] rounded once. The
// numerator terms come first and read only the input, so they form a prefix
// of every output's sum that needs no earlier output: the prefixes of all
// 240 outputs are summed side by side (each on its own, in its order), and
// only the ten pole terms remain in the recurrence.
struct WeightWork {
  alignas(32) double x[256];  // speech[n] at x[10 + n], n = -10..239
  alignas(32) double y[256];  // weighted output at y[10 + n]
  alignas(32) double pre[240];
};

void LoadWork(WeightWork *w, const float *wsp, const float *speech) {
  for (int n = -10; n < 240; n++) w->x[10 + n] = speech[n];
  for (int n = -10; n < 0; n++) w->y[10 + n] = wsp[n];
}

[[maybe_unused]] void PrefixesPlain(WeightWork *w, const WeightCoefs wc[4]) {
  for (int n = 0; n < 240; n++) {
    const WeightCoefs &c = wc[n / 60];
    double acc = w->x[10 + n];
    for (int i = 1; i <= 10; i++) acc -= (double)c.zeroCoef[i - 1] * w->x[10 + n - i];
    w->pre[n] = acc;
  }
}

#if MERVOX_SSE2
void PrefixesSse2(WeightWork *w, const WeightCoefs wc[4]) {
  for (int n = 0; n < 240; n += 2) {
    const WeightCoefs &c = wc[n / 60];
    __m128d acc = _mm_load_pd(&w->x[10 + n]);
    for (int i = 1; i <= 10; i++)
      acc = _mm_sub_pd(acc, _mm_mul_pd(_mm_set1_pd(c.zeroCoef[i - 1]), _mm_loadu_pd(&w->x[10 + n - i])));
    _mm_store_pd(&w->pre[n], acc);
  }
}
#endif

void PolesScalar(float *wsp, WeightWork *w, const WeightCoefs wc[4]) {
  // The newest output stays in a register: it heads every sum.
  double ylast = w->y[9];
  for (int k = 0; k < 4; k++) {
    double p[10];
    for (int i = 0; i < 10; i++) p[i] = wc[k].poleCoef[i];
    for (int n = 60 * k; n < 60 * k + 60; n++) {
      double acc = w->pre[n] + p[0] * ylast;
      const double *y = &w->y[10 + n];
      for (int i = 2; i <= 10; i++) acc += p[i - 1] * y[-i];
      const float v = (float)acc;
      wsp[n] = v;
      ylast = v;
      w->y[10 + n] = v;
    }
  }
}

#if MERVOX_HAVE_AVX2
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
#endif

}  // namespace

void WeightSpeech(float *wsp, const float *speech, const WeightCoefs wc[4]) {
  WeightWork w;
  LoadWork(&w, wsp, speech);
#if MERVOX_HAVE_AVX2
  if (ActiveSimdPath() == kSimdAvx2) {
    PrefixesAvx2(&w, wc);
    PolesAvx2(wsp, &w, wc);
    return;
  }
#endif
#if MERVOX_SSE2
  PrefixesSse2(&w, wc);
#else
  PrefixesPlain(&w, wc);
#endif
  PolesScalar(wsp, &w, wc);
}

}  // namespace mervox
