// SPDX-License-Identifier: BSD-3-Clause
#include "x86/avx2.h"
#include "x86/tone_guard_x86.h"

namespace mervox {

namespace {

// Four sums to a vector; l0 = (x3, x2, x1, x0) and l1 = (x4, x3, x2, x1) by
// lane, xk = x[n-k]:
//   s[0] = l0 l0 = (x3x3, x2x2, x1x1, x0x0)
//   s[1] = l0 l1 = (x3x4, x2x3, x1x2, x0x1)
//   s[2] = l0 (x5, x4, x3, x2) = (-, x2x4, x1x3, x0x2)
//   s[3] = (x4, x0, x1, x0) (x4, x4, x4, x3) = (x4x4, x0x4, x1x4, x0x3)
// Separate products and adds: only the adds are on the chains.
MERVOX_TARGET_AVX2 bool LevelAndSumsAvx2(double c[kOrder + 1][kOrder + 1], const float *x) {
  ToneWork w;
  LoadToneWork(&w, x);
  const double *d = w.d + 8;
  __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
  __m128d e = _mm_setzero_pd();  // (e1, e2)
  int n = kOrder;
  for (int part = 0; part < 2; part++) {
    for (; n < (part == 0 ? kOrder + kHist / 2 : kHist); n++) {
      if (part == 0) e = AddLevelStep(e, d, n);
      const __m256d l0 = _mm256_loadu_pd(d + n - 3), l1 = _mm256_loadu_pd(d + n - 4);
      const __m256d l2 = _mm256_loadu_pd(d + n - 5);
      const __m256d a = _mm256_blend_pd(_mm256_permute4x64_pd(l0, _MM_SHUFFLE(3, 2, 3, 0)), l1, 1);
      const __m256d b = _mm256_permute4x64_pd(l1, _MM_SHUFFLE(1, 0, 0, 0));
      s0 = _mm256_add_pd(s0, _mm256_mul_pd(l0, l0));
      s1 = _mm256_add_pd(s1, _mm256_mul_pd(l0, l1));
      s2 = _mm256_add_pd(s2, _mm256_mul_pd(l0, l2));
      s3 = _mm256_add_pd(s3, _mm256_mul_pd(a, b));
    }
    if (part == 0 && LevelFails(e)) return false;
  }
  alignas(32) double v[4][4];
  _mm256_store_pd(v[0], s0);
  _mm256_store_pd(v[1], s1);
  _mm256_store_pd(v[2], s2);
  _mm256_store_pd(v[3], s3);
  for (int i = 0; i < 4; i++) {
    c[0][i] = v[0][3 - i];
    c[1][i] = v[1][3 - i];
  }
  c[2][0] = v[2][3]; c[2][1] = v[2][2]; c[2][2] = v[2][1];
  c[0][4] = v[3][0]; c[4][0] = v[3][1]; c[3][1] = v[3][2]; c[3][0] = v[3][3];
  return true;
}

}  // namespace

const ToneGuardKernels kToneGuardAvx2 = {LevelAndSumsAvx2};

}  // namespace mervox
