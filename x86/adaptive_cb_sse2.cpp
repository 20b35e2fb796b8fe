// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "dsp/frame.h"
#include "excitation/adaptive_cb_kernels.h"
#include "tables/acb_gain_tables.h"

namespace mervox {

namespace {

// One block of t_4 outputs, (t4, sd, ip, n) as in FilterT4BlockSse2 below.
using T4BlockFn = void (*)(float *, const double *, const double *, int);

// Outputs n .. n + 2V - 1 in V two-lane vectors (lane i of vector k is output
// n + 2k + i), as in the four-lane version of the AVX2 path: the separate
// multiply and add round exactly like the scalar code.
template <int V>
inline void FilterT4BlockSse2(float *t4, const double *sd, const double *ip, int n) {
  __m128d a[V];
  for (int k = 0; k < V; k++) a[k] = _mm_setzero_pd();
  for (int m = 0; m < n; m++) {
    const __m128d s = _mm_set1_pd(sd[m]);
    for (int k = 0; k < V; k++)
      a[k] = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(a[k], _mm_mul_pd(_mm_loadu_pd(ip + n + 2 * k - m), s))));
  }
  // m = n + d: lane 2k + i takes the term while 2k + i > d.
  for (int d = 0; d < 2 * V - 1; d++) {
    const __m128d s = _mm_set1_pd(sd[n + d]);
    for (int k = 0; k < V; k++) {
      if (d > 2 * k) continue;
      const __m128d t = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(a[k], _mm_mul_pd(_mm_loadu_pd(ip + 2 * k - d), s))));
      a[k] = d < 2 * k ? t : _mm_move_sd(t, a[k]);  // d = 2k: lane 0 is complete
    }
  }
  for (int k = 0; k < V; k++) {
    float out[4];
    _mm_storeu_ps(out, _mm_cvtpd_ps(_mm_add_pd(a[k], _mm_loadu_pd(sd + n + 2 * k))));
    t4[n + 2 * k] = out[0];
    t4[n + 2 * k + 1] = out[1];
  }
}

// FilterT4BlockSse2<V> by V, for the block that ends the row.
constexpr T4BlockFn kT4BlocksSse2[] = {nullptr, FilterT4BlockSse2<1>, FilterT4BlockSse2<2>, FilterT4BlockSse2<3>,
                                       FilterT4BlockSse2<4>, FilterT4BlockSse2<5>};

// Two outputs to a vector, blocks of six vectors; the last output, if any,
// as in the plain form.
void FilterLeastDelayedSse2(float *t4, const float *exc, const float imp[60], int32_t T, int n0) {
  const float *s4 = exc - T + 2;
  double sd[kSubLen], impPad[2 + kSubLen];  // ip[k] = imp[k] for k >= 1, zero for k = -1, 0
  for (int m = 0; m < kSubLen; m++) sd[m] = s4[m];
  impPad[0] = impPad[1] = 0.0;
  for (int k = 1; k < kSubLen; k++) impPad[1 + k] = imp[k];
  const double *ip = impPad + 1;
  int b = n0;
  for (; b + 12 <= kSubLen; b += 12) FilterT4BlockSse2<6>(t4, sd, ip, b);
  if (const int v = (kSubLen - b) / 2) kT4BlocksSse2[v](t4, sd, ip, b);
  n0 = b + (kSubLen - b) / 2 * 2;  // at most one output left
  for (int n = n0; n < kSubLen; n++) {
    float acc = 0.0f;
    for (int m = 0; m < n; m++) acc = (float)((double)acc + (double)imp[n - m] * s4[m]);
    t4[n] = (float)((double)acc + s4[n]);
  }
}

void ScoreSlotsSse2(double *c, const float *cols, const double *colsD, int stride, int first, int count,
                    const float corr[20]) {
  (void)cols;
  (void)stride;
  // Two slots to a vector, six vectors at a time, from the double table.
  __m128d w[20];
  for (int m = 0; m < 20; m++) w[m] = _mm_set1_pd((double)corr[m]);
  const double *p = colsD + first;
  for (int i = 0; i < count; i += 12) {
    const int v = count - i >= 12 ? 6 : (count - i) / 2;
    __m128d a[6];
    for (int k = 0; k < 6; k++) a[k] = _mm_setzero_pd();
    for (int m = 0; m < 20; m++)
      for (int k = 0; k < 6; k++)
        if (k < v) a[k] = _mm_add_pd(a[k], _mm_mul_pd(_mm_loadu_pd(p + m * stride + i + 2 * k), w[m]));
    for (int k = 0; k < v; k++) _mm_storeu_pd(c + i + 2 * k, a[k]);
  }
}

void ScoreAllRowsSse2(double *c, const float *cols, const double *colsD, int group, const float corr[20]) {
  double slots[4 * kAcbGainGroup170];
  ScoreSlotsSse2(slots, cols, colsD, 4 * group, 0, 4 * group, corr);
  for (int r = 0; r < 4 * group; r++) c[r] = slots[(r & 3) * group + (r >> 2)];
}

}  // namespace

const AdaptiveCbKernels kAdaptiveCbSse2 = {
    FilterLeastDelayedSse2, FilterOneStepPlain, CorrelateAllPlain, CorrelateT0Plain,  ScoreSlotsSse2,
    ScoreAllRowsSse2,       ScoreRowsPlain,     BuildFromTapsPlain, RemoveContributionPlain};

}  // namespace mervox
