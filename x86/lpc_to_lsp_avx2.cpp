// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/lpc_to_lsp_kernels.h"
#include "tables/lsp_tables.h"
#include "x86/avx2.h"

namespace mervox {

namespace {

// Values of both polynomials on the grid rows 0..127, v[p][m] =
// GridValue(f[p], m), four rows at a time, each lane summing in the order of
// GridValue.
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

}  // namespace

const LpcToLspKernels kLpcToLspAvx2 = {GridValuesAvx2};

}  // namespace mervox
