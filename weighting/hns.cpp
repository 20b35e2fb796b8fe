// SPDX-License-Identifier: BSD-3-Clause
#include "weighting/hns.h"

#include "api/simd_portable.h"

namespace mervox {

namespace {

// The seven cross-correlations c[j] = sum_{n=0}^{59} x[n] x[n - first - j]
// and the two energies sum x[n - first]^2, sum x[n]^2: nine independent
// sums, each in its own order.
struct HnsSums {
  double corr[7];
  double delayedEnergy;
  double energy;
};

[[maybe_unused]] void HnsSumsPlain(HnsSums *r, const float *x, int first) {
  double acc = 0.0;
  for (int n = 0; n < 60; n++) acc += (double)x[n - first] * x[n - first];
  r->delayedEnergy = acc;
  acc = 0.0;
  for (int n = 0; n < 60; n++) acc += (double)x[n] * x[n];
  r->energy = acc;
  for (int j = 0; j < 7; j++) {
    acc = 0.0;
    for (int n = 0; n < 60; n++) acc += (double)x[n] * x[n - first - j];
    r->corr[j] = acc;
  }
}

#if MERVOX_SSE2 || MERVOX_HAVE_AVX2
// x[-first-6..59] in double: xd[k + 152] = x[k].
struct HnsOperands {
  alignas(32) double xd[216];
};

void LoadHns(HnsOperands *o, const float *x, int first) {
  for (int k = -first - 6; k < 60; k++) o->xd[152 + k] = x[k];
}
#endif

#if MERVOX_SSE2
// Lags (first + 2b, first + 2b + 1) per vector, the last pair (first + 5,
// first + 6) overlapping the one before; the two energies in one more.
void HnsSumsSse2(HnsSums *r, const float *x, int first) {
  HnsOperands o;
  LoadHns(&o, x, first);
  const double *xd = o.xd + 152;
  __m128d c0 = _mm_setzero_pd(), c1 = _mm_setzero_pd(), c2 = _mm_setzero_pd(), c3 = _mm_setzero_pd();
  __m128d e = _mm_setzero_pd();
  for (int n = 0; n < 60; n++) {
    const __m128d xn = _mm_set1_pd(xd[n]);
    // loadu(xd + n - t - 1) holds (x[n - t - 1], x[n - t]): lags t + 1, t.
    c0 = _mm_add_pd(c0, _mm_mul_pd(xn, _mm_loadu_pd(xd + n - first - 1)));
    c1 = _mm_add_pd(c1, _mm_mul_pd(xn, _mm_loadu_pd(xd + n - first - 3)));
    c2 = _mm_add_pd(c2, _mm_mul_pd(xn, _mm_loadu_pd(xd + n - first - 5)));
    c3 = _mm_add_pd(c3, _mm_mul_pd(xn, _mm_loadu_pd(xd + n - first - 6)));
    const __m128d v = _mm_set_pd(xd[n], xd[n - first]);
    e = _mm_add_pd(e, _mm_mul_pd(v, v));
  }
  alignas(16) double t[10];
  _mm_store_pd(t, c0);
  _mm_store_pd(t + 2, c1);
  _mm_store_pd(t + 4, c2);
  _mm_store_pd(t + 6, c3);
  _mm_store_pd(t + 8, e);
  r->corr[0] = t[1];
  r->corr[1] = t[0];
  r->corr[2] = t[3];
  r->corr[3] = t[2];
  r->corr[4] = t[5];
  r->corr[5] = t[4];
  r->corr[6] = t[6];
  r->delayedEnergy = t[8];
  r->energy = t[9];
}
#endif

#if MERVOX_HAVE_AVX2
// Lags first..first + 3 and first + 3..first + 6 (lane order reversed by
// the ascending load), the two energies in a third vector.
MERVOX_TARGET_AVX2 void HnsSumsAvx2(HnsSums *r, const float *x, int first) {
  HnsOperands o;
  LoadHns(&o, x, first);
  const double *xd = o.xd + 152;
  __m256d a = _mm256_setzero_pd(), b = _mm256_setzero_pd();
  __m128d e = _mm_setzero_pd();
  for (int n = 0; n < 60; n++) {
    const __m256d xn = _mm256_broadcast_sd(xd + n);
    a = _mm256_fmadd_pd(xn, _mm256_loadu_pd(xd + n - first - 3), a);
    b = _mm256_fmadd_pd(xn, _mm256_loadu_pd(xd + n - first - 6), b);
    const __m128d v = _mm_set_pd(xd[n], xd[n - first]);
    e = _mm_fmadd_pd(v, v, e);
  }
  alignas(32) double t[10];
  _mm256_store_pd(t, a);
  _mm256_store_pd(t + 4, b);
  _mm_store_pd(t + 8, e);
  for (int j = 0; j < 4; j++) r->corr[j] = t[3 - j];
  for (int j = 4; j < 7; j++) r->corr[j] = t[4 + 6 - j];
  r->delayedEnergy = t[8];
  r->energy = t[9];
}
#endif

}  // namespace

HnsParams FindHnsParams(const float *x, int32_t olpLag) {
  const int first = olpLag - 3;
  HnsSums sums;
#if MERVOX_HAVE_AVX2
  if (ActiveSimdPath() == kSimdAvx2) {
    HnsSumsAvx2(&sums, x, first);
  } else
#endif
  {
#if MERVOX_SSE2
    HnsSumsSse2(&sums, x, first);
#else
    HnsSumsPlain(&sums, x, first);
#endif
  }

  // Energy of the delayed segment x[-tau..59-tau], updated lag by lag.
  float energy = (float)sums.delayedEnergy;

  int32_t bestLag = -1;
  float bestCorr = 0.0f, bestEnergy = 1.0f;
  for (int tau = first; tau <= olpLag + 3; tau++) {
    if (tau > first) {
      const float in = x[-tau], out = x[60 - tau];
      energy = (float)((double)energy + (double)in * in - (double)out * out);
    }
    const float corr = (float)sums.corr[tau - first];
    // Larger C^2/E wins, compared cross-multiplied; ties keep the earlier lag.
    if (corr > 0.0f &&
        (double)corr * corr * bestEnergy > (double)bestCorr * bestCorr * energy) {
      bestLag = tau;
      bestCorr = corr;
      bestEnergy = energy;
    }
  }

  HnsParams hns;
  hns.lag = olpLag;
  hns.gain = 0.0f;
  if (bestLag < 0) return hns;

  hns.lag = bestLag;
  const float ex = (float)sums.energy;
  if ((double)bestCorr * bestCorr > 0.375 * ex * bestEnergy) {
    hns.gain = bestCorr <= bestEnergy ? (float)(0.3125 * bestCorr / bestEnergy) : 0.3125f;
  }
  return hns;
}

void ApplyHns(float target[60], const float *x, const HnsParams &hns) {
  if (hns.gain == 0.0f) {
    for (int n = 0; n < 60; n++) target[n] = x[n];
    return;
  }
  int n = 0;
#if MERVOX_SSE2
  const __m128d g = _mm_set1_pd(hns.gain);
  for (; n < 60; n += 2) {
    const __m128d xn = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(x + n))));
    const __m128d xl = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(x + n - hns.lag))));
    _mm_storel_pi((__m64 *)(target + n), _mm_cvtpd_ps(_mm_sub_pd(xn, _mm_mul_pd(g, xl))));
  }
#endif
  for (; n < 60; n++) target[n] = (float)(x[n] - (double)hns.gain * x[n - hns.lag]);
}

}  // namespace mervox
