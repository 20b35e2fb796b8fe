// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "weighting/hns_kernels.h"
#include "x86/sse2_kernels.h"

namespace mervox {

namespace {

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

}  // namespace

void HnsShapeSse2(float target[60], const float *x, float gain, int lag) {
  const __m128d g = _mm_set1_pd(gain);
  for (int n = 0; n < 60; n += 2) {
    const __m128d xn = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(x + n))));
    const __m128d xl = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(x + n - lag))));
    _mm_storel_pi((__m64 *)(target + n), _mm_cvtpd_ps(_mm_sub_pd(xn, _mm_mul_pd(g, xl))));
  }
}

const HnsKernels kHnsSse2 = {HnsSumsSse2, HnsShapeSse2};

}  // namespace mervox
