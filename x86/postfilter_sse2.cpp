// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include <cstring>

#include "decoder/postfilter_kernels.h"

namespace mervox {

namespace {

// Two floats at p, as two doubles.
inline __m128d Load2(const float *p) {
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))));
}

// Two copies to a vector, eight vectors a direction: lane j of c<h> is copy
// 2h + j. The copies are read from zero-padded local copies. Products of
// floats are exact in double. The subframe's energy rides along with the
// backward pass, which runs even without copies.
void LagSumsSse2(const float *e, const LagCopies &copies, double c[2][kPostfilterLags],
                 double en[2][kPostfilterLags], double *e0) {
  alignas(16) float q[2][60 + kPostfilterLags] = {};
  for (int d = 0; d < 2; d++)
    if (copies.count[d] > 0) std::memcpy(q[d], copies.p[d], sizeof(float) * static_cast<size_t>(copies.count[d] + 59));
  // One direction at a time: eight chains fill the sixteen registers.
  double self = 0.0;
  for (int d = 0; d < 2; d++) {
    if (d == 1 && copies.count[d] == 0) continue;
    __m128d c0 = _mm_setzero_pd(), c1 = c0, c2 = c0, c3 = c0, e0v = c0, e1v = c0, e2v = c0, e3v = c0;
    const float *qd = q[d];
    for (int n = 0; n < 60; n++) {
      const __m128d x = _mm_set1_pd((double)e[n]);
      const __m128d p0 = Load2(qd + n), p1 = Load2(qd + n + 2), p2 = Load2(qd + n + 4), p3 = Load2(qd + n + 6);
      c0 = _mm_add_pd(c0, _mm_mul_pd(x, p0));
      c1 = _mm_add_pd(c1, _mm_mul_pd(x, p1));
      c2 = _mm_add_pd(c2, _mm_mul_pd(x, p2));
      c3 = _mm_add_pd(c3, _mm_mul_pd(x, p3));
      e0v = _mm_add_pd(e0v, _mm_mul_pd(p0, p0));
      e1v = _mm_add_pd(e1v, _mm_mul_pd(p1, p1));
      e2v = _mm_add_pd(e2v, _mm_mul_pd(p2, p2));
      e3v = _mm_add_pd(e3v, _mm_mul_pd(p3, p3));
      if (d == 0) self += (double)e[n] * e[n];
    }
    alignas(16) double vc[8], ve[8];
    _mm_store_pd(vc, c0);
    _mm_store_pd(vc + 2, c1);
    _mm_store_pd(vc + 4, c2);
    _mm_store_pd(vc + 6, c3);
    _mm_store_pd(ve, e0v);
    _mm_store_pd(ve + 2, e1v);
    _mm_store_pd(ve + 4, e2v);
    _mm_store_pd(ve + 6, e3v);
    for (int j = 0; j < copies.count[d]; j++) {
      c[d][j] = vc[j];
      en[d][j] = ve[j];
    }
  }
  *e0 = self;
}

}  // namespace

const PostfilterKernels kPostfilterSse2 = {LagSumsSse2, ZerosPlain};

}  // namespace mervox
