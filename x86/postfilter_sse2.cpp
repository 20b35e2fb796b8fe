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

// Two copies to a vector, sixteen vectors: lane j of c[d][h] is copy
// 2h + j of direction d. The copies are read from zero-padded local copies.
// Products of floats are exact in double.
void LagSumsSse2(const float *e, const LagCopies &copies, double c[2][kPostfilterLags],
                 double en[2][kPostfilterLags], double *e0) {
  alignas(16) float q[2][60 + kPostfilterLags] = {};
  for (int d = 0; d < 2; d++)
    if (copies.count[d] > 0) std::memcpy(q[d], copies.p[d], sizeof(float) * static_cast<size_t>(copies.count[d] + 59));
  __m128d cv[2][4], ev[2][4];
  for (int d = 0; d < 2; d++)
    for (int h = 0; h < 4; h++) cv[d][h] = ev[d][h] = _mm_setzero_pd();
  double self = 0.0;
  for (int n = 0; n < 60; n++) {
    const __m128d x = _mm_set1_pd((double)e[n]);
    for (int d = 0; d < 2; d++)
      for (int h = 0; h < 4; h++) {
        const __m128d p = Load2(q[d] + n + 2 * h);
        cv[d][h] = _mm_add_pd(cv[d][h], _mm_mul_pd(x, p));
        ev[d][h] = _mm_add_pd(ev[d][h], _mm_mul_pd(p, p));
      }
    self += (double)e[n] * e[n];
  }
  for (int d = 0; d < 2; d++) {
    alignas(16) double vc[8], ve[8];
    for (int h = 0; h < 4; h++) {
      _mm_store_pd(vc + 2 * h, cv[d][h]);
      _mm_store_pd(ve + 2 * h, ev[d][h]);
    }
    for (int j = 0; j < copies.count[d]; j++) {
      c[d][j] = vc[j];
      en[d][j] = ve[j];
    }
  }
  *e0 = self;
}

}  // namespace

const PostfilterKernels kPostfilterSse2 = {LagSumsSse2};

}  // namespace mervox
