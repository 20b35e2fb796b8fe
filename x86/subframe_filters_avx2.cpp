// SPDX-License-Identifier: BSD-3-Clause
#include "weighting/subframe_filters_kernels.h"
#include "x86/avx2.h"
#include "x86/sse2_kernels.h"

namespace mervox {

namespace {

// A wider skew, so that no output crosses lanes on the serial path: step n
// computes y[n], z[n-2] and w[n-4] in lanes 0, 1, 2, with the tap-i operand
// H[n-i], H[m] = (y[m], y[m-2], w[m-4], 0). Lanes 0 and 2 of H[n] are this
// step's own outputs where they stand; y[n-2] and the inits y[n-2] (of
// z[n-2]) and z[n-4] (of w[n-4]) come from the outputs of two steps back,
// out of memory and off the serial path. The products of older outputs are
// separate from the adds (on common cores an add is quicker than a fused
// multiply-add) and ready early; the newest output's product is one fused
// multiply-add. The rounding is the same, the products being exact.
struct CascadeHistoryWide {
  alignas(32) double h[74][4];   // H[m] at h[10 + m], m = -10..63
  alignas(32) double p[66][4];   // rounded outputs of step n at p[2 + n]
  alignas(32) double c[10][4];   // tap i: (q[i], -zeroCoef[i], poleCoef[i], 0)
  alignas(32) double e[64];      // input, zero-padded
  alignas(16) float out[64][4];  // rounded (y[n], z[n-2], w[n-4], -) of step n
};

MERVOX_TARGET_AVX2 void CascadeAvx2(float s[60], const float *e, const float q[10],
                                    const WeightCoefs &wc, const float synMem[10], float *wsyn) {
  CascadeHistoryWide ch;
  for (int i = 0; i < 10; i++) {
    ch.c[i][0] = q[i];
    ch.c[i][1] = -(double)wc.zeroCoef[i];
    ch.c[i][2] = wc.poleCoef[i];
    ch.c[i][3] = 0.0;
  }
  int n = 0;
  if (e) {
    for (; n < 60; n += 4) _mm256_store_pd(ch.e + n, _mm256_cvtps_pd(_mm_loadu_ps(e + n)));
  }
  for (; n < 64; n++) ch.e[n] = 0.0;
  // History: lanes that only feed the first steps' unused outputs are zero.
  for (int m = -10; m < 0; m++) {
    double *h = ch.h[10 + m];
    h[0] = synMem[10 + m];
    h[1] = m >= -8 ? synMem[8 + m] : 0.0;
    h[2] = m >= -6 ? wsyn[m - 4] : 0.0;
    h[3] = 0.0;
  }
  // Steps -2 and -1: y[-2], y[-1] in lane 0 (the z inits of steps 0 and 1).
  for (int m = 0; m < 2; m++) {
    ch.p[m][0] = synMem[8 + m];
    ch.p[m][1] = ch.p[m][2] = ch.p[m][3] = 0.0;
  }
  __m256d c[10];
  for (int i = 0; i < 10; i++) c[i] = _mm256_load_pd(ch.c[i]);
  __m256d hlast = _mm256_load_pd(ch.h[9]);  // H[n-1], kept out of memory
  const __m256d zero = _mm256_setzero_pd();
  for (n = 0; n < 64; n++) {
    // (e[n], y[n-2], z[n-4], 0) from the outputs of step n - 2.
    const __m256d old = _mm256_load_pd(ch.p[n]);
    __m256d init = _mm256_permute4x64_pd(old, _MM_SHUFFLE(3, 1, 0, 0));
    init = _mm256_blend_pd(init, _mm256_broadcast_sd(&ch.e[n]), 1);
    init = _mm256_blend_pd(init, zero, 8);
    __m256d acc = _mm256_fmadd_pd(c[0], hlast, init);
#pragma GCC unroll 9
    for (int i = 1; i < 10; i++)
      acc = _mm256_add_pd(acc, _mm256_mul_pd(c[i], _mm256_load_pd(ch.h[10 + n - 1 - i])));
    const __m128 f = _mm256_cvtpd_ps(acc);
    _mm_store_ps(ch.out[n], f);
    const __m256d prev = _mm256_cvtps_pd(f);
    _mm256_store_pd(ch.p[2 + n], prev);
    // H[n] = (y[n], y[n-2], w[n-4], 0); steps 0..3 compute no weighted
    // output: H keeps the history there.
    hlast = _mm256_blend_pd(prev, _mm256_permute4x64_pd(init, _MM_SHUFFLE(3, 1, 1, 1)), 0xA);
    if (n < 4) hlast = _mm256_blend_pd(hlast, _mm256_set1_pd(wsyn[n - 4]), 4);
    _mm256_store_pd(ch.h[10 + n], hlast);
  }
  for (n = 0; n < 60; n++) {
    s[n] = ch.out[n][0];
    wsyn[n] = ch.out[n + 4][2];
  }
}

// Separate products and adds but the newest output's product fused, as in
// CascadeAvx2.
MERVOX_TARGET_AVX2 void ResponsesAvx2(float h[4][60], const float qlpc[4][10], const WeightCoefs wc[4]) {
  ResponseHistory rh;
  LoadResponses(&rh, qlpc, wc);
  _mm_store_ps(rh.out[0], _mm_set1_ps(1.0f));
  __m256d alast = _mm256_load_pd(rh.a[10]), blast = _mm256_load_pd(rh.b[10]);
  for (int n = 1; n <= 60; n++) {
    const int m = n - 1;
    // b[m] needs a[m], the a of the step before.
    const __m256d am = alast;
    if (n <= 59) {
      __m256d a = _mm256_fmadd_pd(_mm256_load_pd(rh.q[0]), alast, _mm256_load_pd(rh.u[n < 11 ? n : 11]));
#pragma GCC unroll 9
      for (int i = 1; i < 10; i++)
        a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_load_pd(rh.q[i]), _mm256_load_pd(rh.a[10 + n - 1 - i])));
      alast = _mm256_cvtps_pd(_mm256_cvtpd_ps(a));
      _mm256_store_pd(rh.a[10 + n], alast);
    }
    if (m >= 1) {
      __m256d b = _mm256_fmadd_pd(_mm256_load_pd(rh.p[0]), blast, am);
#pragma GCC unroll 9
      for (int i = 1; i < 10; i++)
        b = _mm256_add_pd(b, _mm256_mul_pd(_mm256_load_pd(rh.p[i]), _mm256_load_pd(rh.b[10 + m - 1 - i])));
      const __m128 f = _mm256_cvtpd_ps(b);
      _mm_store_ps(rh.out[m], f);
      blast = _mm256_cvtps_pd(f);
      _mm256_store_pd(rh.b[10 + m], blast);
    }
  }
  StoreResponses(h, rh);
}

}  // namespace

namespace {

// One pole filter of the cascade in every lane: u[n] += sum a[i-1] u[n-i].
MERVOX_TARGET_AVX2 inline void PoleLanesAvx2(double (*u)[kBatchLanes], const double (*a)[kBatchLanes]) {
  constexpr int V = kBatchLanes / 4;
  for (int n = 10; n < 70; n++) {
    __m256d acc[V];
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) acc[v] = _mm256_load_pd(&u[n][4 * v]);
#pragma GCC unroll 10
    for (int i = 1; i <= 10; i++)
#pragma GCC unroll 4
      for (int v = 0; v < V; v++)
        acc[v] = _mm256_add_pd(acc[v], _mm256_mul_pd(_mm256_load_pd(&a[i - 1][4 * v]), _mm256_load_pd(&u[n - i][4 * v])));
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) _mm256_store_pd(&u[n][4 * v], _mm256_cvtps_pd(_mm256_cvtpd_ps(acc[v])));
  }
}

// The streams of a batch in lanes, four to a vector; the zero filter is off
// the serial path.
MERVOX_TARGET_AVX2 void CascadeLanesAvx2(CascadeLanes *c) {
  constexpr int V = kBatchLanes / 4;
  PoleLanesAvx2(c->s, c->q);
  for (int n = 10; n < 70; n++) {
#pragma GCC unroll 4
    for (int v = 0; v < V; v++) {
      __m256d acc = _mm256_load_pd(&c->s[n][4 * v]);
      for (int i = 1; i <= 10; i++)
        acc = _mm256_fnmadd_pd(_mm256_load_pd(&c->z[i - 1][4 * v]), _mm256_load_pd(&c->s[n - i][4 * v]), acc);
      _mm256_store_pd(&c->w[n][4 * v], _mm256_cvtps_pd(_mm256_cvtpd_ps(acc)));
    }
  }
  PoleLanesAvx2(c->w, c->p);
}

}  // namespace

const SubframeFiltersKernels kSubframeFiltersAvx2 = {CascadeAvx2, SubtractShapedSse2, ResponsesAvx2,
                                                     CascadeLanesAvx2};

}  // namespace mervox
