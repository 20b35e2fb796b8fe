// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/lpc_to_lsp.h"

#include <cmath>

#include "api/simd_path.h"
#include "tables/lpc_tables.h"
#include "tables/lsp_tables.h"

#if MERVOX_HAVE_AVX2
#include <immintrin.h>
#endif

namespace mervox {

namespace {

// F(g) = F[5] + F[4] c1 + F[3] c2 + F[2] c3 + F[1] c4 + F[0] c5 on the grid
// row of g = 2(m + 1).
float GridValue(const float f[6], int m) {
  const float *c = lspGridCos[m];
  double acc = (double)f[4] * c[0];
  acc += f[5];
  acc += (double)f[3] * c[1];
  acc += (double)f[2] * c[2];
  acc += (double)f[1] * c[3];
  acc += (double)f[0] * c[4];
  return (float)acc;
}

#if MERVOX_HAVE_AVX2
// Values of both polynomials on the grid rows 0..127, v[p][m] =
// GridValue(f[p], m), four rows at a time, each lane summing in the order of
// GridValue. (The portable path evaluates only the values the search reads.)
MERVOX_TARGET_AVX2 void GridValuesAvx2(float v[2][128], const float f[2][6]) {
  __m256d fb[2][6];
  for (int p = 0; p < 2; p++)
    for (int k = 0; k < 6; k++) fb[p][k] = _mm256_set1_pd((double)f[p][k]);
  for (int m = 0; m < 128; m += 4) {
    __m128 r0 = _mm_loadu_ps(lspGridCos[m]), r1 = _mm_loadu_ps(lspGridCos[m + 1]);
    __m128 r2 = _mm_loadu_ps(lspGridCos[m + 2]), r3 = _mm_loadu_ps(lspGridCos[m + 3]);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r_k = cosine k + 1 of the four rows
    const __m256d c1 = _mm256_cvtps_pd(r0), c2 = _mm256_cvtps_pd(r1), c3 = _mm256_cvtps_pd(r2);
    const __m256d c4 = _mm256_cvtps_pd(r3);
    const __m256d c5 = _mm256_cvtps_pd(
        _mm_set_ps(lspGridCos[m + 3][4], lspGridCos[m + 2][4], lspGridCos[m + 1][4], lspGridCos[m][4]));
    for (int p = 0; p < 2; p++) {
      __m256d acc = _mm256_mul_pd(fb[p][4], c1);
      acc = _mm256_add_pd(acc, fb[p][5]);
      acc = _mm256_fmadd_pd(fb[p][3], c2, acc);
      acc = _mm256_fmadd_pd(fb[p][2], c3, acc);
      acc = _mm256_fmadd_pd(fb[p][1], c4, acc);
      acc = _mm256_fmadd_pd(fb[p][0], c5, acc);
      _mm_storeu_ps(v[p] + m, _mm256_cvtpd_ps(acc));
    }
  }
}
#endif  // MERVOX_HAVE_AVX2

}  // namespace

void LpcToLsp(float lsp[10], const float fallback[10], const float lpc[10]) {
  // Bandwidth expansion keeps the roots off the unit circle.
  float ae[10];
  for (int j = 0; j < 10; j++) ae[j] = (float)((double)lpc[j] * bwExpand[j]);

  // Sum and difference polynomials with their trivial roots at z = -1 and
  // z = 1 divided out; symmetric, so six coefficients each.
  float f[2][6];
  f[0][0] = f[1][0] = 1.0f;
  for (int k = 0; k < 5; k++) {
    f[0][k + 1] = (float)(-(((double)f[0][k] + ae[9 - k]) + ae[k]));
    f[1][k + 1] = (float)(((double)f[1][k] - ae[k]) + ae[9 - k]);
  }
  f[0][5] = (float)((double)f[0][5] * 0.5);
  f[1][5] = (float)((double)f[1][5] * 0.5);

  // The roots of the two polynomials interlace: search them alternately,
  // starting with the sum polynomial. NaN values never change sign, so a
  // broken filter simply ends in the fallback.
  float roots[10];
  int found = 0;
  int poly = 0;
  double sum0 = 0.0;  // at g = 0 every cosine is 1
  for (int k = 0; k < 6; k++) sum0 += f[0][k];
  float prev = (float)sum0;
  float values[2][128];
#if MERVOX_HAVE_AVX2
  const bool precomputed = ActiveSimdPath() == kSimdAvx2;
  if (precomputed) GridValuesAvx2(values, f);
#else
  const bool precomputed = false;
#endif
  auto value = [&](int p, int m) { return precomputed ? values[p][m] : GridValue(f[p], m); };
  for (int m = 0; m < 127 && found < 10; m++) {
    const int g = 2 * (m + 1);
    float cur = value(poly, m);
    if ((double)prev * cur < 0.0) {
      roots[found++] = (float)((double)(g - 2) +
                               2.0 * std::fabs((double)prev) / std::fabs((double)prev - cur));
      if (found == 10) break;
      poly ^= 1;
      cur = value(poly, m);
    }
    prev = cur;
  }

  const float *src = found == 10 ? roots : fallback;
  for (int j = 0; j < 10; j++) lsp[j] = src[j];
}

}  // namespace mervox
