// SPDX-License-Identifier: BSD-3-Clause
#include "arm/neon.h"
#include "weighting/open_loop_pitch_kernels.h"

namespace mervox {

namespace {

constexpr int kFirstLag = kOlpFirstLag;
constexpr int kLags = kOlpLags;

// V vectors of two lags, lane 0 the longer one (swapped at the end): lags
// 18 + t .. 18 + t + 2V - 1, from d[i] = w[i].
template <int V>
inline void PhaseCorrBlock(double *c, const double *d, int p, int t) {
  const double *q = d + p - (kFirstLag + t) - 1;
  float64x2_t a[V];
#pragma GCC unroll 8
  for (int k = 0; k < V; k++) a[k] = vdupq_n_f64(0.0);
  for (int j = 0; j < 40; j++) {
    const double b = d[p + 3 * j];
#pragma GCC unroll 8
    for (int k = 0; k < V; k++) a[k] = vfmaq_n_f64(a[k], vld1q_f64(q + 3 * j - 2 * k), b);
  }
#pragma GCC unroll 8
  for (int k = 0; k < V; k++) vst1q_f64(c + t + 2 * k, vextq_f64(a[k], a[k], 1));
}

// All 126 lags: seven blocks of sixteen and one of fourteen, from a double
// copy of w[-143..119].
void PhaseCorrsNeon(double c[kLags], const float *w, int p) {
  double wd[263];
  const double *d = wd + 143;  // d[i] = w[i]
  for (int i = -143; i < 120; i++) wd[143 + i] = w[i];
  for (int t = 0; t < 112; t += 16) PhaseCorrBlock<8>(c, d, p, t);
  PhaseCorrBlock<7>(c, d, p, 112);
}

// Phases 0 and 1 side by side, phase 2 on its own.
void PhaseEnergiesNeon(float e[3], const float *w) {
  float64x2_t a = vdupq_n_f64(0.0);
  double a2 = 0.0;
  for (int i = 0; i < 40; i++) {
    const float64x2_t v = LoadFloats2(w + 3 * i);
    a = vfmaq_f64(a, v, v);
    a2 += (double)w[3 * i + 2] * w[3 * i + 2];
  }
  e[0] = (float)vgetq_lane_f64(a, 0);
  e[1] = (float)vgetq_lane_f64(a, 1);
  e[2] = (float)a2;
}

}  // namespace

const OpenLoopPitchKernels kOpenLoopPitchNeon = {PhaseEnergiesNeon, PhaseCorrsNeon};

}  // namespace mervox
