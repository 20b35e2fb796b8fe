// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include <cstring>

#include "decoder/postfilter_kernels.h"

namespace mervox {

namespace {

// Two floats at p, as two doubles.
inline __m128d Load2(const float *p) { return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)))); }

// Two lags to a vector, four vectors each for the correlations and the
// energies: eight chains side by side. The copies are read from a
// zero-padded local copy of p. Products of floats are exact in double.
void LagSumsSse2(const float *e, const float *p, int count, double c[kPostfilterLags],
                 double en[kPostfilterLags]) {
  alignas(16) float q[60 + kPostfilterLags] = {};
  std::memcpy(q, p, sizeof(float) * static_cast<size_t>(count + 59));
  __m128d c0 = _mm_setzero_pd(), c1 = c0, c2 = c0, c3 = c0, e0 = c0, e1 = c0, e2 = c0, e3 = c0;
  for (int n = 0; n < 60; n++) {
    const __m128d x = _mm_set1_pd((double)e[n]);
    const __m128d p0 = Load2(q + n), p1 = Load2(q + n + 2), p2 = Load2(q + n + 4), p3 = Load2(q + n + 6);
    c0 = _mm_add_pd(c0, _mm_mul_pd(x, p0));
    c1 = _mm_add_pd(c1, _mm_mul_pd(x, p1));
    c2 = _mm_add_pd(c2, _mm_mul_pd(x, p2));
    c3 = _mm_add_pd(c3, _mm_mul_pd(x, p3));
    e0 = _mm_add_pd(e0, _mm_mul_pd(p0, p0));
    e1 = _mm_add_pd(e1, _mm_mul_pd(p1, p1));
    e2 = _mm_add_pd(e2, _mm_mul_pd(p2, p2));
    e3 = _mm_add_pd(e3, _mm_mul_pd(p3, p3));
  }
  alignas(16) double vc[8], ve[8];
  _mm_store_pd(vc, c0);
  _mm_store_pd(vc + 2, c1);
  _mm_store_pd(vc + 4, c2);
  _mm_store_pd(vc + 6, c3);
  _mm_store_pd(ve, e0);
  _mm_store_pd(ve + 2, e1);
  _mm_store_pd(ve + 4, e2);
  _mm_store_pd(ve + 6, e3);
  for (int j = 0; j < count; j++) {
    c[j] = vc[j];
    en[j] = ve[j];
  }
}

}  // namespace

const PostfilterKernels kPostfilterSse2 = {LagSumsSse2};

}  // namespace mervox
