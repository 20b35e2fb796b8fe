// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "dsp/frame.h"
#include "excitation/adaptive_cb_kernels.h"
#include "tables/acb_gain_tables.h"

namespace mervox {

namespace {

constexpr auto &kCross = kAcbCross;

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

void FilterOneStepSse2(float *dst, const float *src, float s0, const float imp[60], int n0) {
  if (n0 == 0) {
    dst[0] = s0;
    n0 = 1;
  }
  const __m128d s = _mm_set1_pd((double)s0);
  int n = n0;
  for (; n + 3 < kSubLen; n += 4) {
    const __m128 x = _mm_loadu_ps(src + n - 1), h = _mm_loadu_ps(imp + n);
    const __m128d lo = _mm_add_pd(_mm_cvtps_pd(x), _mm_mul_pd(s, _mm_cvtps_pd(h)));
    const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), _mm_mul_pd(s, _mm_cvtps_pd(_mm_movehl_ps(h, h))));
    _mm_storeu_ps(dst + n, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
  for (; n < kSubLen; n++) dst[n] = (float)((double)src[n - 1] + (double)s0 * imp[n]);
}

// The five taps and the target side by side in double: x[n] =
// (t_4, t_3, t_2, t_1, t_0, target)[n]. The taps lie one after another in
// memory, t_4 first.
void InterleaveTapsSse2(double (*x)[6], const AcbTaps *tp, const float target[60]) {
  const float *t4 = AcbTap(tp, 4);
  const float *t0 = AcbTap(tp, 0);
  for (int n = 0; n < kSubLen; n++) {
    for (int j = 0; j < 4; j++) x[n][j] = t4[j * kSubLen + n];
    x[n][4] = t0[n];
    x[n][5] = target[n];
  }
}

// All 20 correlations in eleven vectors of two sums each (two lanes repeat
// a sum another vector has; every sum runs over n = 0..59 in order).
void CorrelateAllSse2(AcbTaps *tp, const float target[60]) {
  alignas(16) double x[kSubLen][6];
  InterleaveTapsSse2(x, tp, target);
  __m128d v[11];
  for (int i = 0; i < 11; i++) v[i] = _mm_setzero_pd();
  for (int n = 0; n < kSubLen; n++) {
    const __m128d p43 = _mm_load_pd(x[n]), p21 = _mm_load_pd(x[n] + 2), p0g = _mm_load_pd(x[n] + 4);
    const __m128d p32 = _mm_loadu_pd(x[n] + 1), p10 = _mm_loadu_pd(x[n] + 3);
    const __m128d g = _mm_set1_pd(x[n][5]), t0 = _mm_set1_pd(x[n][4]), t4 = _mm_set1_pd(x[n][0]);
    const __m128d t3 = _mm_set1_pd(x[n][1]), t2 = _mm_set1_pd(x[n][2]), t1 = _mm_set1_pd(x[n][3]);
    v[0] = _mm_add_pd(v[0], _mm_mul_pd(g, p43));    // <tgt,t4> <tgt,t3>
    v[1] = _mm_add_pd(v[1], _mm_mul_pd(g, p21));    // <tgt,t2> <tgt,t1>
    v[2] = _mm_add_pd(v[2], _mm_mul_pd(t0, p43));   // <t0,t4> <t0,t3>
    v[3] = _mm_add_pd(v[3], _mm_mul_pd(t0, p21));   // <t0,t2> <t0,t1>
    v[4] = _mm_add_pd(v[4], _mm_mul_pd(t0, p0g));   // <t0,t0> <t0,tgt>
    v[5] = _mm_add_pd(v[5], _mm_mul_pd(t4, p43));   // <t4,t4> <t4,t3>
    v[6] = _mm_add_pd(v[6], _mm_mul_pd(t4, p21));   // <t4,t2> <t4,t1>
    v[7] = _mm_add_pd(v[7], _mm_mul_pd(t3, p32));   // <t3,t3> <t3,t2>
    v[8] = _mm_add_pd(v[8], _mm_mul_pd(t2, p21));   // <t2,t2> <t2,t1>
    v[9] = _mm_add_pd(v[9], _mm_mul_pd(t1, p10));   // <t1,t1> .
    v[10] = _mm_add_pd(v[10], _mm_mul_pd(t1, p32)); // <t1,t3> .
  }
  alignas(16) double r[11][2];
  for (int i = 0; i < 11; i++) _mm_store_pd(r[i], v[i]);
  float *c = tp->corr;
  c[0] = (float)r[4][1];
  c[1] = (float)r[1][1];
  c[2] = (float)r[1][0];
  c[3] = (float)r[0][1];
  c[4] = (float)r[0][0];
  c[5] = (float)(0.5 * r[4][0]);
  c[6] = (float)(0.5 * r[9][0]);
  c[7] = (float)(0.5 * r[8][0]);
  c[8] = (float)(0.5 * r[7][0]);
  c[9] = (float)(0.5 * r[5][0]);
  c[kCross[0][1]] = (float)r[3][1];
  c[kCross[0][2]] = (float)r[3][0];
  c[kCross[0][3]] = (float)r[2][1];
  c[kCross[0][4]] = (float)r[2][0];
  c[kCross[1][2]] = (float)r[8][1];
  c[kCross[1][3]] = (float)r[10][0];
  c[kCross[2][3]] = (float)r[7][1];
  c[kCross[1][4]] = (float)r[6][1];
  c[kCross[2][4]] = (float)r[6][0];
  c[kCross[3][4]] = (float)r[5][1];
}

void CorrelateT0Sse2(AcbTaps *tp, const float target[60]) {
  const float *t4 = AcbTap(tp, 4);
  const float *t0 = AcbTap(tp, 0);
  __m128d a = _mm_setzero_pd(), b = a, e = a;
  for (int n = 0; n < kSubLen; n++) {
    const __m128d s = _mm_set1_pd((double)t0[n]);
    a = _mm_add_pd(a, _mm_mul_pd(s, _mm_set_pd(t4[kSubLen + n], t4[n])));                // <t0,t4> <t0,t3>
    b = _mm_add_pd(b, _mm_mul_pd(s, _mm_set_pd(t4[3 * kSubLen + n], t4[2 * kSubLen + n])));  // <t0,t2> <t0,t1>
    e = _mm_add_pd(e, _mm_mul_pd(s, _mm_set_pd(target[n], t0[n])));                     // <t0,t0> <t0,tgt>
  }
  alignas(16) double r[3][2];
  _mm_store_pd(r[0], a);
  _mm_store_pd(r[1], b);
  _mm_store_pd(r[2], e);
  tp->corr[0] = (float)r[2][1];
  tp->corr[5] = (float)(0.5 * r[2][0]);
  tp->corr[kCross[0][1]] = (float)r[1][1];
  tp->corr[kCross[0][2]] = (float)r[1][0];
  tp->corr[kCross[0][3]] = (float)r[0][1];
  tp->corr[kCross[0][4]] = (float)r[0][0];
}

// Two rows to a vector, four vectors side by side.
void ScoreRowsSse2(double c[8], const float (*rows)[20], const float corr[20]) {
  __m128d s[4];
  for (int h = 0; h < 4; h++) s[h] = _mm_setzero_pd();
  for (int m = 0; m < 20; m++) {
    const __m128d w = _mm_set1_pd((double)corr[m]);
    for (int h = 0; h < 4; h++)
      s[h] = _mm_add_pd(s[h], _mm_mul_pd(_mm_set_pd(rows[2 * h + 1][m], rows[2 * h][m]), w));
  }
  for (int h = 0; h < 4; h++) _mm_storeu_pd(c + 2 * h, s[h]);
}

// Four outputs at a time, still descending: the reads of outputs n - 3 .. n
// end 15 samples below n - 3, so none of them sees a new value.
void BuildFromTapsSse2(float *exc, int32_t T, const float *row) {
  for (int n = kSubLen - 4; n >= 0; n -= 4) {
    const float *x = exc + n - T - 2;
    __m128 v = _mm_loadu_ps(x);
    __m128d b = _mm_set1_pd((double)row[0]);
    __m128d lo = _mm_mul_pd(b, _mm_cvtps_pd(v)), hi = _mm_mul_pd(b, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
    lo = _mm_cvtps_pd(_mm_cvtpd_ps(lo));
    hi = _mm_cvtps_pd(_mm_cvtpd_ps(hi));
    for (int j = 1; j < 5; j++) {
      v = _mm_loadu_ps(x + j);
      b = _mm_set1_pd((double)row[j]);
      lo = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(lo, _mm_mul_pd(b, _mm_cvtps_pd(v)))));
      hi = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_add_pd(hi, _mm_mul_pd(b, _mm_cvtps_pd(_mm_movehl_ps(v, v))))));
    }
    _mm_storeu_ps(exc + n, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
}

void RemoveContributionSse2(float target[60], const float (*taps)[60], const float *row) {
  __m128d b[5];
  for (int j = 0; j < 5; j++) b[j] = _mm_set1_pd((double)row[j]);
  for (int n = 0; n < kSubLen; n += 4) {
    const __m128 y = _mm_loadu_ps(target + n);
    __m128d lo = _mm_cvtps_pd(y), hi = _mm_cvtps_pd(_mm_movehl_ps(y, y));
    for (int j = 0; j < 5; j++) {
      const __m128 t = _mm_loadu_ps(taps[j] + n);
      lo = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_sub_pd(lo, _mm_mul_pd(b[j], _mm_cvtps_pd(t)))));
      hi = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_sub_pd(hi, _mm_mul_pd(b[j], _mm_cvtps_pd(_mm_movehl_ps(t, t))))));
    }
    _mm_storeu_ps(target + n, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
  }
}

}  // namespace

const AdaptiveCbKernels kAdaptiveCbSse2 = {
    FilterLeastDelayedSse2, FilterOneStepSse2, CorrelateAllSse2,  CorrelateT0Sse2,       ScoreSlotsSse2,
    ScoreAllRowsSse2,       ScoreRowsSse2,     BuildFromTapsSse2, RemoveContributionSse2};

}  // namespace mervox
