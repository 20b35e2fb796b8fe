// SPDX-License-Identifier: BSD-3-Clause
#include <cstring>

#include "decoder/postfilter_kernels.h"
#include "x86/avx2.h"

namespace mervox {

namespace {

// Four copies to a vector, eight vectors: lane j of c[d][h] is copy 4h + j
// of direction d, all sixteen correlations and energies side by side. The
// copies are read from zero-padded local copies, so that lanes past a
// count read nothing outside them. Every product is of two floats, exact
// in double: the fused multiply-add rounds like the plain multiply and add.
MERVOX_TARGET_AVX2 void LagSumsAvx2(const float *e, const LagCopies &copies, double c[2][kPostfilterLags],
                                    double en[2][kPostfilterLags], double *e0) {
  alignas(32) float q[2][60 + kPostfilterLags] = {};
  for (int d = 0; d < 2; d++)
    if (copies.count[d] > 0) std::memcpy(q[d], copies.p[d], sizeof(float) * static_cast<size_t>(copies.count[d] + 59));
  __m256d c00 = _mm256_setzero_pd(), c01 = c00, c10 = c00, c11 = c00;
  __m256d e00 = c00, e01 = c00, e10 = c00, e11 = c00;
  double self = 0.0;
  for (int n = 0; n < 60; n++) {
    const __m256d x = _mm256_set1_pd((double)e[n]);
    const __m256d p00 = _mm256_cvtps_pd(_mm_loadu_ps(q[0] + n)), p01 = _mm256_cvtps_pd(_mm_loadu_ps(q[0] + n + 4));
    const __m256d p10 = _mm256_cvtps_pd(_mm_loadu_ps(q[1] + n)), p11 = _mm256_cvtps_pd(_mm_loadu_ps(q[1] + n + 4));
    c00 = _mm256_fmadd_pd(x, p00, c00);
    c01 = _mm256_fmadd_pd(x, p01, c01);
    c10 = _mm256_fmadd_pd(x, p10, c10);
    c11 = _mm256_fmadd_pd(x, p11, c11);
    e00 = _mm256_fmadd_pd(p00, p00, e00);
    e01 = _mm256_fmadd_pd(p01, p01, e01);
    e10 = _mm256_fmadd_pd(p10, p10, e10);
    e11 = _mm256_fmadd_pd(p11, p11, e11);
    self += (double)e[n] * e[n];
  }
  const __m256d cv[2][2] = {{c00, c01}, {c10, c11}}, ev[2][2] = {{e00, e01}, {e10, e11}};
  for (int d = 0; d < 2; d++) {
    alignas(32) double vc[8], ve[8];
    _mm256_store_pd(vc, cv[d][0]);
    _mm256_store_pd(vc + 4, cv[d][1]);
    _mm256_store_pd(ve, ev[d][0]);
    _mm256_store_pd(ve + 4, ev[d][1]);
    for (int j = 0; j < copies.count[d]; j++) {
      c[d][j] = vc[j];
      en[d][j] = ve[j];
    }
  }
  *e0 = self;
}

// Four outputs to a vector, each lane's sums as ZerosPlain's (products of
// doubles: no fused multiply-add).
MERVOX_TARGET_AVX2 void ZerosAvx2(const double num[10], const double *x, double v[60]) {
  __m256d c[10];
  for (int k = 0; k < 10; k++) c[k] = _mm256_set1_pd(num[k]);
  for (int n = 0; n < 60; n += 4) {
    const double *xk = x + n - 1;
    __m256d fo = _mm256_setzero_pd(), fe = _mm256_setzero_pd();
#pragma GCC unroll 5
    for (int k = 9; k >= 1; k -= 2) fo = _mm256_sub_pd(fo, _mm256_mul_pd(c[k], _mm256_loadu_pd(xk - k)));
#pragma GCC unroll 4
    for (int k = 8; k >= 2; k -= 2) fe = _mm256_sub_pd(fe, _mm256_mul_pd(c[k], _mm256_loadu_pd(xk - k)));
    _mm256_storeu_pd(v + n, _mm256_sub_pd(_mm256_add_pd(fo, fe), _mm256_mul_pd(c[0], _mm256_loadu_pd(xk))));
  }
}

}  // namespace

const PostfilterKernels kPostfilterAvx2 = {LagSumsAvx2, ZerosAvx2};

}  // namespace mervox
