// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "weighting/weight_filter_kernels.h"

namespace mervox {

namespace {

// Runs the weighting filter two doubles at a time: the zero part of one stream, then whole batches
// with zeros and poles together, published as a kernel table.
void PrefixesSse2(WeightWork *w, const WeightCoefs wc[4]) {
  for (int n = 0; n < 240; n += 2) {
    // Steps of two never straddle a 60-sample block: n = 58 covers 58 and 59, both under wc[0].
    const WeightCoefs &c = wc[n / 60];
    __m128d acc = _mm_load_pd(&w->x[10 + n]);
    for (int i = 1; i <= 10; i++)
      acc = _mm_sub_pd(acc, _mm_mul_pd(_mm_set1_pd(c.zeroCoef[i - 1]), _mm_loadu_pd(&w->x[10 + n - i])));
    _mm_store_pd(&w->pre[n], acc);
  }
}

// The streams of a batch in lanes, two to a vector.
void WeightLanesSse2(WeightLanes *w) {
  constexpr int V = kBatchLanes / 2;
  // Rows 0 to 9 of x and y are history and must be filled beforehand.
  for (int n = 10; n < 70; n++) {
    __m128d acc[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) {
      acc[v] = _mm_load_pd(&w->x[n][2 * v]);
      for (int i = 1; i <= 10; i++)
        acc[v] = _mm_sub_pd(acc[v], _mm_mul_pd(_mm_load_pd(&w->z[i - 1][2 * v]), _mm_load_pd(&w->x[n - i][2 * v])));
    }
#pragma GCC unroll 10
    // Row n - 1 was stored by the previous step, so time stays serial and only lanes run in
    // parallel.
    for (int i = 1; i <= 10; i++)
#pragma GCC unroll 8
      for (int v = 0; v < V; v++)
        acc[v] = _mm_add_pd(acc[v], _mm_mul_pd(_mm_load_pd(&w->p[i - 1][2 * v]), _mm_load_pd(&w->y[n - i][2 * v])));
#pragma GCC unroll 8
    // Rounding to float before storing makes later steps feed back the rounded output.
    for (int v = 0; v < V; v++) _mm_store_pd(&w->y[n][2 * v], _mm_cvtps_pd(_mm_cvtpd_ps(acc[v])));
  }
}

}  // namespace

const WeightFilterKernels kWeightFilterSse2 = {PrefixesSse2, PolesPlain, WeightLanesSse2};

}  // namespace mervox
