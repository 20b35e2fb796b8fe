// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "lpc/solve_durbin_kernels.h"

namespace mervox {

namespace {

// Rounds each lane to single precision, staying in double.
inline __m128d RoundToFloat(__m128d x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }

inline __m128d Select(__m128d mask, __m128d yes, __m128d no) {
  return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

// Two recursions side by side, lane k being window w0 + k, as on the AVX2
// path: a lane that stops keeps its values while the other goes on, and
// every product is of two floats (exact), so each lane rounds as the scalar
// code does.
void SolveDurbin2Sse2(float a[4][10], const float r[4][11], float refl2[4], int w0) {
  __m128d rv[11];
  for (int j = 0; j < 11; j++) rv[j] = _mm_set_pd(r[w0 + 1][j], r[w0][j]);
  __m128d av[10];
  for (int j = 0; j < 10; j++) av[j] = _mm_setzero_pd();
  __m128d err = rv[0], k1 = _mm_setzero_pd();
  __m128d alive = _mm_castsi128_pd(_mm_set1_epi32(-1));
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffll));
  const __m128d one = _mm_set1_pd(1.0);
  for (int i = 0; i < 10; i++) {
    __m128d sum = rv[i + 1];
    for (int j = 0; j < i; j++) sum = _mm_sub_pd(sum, _mm_mul_pd(av[j], rv[i - j]));
    const __m128d acc = RoundToFloat(sum);
    // Stops where |acc| >= err (not where acc is NaN, as in the scalar code).
    alive = _mm_and_pd(alive, _mm_cmpnge_pd(_mm_and_pd(acc, absMask), err));
    if (_mm_movemask_pd(alive) == 0) break;
    // Stopped lanes divide by 1, so that they raise no exception.
    const __m128d k = RoundToFloat(_mm_div_pd(acc, Select(alive, err, one)));
    if (i == 1) k1 = Select(alive, k, k1);
    err = Select(alive, RoundToFloat(_mm_sub_pd(err, _mm_mul_pd(k, acc))), err);
    __m128d old[10];
    for (int j = 0; j < i; j++) old[j] = av[j];
    for (int j = 0; j < i; j++)
      av[j] = Select(alive, RoundToFloat(_mm_sub_pd(old[j], _mm_mul_pd(k, old[i - 1 - j]))), old[j]);
    av[i] = Select(alive, k, av[i]);
  }
  alignas(16) double v[2];
  for (int j = 0; j < 10; j++) {
    _mm_store_pd(v, av[j]);
    a[w0][j] = (float)v[0];
    a[w0 + 1][j] = (float)v[1];
  }
  _mm_store_pd(v, k1);
  refl2[w0] = (float)v[0];
  refl2[w0 + 1] = (float)v[1];
}

void SolveDurbin4Sse2(float a[4][10], const float r[4][11], float refl2[4]) {
  SolveDurbin2Sse2(a, r, refl2, 0);
  SolveDurbin2Sse2(a, r, refl2, 2);
}

}  // namespace

const SolveDurbinKernels kSolveDurbinSse2 = {SolveDurbin4Sse2};

}  // namespace mervox
