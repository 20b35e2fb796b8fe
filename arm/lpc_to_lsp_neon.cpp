// SPDX-License-Identifier: BSD-3-Clause
#include "arm/neon.h"
#include "lpc/lpc_to_lsp_kernels.h"
#include "tables/lsp_tables.h"

namespace mervox {

namespace {

// Two grid rows at a time, each lane summing in the order of the plain form.
void GridValuesNeon(float v[2][128], const float f[2][6]) {
  for (int m = 0; m < 128; m += 2) {
    const float32x4_t r0 = vld1q_f32(lspGridCos[m]), r1 = vld1q_f32(lspGridCos[m + 1]);
    const float32x4_t lo = vzip1q_f32(r0, r1), hi = vzip2q_f32(r0, r1);  // cosines 1, 2 and 3, 4 of both rows
    const float64x2_t c1 = vcvt_f64_f32(vget_low_f32(lo)), c2 = vcvt_high_f64_f32(lo);
    const float64x2_t c3 = vcvt_f64_f32(vget_low_f32(hi)), c4 = vcvt_high_f64_f32(hi);
    const float c5f[2] = {lspGridCos[m][4], lspGridCos[m + 1][4]};
    const float64x2_t c5 = LoadFloats2(c5f);
    for (int p = 0; p < 2; p++) {
      float64x2_t acc = vmulq_n_f64(c1, (double)f[p][4]);
      acc = vaddq_f64(acc, vdupq_n_f64((double)f[p][5]));
      acc = vfmaq_n_f64(acc, c2, (double)f[p][3]);
      acc = vfmaq_n_f64(acc, c3, (double)f[p][2]);
      acc = vfmaq_n_f64(acc, c4, (double)f[p][1]);
      acc = vfmaq_n_f64(acc, c5, (double)f[p][0]);
      StoreFloats2(v[p] + m, acc);
    }
  }
}

}  // namespace

const LpcToLspKernels kLpcToLspNeon = {GridValuesNeon};

}  // namespace mervox
