// SPDX-License-Identifier: BSD-3-Clause
#include <cstring>

#include "decoder/postfilter_kernels.h"
#include "x86/avx2.h"

namespace mervox {

namespace {

// Four lags to a vector, two vectors: lane j of c0/c1 is copy j (0..3) or
// 4 + j. The copies are read from a zero-padded local copy of p, so that
// lanes past count read nothing outside it. Every product is of two
// floats, exact in double: the fused multiply-add rounds like the plain
// multiply and add.
MERVOX_TARGET_AVX2 void LagSumsAvx2(const float *e, const float *p, int count, double c[kPostfilterLags],
                                    double en[kPostfilterLags]) {
  alignas(32) float q[60 + kPostfilterLags] = {};
  std::memcpy(q, p, sizeof(float) * static_cast<size_t>(count + 59));
  __m256d c0 = _mm256_setzero_pd(), c1 = c0, e0 = c0, e1 = c0;
  for (int n = 0; n < 60; n++) {
    const __m256d x = _mm256_set1_pd((double)e[n]);
    const __m256d p0 = _mm256_cvtps_pd(_mm_loadu_ps(q + n)), p1 = _mm256_cvtps_pd(_mm_loadu_ps(q + n + 4));
    c0 = _mm256_fmadd_pd(x, p0, c0);
    c1 = _mm256_fmadd_pd(x, p1, c1);
    e0 = _mm256_fmadd_pd(p0, p0, e0);
    e1 = _mm256_fmadd_pd(p1, p1, e1);
  }
  alignas(32) double vc[8], ve[8];
  _mm256_store_pd(vc, c0);
  _mm256_store_pd(vc + 4, c1);
  _mm256_store_pd(ve, e0);
  _mm256_store_pd(ve + 4, e1);
  for (int j = 0; j < count; j++) {
    c[j] = vc[j];
    en[j] = ve[j];
  }
}

}  // namespace

const PostfilterKernels kPostfilterAvx2 = {LagSumsAvx2};

}  // namespace mervox
