// SPDX-License-Identifier: BSD-3-Clause
#include "arm/neon.h"
#include "excitation/tone_guard_kernels.h"

namespace mervox {

namespace {

constexpr int kOrder = kToneOrder;
constexpr int kHist = kSpeechHistLen;

// As the SSE2 form: two sums to a vector, the level sums in the same loop as
// the first 180 steps. A load at d[8 + n - k - 1] holds (x[n-k-1], x[n-k]);
// writing xk for x[n-k]:
//   s[0] (x1x1, x0x0)  s[1] (x3x3, x2x2)  s[2] (x1x2, x0x1)  s[3] (x3x4, x2x3)
//   s[4] (x1x3, x0x2)  s[5] (x1x4, x0x3)  s[6] (x4x4, x2x4)  s[7] (-, x0x4)
bool LevelAndSumsNeon(double c[kOrder + 1][kOrder + 1], const float *x) {
  ToneWork w;
  LoadToneWork(&w, x);
  const double *d = w.d + 8;
  float64x2_t s[8];
  for (auto &v : s) v = vdupq_n_f64(0.0);
  float64x2_t e = vdupq_n_f64(0.0);  // (e1, e2)
  int n = kOrder;
  for (int part = 0; part < 2; part++) {
    for (; n < (part == 0 ? kOrder + kHist / 2 : kHist); n++) {
      if (part == 0) {
        const double lv[2] = {d[n - kOrder], d[n - kOrder + kHist / 2]};
        const float64x2_t l = vld1q_f64(lv);
        e = vfmaq_f64(e, l, l);
      }
      const float64x2_t d0 = vld1q_f64(d + n - 1), d1 = vld1q_f64(d + n - 2);
      const float64x2_t d2 = vld1q_f64(d + n - 3), d3 = vld1q_f64(d + n - 4);
      const float64x2_t x4 = vdupq_laneq_f64(d3, 0), x0 = vdupq_laneq_f64(d0, 1);
      s[0] = vfmaq_f64(s[0], d0, d0);
      s[1] = vfmaq_f64(s[1], d2, d2);
      s[2] = vfmaq_f64(s[2], d0, d1);
      s[3] = vfmaq_f64(s[3], d2, d3);
      s[4] = vfmaq_f64(s[4], d0, d2);
      s[5] = vfmaq_f64(s[5], d0, d3);
      s[6] = vfmaq_f64(s[6], vzip1q_f64(d3, d1), x4);  // (x4, x2) * x4
      s[7] = vfmaq_f64(s[7], x0, x4);
    }
    if (part == 0 && ToneLevelFails(vgetq_lane_f64(e, 0), vgetq_lane_f64(e, 1))) return false;
  }
  double v[8][2];
  for (int k = 0; k < 8; k++) vst1q_f64(v[k], s[k]);
  c[0][1] = v[0][0]; c[0][0] = v[0][1]; c[0][3] = v[1][0]; c[0][2] = v[1][1];
  c[1][1] = v[2][0]; c[1][0] = v[2][1]; c[1][3] = v[3][0]; c[1][2] = v[3][1];
  c[2][1] = v[4][0]; c[2][0] = v[4][1]; c[3][1] = v[5][0]; c[3][0] = v[5][1];
  c[0][4] = v[6][0]; c[2][2] = v[6][1]; c[4][0] = v[7][1];
  return true;
}

}  // namespace

const ToneGuardKernels kToneGuardNeon = {LevelAndSumsNeon};

}  // namespace mervox
