// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/solve_durbin_kernels.h"
#include "x86/avx2.h"

namespace mervox {

namespace {

// Rounds each lane to single precision, staying in double.
MERVOX_TARGET_AVX2 inline __m256d RoundToFloat(__m256d x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }

// The four recursions side by side, lane k being window k; a lane that
// stops keeps its values (blended) while the others go on. The recursion is
// a chain of sums, roundings and a division per order, so four of them at
// once take about the time of one. Products are of two floats (exact), so
// each lane rounds as the scalar code does.
MERVOX_TARGET_AVX2 void SolveDurbin4Avx2(float a[4][10], const float r[4][11], float refl2[4]) {
  __m256d rv[11];
  for (int j = 0; j < 11; j++) rv[j] = _mm256_set_pd(r[3][j], r[2][j], r[1][j], r[0][j]);
  __m256d av[10];
  for (int j = 0; j < 10; j++) av[j] = _mm256_setzero_pd();
  __m256d err = rv[0], k1 = _mm256_setzero_pd();
  __m256d alive = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffll));
  const __m256d one = _mm256_set1_pd(1.0);
  for (int i = 0; i < 10; i++) {
    __m256d sum = rv[i + 1];
    for (int j = 0; j < i; j++) sum = _mm256_sub_pd(sum, _mm256_mul_pd(av[j], rv[i - j]));
    const __m256d acc = RoundToFloat(sum);
    // Stops where |acc| >= err (not where acc is NaN, as in the scalar code).
    alive = _mm256_and_pd(alive, _mm256_cmp_pd(_mm256_and_pd(acc, absMask), err, _CMP_NGE_UQ));
    if (_mm256_movemask_pd(alive) == 0) break;
    // Stopped lanes divide by 1, so that they raise no exception.
    const __m256d k = RoundToFloat(_mm256_div_pd(acc, _mm256_blendv_pd(one, err, alive)));
    if (i == 1) k1 = _mm256_blendv_pd(k1, k, alive);
    err = _mm256_blendv_pd(err, RoundToFloat(_mm256_sub_pd(err, _mm256_mul_pd(k, acc))), alive);
    __m256d old[10];
    for (int j = 0; j < i; j++) old[j] = av[j];
    for (int j = 0; j < i; j++)
      av[j] = _mm256_blendv_pd(old[j], RoundToFloat(_mm256_sub_pd(old[j], _mm256_mul_pd(k, old[i - 1 - j]))), alive);
    av[i] = _mm256_blendv_pd(av[i], k, alive);
  }
  alignas(32) double v[4];
  for (int j = 0; j < 10; j++) {
    _mm256_store_pd(v, av[j]);
    for (int k = 0; k < 4; k++) a[k][j] = (float)v[k];
  }
  _mm256_store_pd(v, k1);
  for (int k = 0; k < 4; k++) refl2[k] = (float)v[k];
}
}  // namespace

const SolveDurbinKernels kSolveDurbinAvx2 = {SolveDurbin4Avx2};

}  // namespace mervox
