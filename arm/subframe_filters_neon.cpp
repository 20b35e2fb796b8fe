// SPDX-License-Identifier: BSD-3-Clause
#include "arm/neon.h"
#include "weighting/subframe_filters_kernels.h"

namespace mervox {

namespace {

// As the SSE2 cascade (x86/subframe_filters_sse2.cpp): step n computes the
// synthesis output y[n], the numerator output z[n-1] and the weighted output
// w[n-2] side by side, lanes (y, z) in one vector and (w, -) in another; the
// tap-i operand of all three is V[n-i] = (y, y[-1], w[-2], 0).
struct CascadeHistory {
  alignas(16) double v[72][4];   // V[m] at v[10 + m], m = -10..61
  alignas(16) double c[10][4];   // tap i: (q[i], -zeroCoef[i], poleCoef[i], 0)
  alignas(16) double e[64];      // input, zero-padded
  alignas(16) float out[62][4];  // rounded (y[n], z[n-1], w[n-2], -) of step n
};

void CascadeNeon(float s[60], const float *e, const float q[10], const WeightCoefs &wc, const float synMem[10],
                 float *wsyn) {
  CascadeHistory ch;
  for (int i = 0; i < 10; i++) {
    ch.c[i][0] = q[i];
    ch.c[i][1] = -(double)wc.zeroCoef[i];
    ch.c[i][2] = wc.poleCoef[i];
    ch.c[i][3] = 0.0;
  }
  for (int n = 0; n < 64; n++) ch.e[n] = e && n < 60 ? e[n] : 0.0;
  // Lanes that only feed the first two steps' unused outputs are zero.
  for (int m = -10; m < 0; m++) {
    double *v = ch.v[10 + m];
    v[0] = synMem[10 + m];
    v[1] = m >= -9 ? synMem[9 + m] : 0.0;
    v[2] = m >= -8 ? wsyn[m - 2] : 0.0;
    v[3] = 0.0;
  }
  const float64x2_t zero = vdupq_n_f64(0.0);
  float64x2_t prevLo = vsetq_lane_f64((double)synMem[9], zero, 0);  // rounded outputs of step -1
  float64x2_t prevHi = zero;
  float64x2_t vLo = vld1q_f64(ch.v[9]), vHi = vld1q_f64(ch.v[9] + 2);
  // The taps stay in registers.
  float64x2_t cLo[10], cHi[10];
  for (int i = 0; i < 10; i++) {
    cLo[i] = vld1q_f64(ch.c[i]);
    cHi[i] = vld1q_f64(ch.c[i] + 2);
  }
  for (int n = 0; n < 62; n++) {
    // y[n] starts from e[n], z[n-1] from y[n-1], w[n-2] from z[n-2].
    const float64x2_t initLo = vsetq_lane_f64(ch.e[n], vdupq_laneq_f64(prevLo, 0), 0);
    const float64x2_t initHi = vextq_f64(prevLo, prevHi, 1);
    float64x2_t lo = vfmaq_f64(initLo, cLo[0], vLo);
    float64x2_t hi = vfmaq_f64(initHi, cHi[0], vHi);
#pragma GCC unroll 9
    for (int i = 1; i < 10; i++) {
      const double *v = ch.v[10 + n - 1 - i];
      lo = vfmaq_f64(lo, cLo[i], vld1q_f64(v));
      hi = vfmaq_f64(hi, cHi[i], vld1q_f64(v + 2));
    }
    const float32x2_t fLo = vcvt_f32_f64(lo), fHi = vcvt_f32_f64(hi);
    vst1q_f32(ch.out[n], vcombine_f32(fLo, fHi));
    prevLo = vcvt_f64_f32(fLo);
    prevHi = vcvt_f64_f32(fHi);
    vLo = vcopyq_laneq_f64(initLo, 0, prevLo, 0);  // (y[n], y[n-1])
    // Steps 0 and 1 compute no weighted output: V keeps the history there.
    vHi = n >= 2 ? prevHi : vsetq_lane_f64((double)wsyn[n - 2], zero, 0);
    vst1q_f64(ch.v[10 + n], vLo);
    vst1q_f64(ch.v[10 + n] + 2, vHi);
  }
  for (int n = 0; n < 60; n++) {
    s[n] = ch.out[n][0];
    wsyn[n] = ch.out[n + 2][2];
  }
}

// target[n] -= w[n] - gain * w[n - lag], two n at a time.
void SubtractShapedNeon(float target[60], const float *w, float gain, int lag) {
  const float64x2_t g = vdupq_n_f64(gain);
  for (int n = 0; n < 60; n += 2) {
    const float64x2_t u = vfmsq_f64(LoadFloats2(w + n), g, LoadFloats2(w + n - lag));
    StoreFloats2(target + n, vsubq_f64(LoadFloats2(target + n), u));
  }
}

// Impulse responses of four subframes in two vectors of two; both pole
// filters in the same loop, the weighting one a sample behind.
void ResponsesNeon(float h[4][60], const float qlpc[4][10], const WeightCoefs wc[4]) {
  ResponseHistory rh;
  LoadResponses(&rh, qlpc, wc);
  vst1q_f32(rh.out[0], vdupq_n_f32(1.0f));
  for (int n = 1; n <= 60; n++) {
    if (n <= 59) {
      const double *un = rh.u[n < 11 ? n : 11];
      float64x2_t a0 = vld1q_f64(un), a1 = vld1q_f64(un + 2);
#pragma GCC unroll 10
      for (int i = 0; i < 10; i++) {
        const double *an = rh.a[10 + n - 1 - i];
        a0 = vfmaq_f64(a0, vld1q_f64(rh.q[i]), vld1q_f64(an));
        a1 = vfmaq_f64(a1, vld1q_f64(rh.q[i] + 2), vld1q_f64(an + 2));
      }
      vst1q_f64(rh.a[10 + n], RoundToFloat(a0));
      vst1q_f64(rh.a[10 + n] + 2, RoundToFloat(a1));
    }
    const int m = n - 1;
    if (m >= 1) {
      float64x2_t b0 = vld1q_f64(rh.a[10 + m]), b1 = vld1q_f64(rh.a[10 + m] + 2);
#pragma GCC unroll 10
      for (int i = 0; i < 10; i++) {
        const double *bm = rh.b[10 + m - 1 - i];
        b0 = vfmaq_f64(b0, vld1q_f64(rh.p[i]), vld1q_f64(bm));
        b1 = vfmaq_f64(b1, vld1q_f64(rh.p[i] + 2), vld1q_f64(bm + 2));
      }
      const float32x2_t f0 = vcvt_f32_f64(b0), f1 = vcvt_f32_f64(b1);
      vst1q_f32(rh.out[m], vcombine_f32(f0, f1));
      vst1q_f64(rh.b[10 + m], vcvt_f64_f32(f0));
      vst1q_f64(rh.b[10 + m] + 2, vcvt_f64_f32(f1));
    }
  }
  StoreResponses(h, rh);
}

// One pole filter of the cascade in every lane: u[n] += sum a[i-1] u[n-i].
inline void PoleLanesNeon(double (*u)[kBatchLanes], const double (*a)[kBatchLanes]) {
  constexpr int V = kBatchLanes / 2;
  for (int n = 10; n < 70; n++) {
    float64x2_t acc[V];
    for (int v = 0; v < V; v++) acc[v] = vld1q_f64(&u[n][2 * v]);
    for (int i = 1; i <= 10; i++)
      for (int v = 0; v < V; v++)
        acc[v] = vaddq_f64(acc[v], vmulq_f64(vld1q_f64(&a[i - 1][2 * v]), vld1q_f64(&u[n - i][2 * v])));
    for (int v = 0; v < V; v++) vst1q_f64(&u[n][2 * v], RoundToFloat(acc[v]));
  }
}

// The streams of a batch in lanes, two to a vector.
void CascadeLanesNeon(CascadeLanes *c) {
  constexpr int V = kBatchLanes / 2;
  PoleLanesNeon(c->s, c->q);
  for (int n = 10; n < 70; n++) {
    for (int v = 0; v < V; v++) {
      float64x2_t acc = vld1q_f64(&c->s[n][2 * v]);
      for (int i = 1; i <= 10; i++) acc = vfmsq_f64(acc, vld1q_f64(&c->z[i - 1][2 * v]), vld1q_f64(&c->s[n - i][2 * v]));
      vst1q_f64(&c->w[n][2 * v], RoundToFloat(acc));
    }
  }
  PoleLanesNeon(c->w, c->p);
}

}  // namespace

const SubframeFiltersKernels kSubframeFiltersNeon = {CascadeNeon, SubtractShapedNeon, ResponsesNeon,
                                                     CascadeLanesNeon};

}  // namespace mervox
