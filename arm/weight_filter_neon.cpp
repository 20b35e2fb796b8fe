// SPDX-License-Identifier: BSD-3-Clause
#include "arm/neon.h"
#include "weighting/weight_filter_kernels.h"

namespace mervox {

namespace {

// Two outputs' prefixes at a time.
void PrefixesNeon(WeightWork *w, const WeightCoefs wc[4]) {
  for (int n = 0; n < 240; n += 2) {
    const WeightCoefs &c = wc[n / 60];
    float64x2_t acc = vld1q_f64(&w->x[10 + n]);
    for (int i = 1; i <= 10; i++) acc = vfmsq_n_f64(acc, vld1q_f64(&w->x[10 + n - i]), (double)c.zeroCoef[i - 1]);
    vst1q_f64(&w->pre[n], acc);
  }
}

// The streams of a batch in lanes, two to a vector; only the adds of the
// pole terms are on the serial path.
void WeightLanesNeon(WeightLanes *w) {
  constexpr int V = kBatchLanes / 2;
  for (int n = 10; n < 70; n++) {
    float64x2_t acc[V];
    for (int v = 0; v < V; v++) {
      acc[v] = vld1q_f64(&w->x[n][2 * v]);
      for (int i = 1; i <= 10; i++) acc[v] = vfmsq_f64(acc[v], vld1q_f64(&w->z[i - 1][2 * v]), vld1q_f64(&w->x[n - i][2 * v]));
    }
    for (int i = 1; i <= 10; i++)
      for (int v = 0; v < V; v++)
        acc[v] = vaddq_f64(acc[v], vmulq_f64(vld1q_f64(&w->p[i - 1][2 * v]), vld1q_f64(&w->y[n - i][2 * v])));
    for (int v = 0; v < V; v++) vst1q_f64(&w->y[n][2 * v], RoundToFloat(acc[v]));
  }
}

}  // namespace

const WeightFilterKernels kWeightFilterNeon = {PrefixesNeon, PolesPlain, WeightLanesNeon};

}  // namespace mervox
