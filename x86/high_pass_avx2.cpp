// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/high_pass_kernels.h"
#include "x86/avx2.h"

namespace mervox {

namespace {

// The recurrence with the product fused into the add: the coefficient has 7
// significant bits and y a float's 24, so the product is exact and the fused
// rounding is the same; the serial path is one operation shorter.
MERVOX_TARGET_AVX2 void HighPassPolesAvx2(float *out, const double d[kFrameLen], float y1) {
  const __m128d c = _mm_set_sd(0.9921875), absMask = _mm_castsi128_pd(_mm_set_epi64x(0, 0x7fffffffffffffffll));
  const __m128d zone = _mm_set_sd(0.03125);
  __m128d yd = _mm_set_sd(y1);
  for (int n = 0; n < kFrameLen; n++) {
    const __m128d t = _mm_fmadd_sd(c, yd, _mm_load_sd(&d[n]));
    const __m128d dead = _mm_cmplt_sd(_mm_and_pd(t, absMask), zone);
    const __m128 y = _mm_cvtsd_ss(_mm_setzero_ps(), t);
    yd = _mm_andnot_pd(dead, _mm_cvtss_sd(_mm_setzero_pd(), y));
    out[n] = _mm_cvtss_f32(_mm_andnot_ps(_mm_castpd_ps(dead), y));
  }
}

// The streams of a batch in lanes, four to a vector: the same steps, with
// the differences formed on the way.
MERVOX_TARGET_AVX2 void HighPassLanesAvx2(float *const s[kBatchLanes], float prevIn[kBatchLanes]) {
  constexpr int V = kBatchLanes / 4;
  const __m256d c = _mm256_set1_pd(0.9921875), zone = _mm256_set1_pd(0.03125);
  const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffll));
  __m256d y[V], prev[V];
  for (int v = 0; v < V; v++) {
    const int l = 4 * v;
    y[v] = _mm256_set_pd(s[l + 3][119], s[l + 2][119], s[l + 1][119], s[l][119]);
    prev[v] = _mm256_set_pd(prevIn[l + 3], prevIn[l + 2], prevIn[l + 1], prevIn[l]);
  }
  for (int n = 120; n < 360; n++) {
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) {
      const int l = 4 * v;
      const __m256d x = _mm256_cvtps_pd(_mm_set_ps(s[l + 3][n], s[l + 2][n], s[l + 1][n], s[l][n]));
      const __m256d t = _mm256_fmadd_pd(c, y[v], _mm256_sub_pd(x, prev[v]));
      prev[v] = x;
      const __m256d dead = _mm256_cmp_pd(_mm256_and_pd(t, absMask), zone, _CMP_LT_OQ);
      const __m128 f = _mm256_cvtpd_ps(_mm256_andnot_pd(dead, t));
      y[v] = _mm256_cvtps_pd(f);
      alignas(16) float o[4];
      _mm_store_ps(o, f);
      for (int i = 0; i < 4; i++) s[l + i][n] = o[i];
    }
  }
  for (int l = 0; l < kBatchLanes; l++) prevIn[l] = (float)prev[l / 4][l % 4];
}

}  // namespace

const HighPassKernels kHighPassAvx2 = {HighPassPolesAvx2, HighPassLanesAvx2};

}  // namespace mervox
