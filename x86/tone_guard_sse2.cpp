// SPDX-License-Identifier: BSD-3-Clause
#include "x86/tone_guard_x86.h"

namespace mervox {

namespace {

// Two sums to a vector; lane 0 of a load at d[8 + n - k - 1] is x[n-k-1],
// lane 1 is x[n-k]. Writing xk for x[n-k]:
//   s[0] (x1x1, x0x0)  s[1] (x3x3, x2x2)  s[2] (x1x2, x0x1)  s[3] (x3x4, x2x3)
//   s[4] (x1x3, x0x2)  s[5] (x1x4, x0x3)  s[6] (x4x4, x2x4)  s[7] (-, x0x4)
bool LevelAndSumsSse2(double c[kOrder + 1][kOrder + 1], const float *x) {
  ToneWork w;
  LoadToneWork(&w, x);
  const double *d = w.d + 8;
  __m128d s[8];
  for (int k = 0; k < 8; k++) s[k] = _mm_setzero_pd();
  __m128d e = _mm_setzero_pd();  // (e1, e2)
  int n = kOrder;
  for (int part = 0; part < 2; part++) {
    for (; n < (part == 0 ? kOrder + kHist / 2 : kHist); n++) {
      if (part == 0) e = AddLevelStep(e, d, n);
      const __m128d d0 = _mm_loadu_pd(d + n - 1), d1 = _mm_loadu_pd(d + n - 2);
      const __m128d d2 = _mm_loadu_pd(d + n - 3), d3 = _mm_loadu_pd(d + n - 4);
      const __m128d x4 = _mm_unpacklo_pd(d3, d3), x0 = _mm_unpackhi_pd(d0, d0);
      s[0] = _mm_add_pd(s[0], _mm_mul_pd(d0, d0));
      s[1] = _mm_add_pd(s[1], _mm_mul_pd(d2, d2));
      s[2] = _mm_add_pd(s[2], _mm_mul_pd(d0, d1));
      s[3] = _mm_add_pd(s[3], _mm_mul_pd(d2, d3));
      s[4] = _mm_add_pd(s[4], _mm_mul_pd(d0, d2));
      s[5] = _mm_add_pd(s[5], _mm_mul_pd(d0, d3));
      s[6] = _mm_add_pd(s[6], _mm_mul_pd(_mm_unpacklo_pd(d3, d1), x4));  // (x4, x2) * x4
      s[7] = _mm_add_pd(s[7], _mm_mul_pd(x0, x4));
    }
    if (part == 0 && LevelFails(e)) return false;
  }
  alignas(16) double v[8][2];
  for (int k = 0; k < 8; k++) _mm_store_pd(v[k], s[k]);
  c[0][1] = v[0][0]; c[0][0] = v[0][1]; c[0][3] = v[1][0]; c[0][2] = v[1][1];
  c[1][1] = v[2][0]; c[1][0] = v[2][1]; c[1][3] = v[3][0]; c[1][2] = v[3][1];
  c[2][1] = v[4][0]; c[2][0] = v[4][1]; c[3][1] = v[5][0]; c[3][0] = v[5][1];
  c[0][4] = v[6][0]; c[2][2] = v[6][1]; c[4][0] = v[7][1];
  return true;
}

}  // namespace

const ToneGuardKernels kToneGuardSse2 = {LevelAndSumsSse2};

}  // namespace mervox
