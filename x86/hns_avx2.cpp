// SPDX-License-Identifier: BSD-3-Clause
#include "weighting/hns_kernels.h"
#include "x86/avx2.h"
#include "x86/sse2_kernels.h"

namespace mervox {

namespace {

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

}  // namespace

const HnsKernels kHnsAvx2 = {HnsSumsAvx2, HnsShapeSse2};

}  // namespace mervox
