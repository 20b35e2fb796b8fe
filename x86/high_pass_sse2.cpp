// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "lpc/high_pass_kernels.h"

namespace mervox {

namespace {

// The dead zone as a mask, without a branch.
void HighPassPolesSse2(float *out, const double d[kFrameLen], float y1) {
  const __m128d c = _mm_set_sd(0.9921875), absMask = _mm_castsi128_pd(_mm_set_epi64x(0, 0x7fffffffffffffffll));
  const __m128d zone = _mm_set_sd(0.03125);
  __m128d yd = _mm_set_sd(y1);
  for (int n = 0; n < kFrameLen; n++) {
    const __m128d t = _mm_add_sd(_mm_load_sd(&d[n]), _mm_mul_sd(c, yd));
    // The compare is strict, so a magnitude of exactly 0.03125 is kept.
    const __m128d dead = _mm_cmplt_sd(_mm_and_pd(t, absMask), zone);
    const __m128 y = _mm_cvtsd_ss(_mm_setzero_ps(), t);
    // The recurrence runs on the value rounded to float, the same one stored in out[n]. With d[n]
    // = 0 and yd = 0.0314, t is about 0.03115, below the zone, so the state drops to exactly 0.
    yd = _mm_andnot_pd(dead, _mm_cvtss_sd(_mm_setzero_pd(), y));
    out[n] = _mm_cvtss_f32(_mm_andnot_ps(_mm_castpd_ps(dead), y));
  }
}

}  // namespace

namespace {

// The streams of a batch in lanes, two to a vector: the same steps, with the
// differences formed on the way.
void HighPassLanesSse2(float *const s[kBatchLanes], float prevIn[kBatchLanes]) {
  // kBatchLanes has to be even, or the last stream would be left out.
  constexpr int V = kBatchLanes / 2;
  const __m128d c = _mm_set1_pd(0.9921875), zone = _mm_set1_pd(0.03125);
  const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffll));
  __m128d y[V], prev[V];
  for (int v = 0; v < V; v++) {
    // Sample 119 is taken as the previous output; the loop then overwrites samples 120..359 in
    // place.
    y[v] = _mm_set_pd(s[2 * v + 1][119], s[2 * v][119]);
    prev[v] = _mm_set_pd(prevIn[2 * v + 1], prevIn[2 * v]);
  }
  for (int n = 120; n < 360; n++) {
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) {
      const __m128d x = _mm_set_pd(s[2 * v + 1][n], s[2 * v][n]);
      const __m128d t = _mm_add_pd(_mm_sub_pd(x, prev[v]), _mm_mul_pd(c, y[v]));
      // Kept before the stores below replace this sample, since the next difference needs the
      // unfiltered input.
      prev[v] = x;
      const __m128d dead = _mm_cmplt_pd(_mm_and_pd(t, absMask), zone);
      const __m128 f = _mm_cvtpd_ps(_mm_andnot_pd(dead, t));
      y[v] = _mm_cvtps_pd(f);
      alignas(16) float o[4];
      _mm_store_ps(o, f);
      s[2 * v][n] = o[0];
      s[2 * v + 1][n] = o[1];
    }
  }
  // Hands back the unfiltered sample 359 of each stream; the narrowing is exact because the values
  // came from floats.
  for (int v = 0; v < V; v++) {
    alignas(16) double p[2];
    _mm_store_pd(p, prev[v]);
    prevIn[2 * v] = (float)p[0];
    prevIn[2 * v + 1] = (float)p[1];
  }
}

}  // namespace

const HighPassKernels kHighPassSse2 = {HighPassPolesSse2, HighPassLanesSse2};

}  // namespace mervox
