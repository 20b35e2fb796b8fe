// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "lpc/lpc_to_lsp_kernels.h"
#include "tables/lsp_tables.h"

namespace mervox {

namespace {

// Values of both polynomials on the grid rows 0..127, two rows at a time,
// each lane summing in the order of GridValue.
void GridValuesSse2(float v[2][128], const float f[2][6]) {
  __m128d fb[2][6];
  for (int p = 0; p < 2; p++)
    for (int k = 0; k < 6; k++) fb[p][k] = _mm_set1_pd((double)f[p][k]);
  for (int m = 0; m < 128; m += 2) {
    const float *g0 = lspGridCos[m], *g1 = lspGridCos[m + 1];
    __m128d c[5];
    for (int k = 0; k < 5; k++) c[k] = _mm_set_pd(g1[k], g0[k]);
    for (int p = 0; p < 2; p++) {
      __m128d acc = _mm_mul_pd(fb[p][4], c[0]);
      acc = _mm_add_pd(acc, fb[p][5]);
      acc = _mm_add_pd(acc, _mm_mul_pd(fb[p][3], c[1]));
      acc = _mm_add_pd(acc, _mm_mul_pd(fb[p][2], c[2]));
      acc = _mm_add_pd(acc, _mm_mul_pd(fb[p][1], c[3]));
      acc = _mm_add_pd(acc, _mm_mul_pd(fb[p][0], c[4]));
      alignas(16) float o[4];
      _mm_store_ps(o, _mm_cvtpd_ps(acc));
      v[p][m] = o[0];
      v[p][m + 1] = o[1];
    }
  }
}

}  // namespace

const LpcToLspKernels kLpcToLspSse2 = {GridValuesSse2};

}  // namespace mervox
