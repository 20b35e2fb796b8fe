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

}  // namespace

const WeightFilterKernels kWeightFilterNeon = {PrefixesNeon, PolesPlain};

}  // namespace mervox
