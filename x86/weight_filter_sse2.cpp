// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "weighting/weight_filter_kernels.h"

namespace mervox {

namespace {

void PrefixesSse2(WeightWork *w, const WeightCoefs wc[4]) {
  for (int n = 0; n < 240; n += 2) {
    const WeightCoefs &c = wc[n / 60];
    __m128d acc = _mm_load_pd(&w->x[10 + n]);
    for (int i = 1; i <= 10; i++)
      acc = _mm_sub_pd(acc, _mm_mul_pd(_mm_set1_pd(c.zeroCoef[i - 1]), _mm_loadu_pd(&w->x[10 + n - i])));
    _mm_store_pd(&w->pre[n], acc);
  }
}

}  // namespace

const WeightFilterKernels kWeightFilterSse2 = {PrefixesSse2, PolesPlain};

}  // namespace mervox
