// SPDX-License-Identifier: BSD-3-Clause
#include <cstring>

#include "arm/neon.h"
#include "decoder/postfilter_kernels.h"

namespace mervox {

namespace {

// Two copies to a vector, sixteen vectors: lane j of c[d][h] is copy
// 2h + j of direction d, read from zero-padded local copies (four floats a
// load, widened in two halves). The fused products are of two floats
// (arm/neon.h).
void LagSumsNeon(const float *e, const LagCopies &copies, double c[2][kPostfilterLags],
                 double en[2][kPostfilterLags], double *e0) {
  alignas(16) float q[2][60 + kPostfilterLags] = {};
  for (int d = 0; d < 2; d++)
    if (copies.count[d] > 0) std::memcpy(q[d], copies.p[d], sizeof(float) * static_cast<size_t>(copies.count[d] + 59));
  // c<d><h>, e<d><h>: lanes 2h, 2h + 1 of direction d.
  const float64x2_t z = vdupq_n_f64(0.0);
  float64x2_t c00 = z, c01 = z, c02 = z, c03 = z, c10 = z, c11 = z, c12 = z, c13 = z;
  float64x2_t e00 = z, e01 = z, e02 = z, e03 = z, e10 = z, e11 = z, e12 = z, e13 = z;
  float64x2_t self = z;
  for (int n = 0; n < 60; n++) {
    const float64x2_t x = vdupq_n_f64((double)e[n]);
    const float32x4_t f0 = vld1q_f32(q[0] + n), f1 = vld1q_f32(q[0] + n + 4);
    const float32x4_t g0 = vld1q_f32(q[1] + n), g1 = vld1q_f32(q[1] + n + 4);
    const float64x2_t p00 = vcvt_f64_f32(vget_low_f32(f0)), p01 = vcvt_high_f64_f32(f0);
    const float64x2_t p02 = vcvt_f64_f32(vget_low_f32(f1)), p03 = vcvt_high_f64_f32(f1);
    const float64x2_t p10 = vcvt_f64_f32(vget_low_f32(g0)), p11 = vcvt_high_f64_f32(g0);
    const float64x2_t p12 = vcvt_f64_f32(vget_low_f32(g1)), p13 = vcvt_high_f64_f32(g1);
    c00 = vfmaq_f64(c00, x, p00);
    c01 = vfmaq_f64(c01, x, p01);
    c02 = vfmaq_f64(c02, x, p02);
    c03 = vfmaq_f64(c03, x, p03);
    c10 = vfmaq_f64(c10, x, p10);
    c11 = vfmaq_f64(c11, x, p11);
    c12 = vfmaq_f64(c12, x, p12);
    c13 = vfmaq_f64(c13, x, p13);
    e00 = vfmaq_f64(e00, p00, p00);
    e01 = vfmaq_f64(e01, p01, p01);
    e02 = vfmaq_f64(e02, p02, p02);
    e03 = vfmaq_f64(e03, p03, p03);
    e10 = vfmaq_f64(e10, p10, p10);
    e11 = vfmaq_f64(e11, p11, p11);
    e12 = vfmaq_f64(e12, p12, p12);
    e13 = vfmaq_f64(e13, p13, p13);
    self = vfmaq_f64(self, x, x);  // both lanes e[n]^2; lane 0 is kept
  }
  const float64x2_t cv[2][4] = {{c00, c01, c02, c03}, {c10, c11, c12, c13}};
  const float64x2_t ev[2][4] = {{e00, e01, e02, e03}, {e10, e11, e12, e13}};
  for (int d = 0; d < 2; d++) {
    double vc[8], ve[8];
    for (int h = 0; h < 4; h++) {
      vst1q_f64(vc + 2 * h, cv[d][h]);
      vst1q_f64(ve + 2 * h, ev[d][h]);
    }
    for (int j = 0; j < copies.count[d]; j++) {
      c[d][j] = vc[j];
      en[d][j] = ve[j];
    }
  }
  *e0 = vgetq_lane_f64(self, 0);
}

// Two outputs to a vector, each lane's sums as ZerosPlain's (products of
// doubles: separate multiplies and subtractions, never fused).
void ZerosNeon(const double num[10], const double *x, double v[60]) {
  float64x2_t c[10];
  for (int k = 0; k < 10; k++) c[k] = vdupq_n_f64(num[k]);
  for (int n = 0; n < 60; n += 2) {
    const double *xk = x + n - 1;
    float64x2_t fo = vdupq_n_f64(0.0), fe = vdupq_n_f64(0.0);
#pragma GCC unroll 5
    for (int k = 9; k >= 1; k -= 2) fo = vsubq_f64(fo, vmulq_f64(c[k], vld1q_f64(xk - k)));
#pragma GCC unroll 4
    for (int k = 8; k >= 2; k -= 2) fe = vsubq_f64(fe, vmulq_f64(c[k], vld1q_f64(xk - k)));
    vst1q_f64(v + n, vsubq_f64(vaddq_f64(fo, fe), vmulq_f64(c[0], vld1q_f64(xk))));
  }
}

}  // namespace

const PostfilterKernels kPostfilterNeon = {LagSumsNeon, ZerosNeon};

}  // namespace mervox
