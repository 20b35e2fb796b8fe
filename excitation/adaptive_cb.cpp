// SPDX-License-Identifier: BSD-3-Clause
#include "excitation/adaptive_cb.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "api/scan_best.h"
#include "api/simd_path.h"
#include "api/simd_portable.h"
#include "tables/acb_gain_tables.h"
#include "tables/acb_row_damped.h"

#if MERVOX_HAVE_AVX2
#include <immintrin.h>
#endif

namespace mervox {

namespace {

constexpr int kSub = 60;

// Shortest lag whose taps never reach into the current subframe: from here on
// the taps of lag T + 1 are those of lag T shifted by one tap.
constexpr int32_t kNoPeriodicLag = 62;

// Position of <t_i, t_j> (i != j) in the correlation vector.
constexpr int kCross[5][5] = {
    {-1, 10, 11, 13, 16},
    {10, -1, 12, 14, 17},
    {11, 12, -1, 15, 18},
    {13, 14, 15, -1, 19},
    {16, 17, 18, 19, -1},
};

float *Tap(AcbTaps *tp, int j) { return tp->vec[tp->step + 4 - j]; }

float Dot(const float *a, const float *b) {
  double s = 0.0;
  for (int n = 0; n < kSub; n++) s += (double)a[n] * b[n];
  return (float)s;
}

float HalfEnergy(const float *a) {
  double s = 0.0;
  for (int n = 0; n < kSub; n++) s += (double)a[n] * a[n];
  return (float)(0.5 * s);
}

// One block of t_4 outputs, (t4, sd, ip, n) as in FilterT4Block* below.
using T4BlockFn = void (*)(float *, const double *, const double *, int);

// t_4[n] for n = n0..59 as a running single-precision sum over m = 0..n of
// imp[n-m] * s_4[m], with s_4[m] = exc[m - T + 2]; the last term uses the
// unit imp[0].
// Each output is its own chain of rounded multiply-adds; four chains run
// side by side (the rounding order within each is unchanged), so the
// processor overlaps their latencies.
#if MERVOX_SSE2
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
#endif

void FilterLeastDelayedPortable(float *t4, const float *exc, const float imp[60], int32_t T, int n0) {
  const float *s4 = exc - T + 2;
#if MERVOX_SSE2
  double sd[kSub], impPad[2 + kSub];  // ip[k] = imp[k] for k >= 1, zero for k = -1, 0
  for (int m = 0; m < kSub; m++) sd[m] = s4[m];
  impPad[0] = impPad[1] = 0.0;
  for (int k = 1; k < kSub; k++) impPad[1 + k] = imp[k];
  const double *ip = impPad + 1;
  int b = n0;
  for (; b + 12 <= kSub; b += 12) FilterT4BlockSse2<6>(t4, sd, ip, b);
  if (const int v = (kSub - b) / 2) kT4BlocksSse2[v](t4, sd, ip, b);
  n0 = b + (kSub - b) / 2 * 2;  // at most one output left
#endif
  int n = n0;
  for (; n + 3 < kSub; n += 4) {
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    int m = 0;
    for (; m < n; m++) {
      a0 = (float)((double)a0 + (double)imp[n - m] * s4[m]);
      a1 = (float)((double)a1 + (double)imp[n + 1 - m] * s4[m]);
      a2 = (float)((double)a2 + (double)imp[n + 2 - m] * s4[m]);
      a3 = (float)((double)a3 + (double)imp[n + 3 - m] * s4[m]);
    }
    // m = n: chain 0 is complete; the others take their last terms.
    a1 = (float)((double)a1 + (double)imp[1] * s4[n]);
    a2 = (float)((double)a2 + (double)imp[2] * s4[n]);
    a3 = (float)((double)a3 + (double)imp[3] * s4[n]);
    a2 = (float)((double)a2 + (double)imp[1] * s4[n + 1]);
    a3 = (float)((double)a3 + (double)imp[2] * s4[n + 1]);
    a3 = (float)((double)a3 + (double)imp[1] * s4[n + 2]);
    t4[n] = (float)((double)a0 + s4[n]);
    t4[n + 1] = (float)((double)a1 + s4[n + 1]);
    t4[n + 2] = (float)((double)a2 + s4[n + 2]);
    t4[n + 3] = (float)((double)a3 + s4[n + 3]);
  }
  for (; n < kSub; n++) {
    float acc = 0.0f;
    for (int m = 0; m < n; m++) acc = (float)((double)acc + (double)imp[n - m] * s4[m]);
    t4[n] = (float)((double)acc + s4[n]);
  }
}

// One tap more delay: dst[n] = src[n-1] + s0 * imp[n] for n = n0..59, and
// dst[0] = s0 when n0 is 0. s0 is the first sample of the more delayed tap;
// the rest of it is src's tap shifted by one.
void FilterOneStepPortable(float *dst, const float *src, float s0, const float imp[60], int n0) {
  if (n0 == 0) {
    dst[0] = s0;
    n0 = 1;
  }
  for (int n = n0; n < kSub; n++) dst[n] = (float)((double)src[n - 1] + (double)s0 * imp[n]);
}

void CorrelateAllPortable(AcbTaps *tp, const float target[60]) {
  for (int j = 0; j < 5; j++) {
    tp->corr[j] = Dot(target, Tap(tp, j));
    tp->corr[5 + j] = HalfEnergy(Tap(tp, j));
  }
  for (int j = 1; j < 5; j++)
    for (int i = 0; i < j; i++) tp->corr[kCross[i][j]] = Dot(Tap(tp, i), Tap(tp, j));
}

// The six correlations that involve t_0: <target,t_0>, 0.5<t_0,t_0> and
// <t_0,t_j>, j = 1..4 (the others carry over when the lag moves on).
void CorrelateT0Portable(AcbTaps *tp, const float target[60]) {
  const float *t0 = Tap(tp, 0);
  tp->corr[0] = Dot(target, t0);
  tp->corr[5] = HalfEnergy(t0);
  for (int j = 1; j < 5; j++) tp->corr[kCross[0][j]] = Dot(t0, Tap(tp, j));
}

// Criteria of the rows in column slots first .. first + count - 1 of a
// column-major gain table (count a multiple of 4):
// c[i] = sum over m = 0..19 of cols[m][first + i] * corr[m], in that order.
void ScoreSlotsPortable(double *c, const float *cols, const double *colsD, int stride, int first,
                        int count, const float corr[20]) {
#if MERVOX_SSE2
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
  (void)cols;
  return;
#else
  (void)colsD;
#endif
  for (int i = 0; i < count; i++) {
    double s = 0.0;
    for (int m = 0; m < 20; m++) s += (double)cols[m * stride + first + i] * corr[m];
    c[i] = s;
  }
}

// Criteria of every row of a table in row order: c[r] for r = 0 .. 4 group - 1
// (the slots past the last row score 0).
void ScoreAllRowsPortable(double *c, const float *cols, const double *colsD, int group,
                          const float corr[20]) {
  double slots[4 * kAcbGainGroup170];
  ScoreSlotsPortable(slots, cols, colsD, 4 * group, 0, 4 * group, corr);
  for (int r = 0; r < 4 * group; r++) c[r] = slots[(r & 3) * group + (r >> 2)];
}

// Criteria of eight consecutive rows of a row-major gain table.
void ScoreRowsPortable(double c[8], const float (*rows)[20], const float corr[20]) {
  for (int i = 0; i < 8; i++) c[i] = AcbCriterion(rows[i], corr);
}

#if MERVOX_HAVE_AVX2
// The same sums, four (or eight) side by side: lane l of a vector is one
// output or one sum, run through its terms in the original order. Each
// product is of two floats, exact in double, so a fused multiply-add rounds
// exactly as the separate multiply and add do.

// Outputs n .. n + 4V - 1 of t_4, lane l of vector k being output
// n + 4k + l. For m < n every lane takes the term imp[n + 4k + l - m] * s4[m];
// for m = n + d only the lanes with 4k + l > d do (the others are complete),
// so those steps blend. V chains in flight hide the latency of each rounded
// multiply-add.
template <int V>
MERVOX_TARGET_AVX2 inline void FilterT4Block(float *t4, const double *sd, const double *ip, int n) {
  const __m256d keep[3] = {
      _mm256_castsi256_pd(_mm256_set_epi64x(-1, -1, -1, 0)),
      _mm256_castsi256_pd(_mm256_set_epi64x(-1, -1, 0, 0)),
      _mm256_castsi256_pd(_mm256_set_epi64x(-1, 0, 0, 0)),
  };
  __m256d a[V];
#pragma GCC unroll 9
  for (int k = 0; k < V; k++) a[k] = _mm256_setzero_pd();
  for (int m = 0; m < n; m++) {
    const __m256d s = _mm256_broadcast_sd(sd + m);
#pragma GCC unroll 9
    for (int k = 0; k < V; k++) {
      const __m256d t = _mm256_fmadd_pd(_mm256_loadu_pd(ip + n + 4 * k - m), s, a[k]);
      a[k] = _mm256_cvtps_pd(_mm256_cvtpd_ps(t));
    }
  }
#pragma GCC unroll 35
  for (int d = 0; d < 4 * V - 1; d++) {
    const __m256d s = _mm256_broadcast_sd(sd + n + d);
#pragma GCC unroll 9
    for (int k = 0; k < V; k++) {
      if (d >= 4 * k + 3) continue;
      __m256d t = _mm256_fmadd_pd(_mm256_loadu_pd(ip + 4 * k - d), s, a[k]);
      t = _mm256_cvtps_pd(_mm256_cvtpd_ps(t));
      a[k] = d < 4 * k ? t : _mm256_blendv_pd(a[k], t, keep[d - 4 * k]);
    }
  }
  // The last term of each output uses the unit imp[0].
#pragma GCC unroll 9
  for (int k = 0; k < V; k++)
    _mm_storeu_ps(t4 + n + 4 * k, _mm256_cvtpd_ps(_mm256_add_pd(a[k], _mm256_loadu_pd(sd + n + 4 * k))));
}

// FilterT4Block<V> by V.
constexpr T4BlockFn kT4Blocks[] = {nullptr,          FilterT4Block<1>, FilterT4Block<2>, FilterT4Block<3>,
                                   FilterT4Block<4>, FilterT4Block<5>, FilterT4Block<6>, FilterT4Block<7>,
                                   FilterT4Block<8>, FilterT4Block<9>};

MERVOX_TARGET_AVX2 void FilterLeastDelayedAvx2(float *t4, const float *exc, const float imp[60],
                                               int32_t T, int n0) {
  const float *s4 = exc - T + 2;
  alignas(32) double sd[kSub];
  for (int m = 0; m < kSub; m += 4) _mm256_store_pd(sd + m, _mm256_cvtps_pd(_mm_loadu_ps(s4 + m)));
  // The response in double (converted once, not at every term):
  // ip[k] = imp[k] for k >= 1, zero for k = -3..0.
  alignas(32) double impPad[4 + kSub];
  _mm256_store_pd(impPad, _mm256_setzero_pd());
  for (int k = 0; k < kSub; k += 4) _mm256_storeu_pd(impPad + 3 + k, _mm256_cvtps_pd(_mm_loadu_ps(imp + k)));
  impPad[3] = 0.0;
  const double *ip = impPad + 3;
  // A block's chains wait on each other only within it, so the latency adds
  // up block by block: the last (longest) block takes up to nine vectors, the
  // first the rest.
  int n = n0;
  const int vectors = (kSub - n) / 4;
  if (vectors > 9) {
    kT4Blocks[vectors - 9](t4, sd, ip, n);
    n += 4 * (vectors - 9);
  }
  if (const int v = (kSub - n) / 4) kT4Blocks[v](t4, sd, ip, n);
  n += (kSub - n) / 4 * 4;
  for (; n < kSub; n++) {
    float acc = 0.0f;
    for (int m = 0; m < n; m++) acc = (float)((double)acc + (double)imp[n - m] * s4[m]);
    t4[n] = (float)((double)acc + s4[n]);
  }
}

MERVOX_TARGET_AVX2 void FilterOneStepAvx2(float *dst, const float *src, float s0, const float imp[60],
                                          int n0) {
  if (n0 == 0) {
    dst[0] = s0;
    n0 = 1;
  }
  const __m256d s = _mm256_set1_pd((double)s0);
  int n = n0;
  for (; n + 3 < kSub; n += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(src + n - 1));
    const __m256d h = _mm256_cvtps_pd(_mm_loadu_ps(imp + n));
    _mm_storeu_ps(dst + n, _mm256_cvtpd_ps(_mm256_fmadd_pd(s, h, x)));
  }
  for (; n < kSub; n++) dst[n] = (float)((double)src[n - 1] + (double)s0 * imp[n]);
}

// The five taps and the target side by side in double: x[n] =
// (t_4, t_3, t_2, t_1, t_0, target, 0, 0)[n]. The taps lie one after another
// in memory, t_4 first.
MERVOX_TARGET_AVX2 void InterleaveTaps(double (*x)[8], const AcbTaps *tp, const float target[60]) {
  const float *t4 = AcbTap(tp, 4);
  const float *t0 = AcbTap(tp, 0);
  for (int n = 0; n < kSub; n += 4) {
    __m128 r0 = _mm_loadu_ps(t4 + n), r1 = _mm_loadu_ps(t4 + kSub + n);
    __m128 r2 = _mm_loadu_ps(t4 + 2 * kSub + n), r3 = _mm_loadu_ps(t4 + 3 * kSub + n);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    _mm256_store_pd(x[n], _mm256_cvtps_pd(r0));
    _mm256_store_pd(x[n + 1], _mm256_cvtps_pd(r1));
    _mm256_store_pd(x[n + 2], _mm256_cvtps_pd(r2));
    _mm256_store_pd(x[n + 3], _mm256_cvtps_pd(r3));
    const __m128 a = _mm_loadu_ps(t0 + n), g = _mm_loadu_ps(target + n);
    const __m256d lo = _mm256_cvtps_pd(_mm_unpacklo_ps(a, g));
    const __m256d hi = _mm256_cvtps_pd(_mm_unpackhi_ps(a, g));
    const __m128d z = _mm_setzero_pd();
    _mm_store_pd(x[n] + 4, _mm256_castpd256_pd128(lo));
    _mm_store_pd(x[n + 1] + 4, _mm256_extractf128_pd(lo, 1));
    _mm_store_pd(x[n + 2] + 4, _mm256_castpd256_pd128(hi));
    _mm_store_pd(x[n + 3] + 4, _mm256_extractf128_pd(hi, 1));
    for (int i = 0; i < 4; i++) _mm_store_pd(x[n + i] + 6, z);
  }
}

// All 20 correlations in seven vectors of four sums each (some lanes repeat
// a sum another vector has; every sum runs over n = 0..59 in order). Few
// chains: separate products and adds, the add being quicker than a fused
// multiply-add on the chain (exact products, the same rounding).
MERVOX_TARGET_AVX2 void CorrelateAllAvx2(AcbTaps *tp, const float target[60]) {
  alignas(32) double x[kSub][8];
  InterleaveTaps(x, tp, target);
  __m256d g = _mm256_setzero_pd(), a0 = g, b0 = g, a4 = g, a1 = g, a2 = g, a3 = g;
  for (int n = 0; n < kSub; n++) {
    const __m256d lo = _mm256_load_pd(x[n]);      // t4 t3 t2 t1
    const __m256d mid = _mm256_loadu_pd(x[n] + 1);  // t3 t2 t1 t0
    const __m256d hi = _mm256_load_pd(x[n] + 4);    // t0 target 0 0
    g = _mm256_add_pd(g, _mm256_mul_pd(_mm256_broadcast_sd(x[n] + 5), lo));    // <tgt,t4> <tgt,t3> <tgt,t2> <tgt,t1>
    a0 = _mm256_add_pd(a0, _mm256_mul_pd(_mm256_broadcast_sd(x[n] + 4), lo));  // <t0,t4> <t0,t3> <t0,t2> <t0,t1>
    b0 = _mm256_add_pd(b0, _mm256_mul_pd(_mm256_broadcast_sd(x[n] + 4), hi));  // <t0,t0> <t0,tgt>
    a4 = _mm256_add_pd(a4, _mm256_mul_pd(_mm256_broadcast_sd(x[n] + 0), lo));  // <t4,t4> <t4,t3> <t4,t2> <t4,t1>
    a1 = _mm256_add_pd(a1, _mm256_mul_pd(_mm256_broadcast_sd(x[n] + 3), mid)); // <t1,t3> <t1,t2> <t1,t1> .
    a2 = _mm256_add_pd(a2, _mm256_mul_pd(_mm256_broadcast_sd(x[n] + 2), mid)); // <t2,t3> <t2,t2> . .
    a3 = _mm256_add_pd(a3, _mm256_mul_pd(_mm256_broadcast_sd(x[n] + 1), mid)); // <t3,t3> . . .
  }
  alignas(32) double v[7][4];
  _mm256_store_pd(v[0], g);
  _mm256_store_pd(v[1], a0);
  _mm256_store_pd(v[2], b0);
  _mm256_store_pd(v[3], a4);
  _mm256_store_pd(v[4], a1);
  _mm256_store_pd(v[5], a2);
  _mm256_store_pd(v[6], a3);
  float *c = tp->corr;
  c[0] = (float)v[2][1];
  for (int j = 1; j < 5; j++) c[j] = (float)v[0][4 - j];
  c[5] = (float)(0.5 * v[2][0]);
  c[6] = (float)(0.5 * v[4][2]);
  c[7] = (float)(0.5 * v[5][1]);
  c[8] = (float)(0.5 * v[6][0]);
  c[9] = (float)(0.5 * v[3][0]);
  for (int j = 1; j < 5; j++) c[kCross[0][j]] = (float)v[1][4 - j];
  c[kCross[1][2]] = (float)v[4][1];
  c[kCross[1][3]] = (float)v[4][0];
  c[kCross[2][3]] = (float)v[5][0];
  c[kCross[1][4]] = (float)v[3][3];
  c[kCross[2][4]] = (float)v[3][2];
  c[kCross[3][4]] = (float)v[3][1];
}

MERVOX_TARGET_AVX2 void CorrelateT0Avx2(AcbTaps *tp, const float target[60]) {
  alignas(32) double x[kSub][8];
  InterleaveTaps(x, tp, target);
  __m256d a0 = _mm256_setzero_pd(), b0 = a0;
  for (int n = 0; n < kSub; n++) {
    const __m256d t0 = _mm256_broadcast_sd(x[n] + 4);
    a0 = _mm256_add_pd(a0, _mm256_mul_pd(t0, _mm256_load_pd(x[n])));
    b0 = _mm256_add_pd(b0, _mm256_mul_pd(t0, _mm256_load_pd(x[n] + 4)));
  }
  alignas(32) double v[2][4];
  _mm256_store_pd(v[0], a0);
  _mm256_store_pd(v[1], b0);
  tp->corr[0] = (float)v[1][1];
  tp->corr[5] = (float)(0.5 * v[1][0]);
  for (int j = 1; j < 5; j++) tp->corr[kCross[0][j]] = (float)v[0][4 - j];
}

// V vectors of four slots side by side; the stride is a constant, so that
// the twenty column reads of a vector are fixed offsets from one pointer.
template <int kStride, int V>
MERVOX_TARGET_AVX2 inline void ScoreSlotBlock(double *c, const double *p, const __m256d w[20]) {
  __m256d s[V];
#pragma GCC unroll 6
  for (int k = 0; k < V; k++) s[k] = _mm256_setzero_pd();
#pragma GCC unroll 20
  for (int m = 0; m < 20; m++)
#pragma GCC unroll 6
  for (int k = 0; k < V; k++)
      s[k] = _mm256_fmadd_pd(_mm256_loadu_pd(p + m * kStride + 4 * k), w[m], s[k]);
#pragma GCC unroll 6
  for (int k = 0; k < V; k++) _mm256_storeu_pd(c + 4 * k, s[k]);
}

// ScoreSlotBlock<kStride, V> by V, for the block that ends the run.
using SlotBlockFn = void (*)(double *, const double *, const __m256d *);
template <int kStride>
constexpr SlotBlockFn kSlotBlocks[] = {nullptr, ScoreSlotBlock<kStride, 1>, ScoreSlotBlock<kStride, 2>,
                                       ScoreSlotBlock<kStride, 3>, ScoreSlotBlock<kStride, 4>,
                                       ScoreSlotBlock<kStride, 5>};

template <int kStride>
MERVOX_TARGET_AVX2 void ScoreSlotsAvx2Fixed(double *c, const double *cols, int first, int count,
                                            const float corr[20]) {
  __m256d w[20];
  for (int m = 0; m < 20; m++) w[m] = _mm256_set1_pd((double)corr[m]);
  const double *p = cols + first;
  int i = 0;
  for (; i + 24 <= count; i += 24) ScoreSlotBlock<kStride, 6>(c + i, p + i, w);
  if (const int v = (count - i) / 4) kSlotBlocks<kStride>[v](c + i, p + i, w);
}

// Reads the double copy of the table, so that no entry is converted.
MERVOX_TARGET_AVX2 void ScoreSlotsAvx2(double *c, const float *cols, const double *colsD, int stride,
                                       int first, int count, const float corr[20]) {
  if (stride == 4 * kAcbGainGroup170)
    ScoreSlotsAvx2Fixed<4 * kAcbGainGroup170>(c, colsD, first, count, corr);
  else if (stride == 4 * kAcbGainGroup85)
    ScoreSlotsAvx2Fixed<4 * kAcbGainGroup85>(c, colsD, first, count, corr);
  else
    ScoreSlotsPortable(c, cols, colsD, stride, first, count, corr);
}

// The slot scores of the four residue groups, put in row order four by four
// (a 4 x 4 transpose: rows 4q .. 4q + 3 are slot q of groups 0..3).
MERVOX_TARGET_AVX2 void ScoreAllRowsAvx2(double *c, const float *cols, const double *colsD, int group,
                                         const float corr[20]) {
  alignas(32) double slots[4 * kAcbGainGroup170];
  ScoreSlotsAvx2(slots, cols, colsD, 4 * group, 0, 4 * group, corr);
  for (int q = 0; q < group; q += 4) {
    const __m256d g0 = _mm256_load_pd(slots + q), g1 = _mm256_load_pd(slots + group + q);
    const __m256d g2 = _mm256_load_pd(slots + 2 * group + q), g3 = _mm256_load_pd(slots + 3 * group + q);
    const __m256d lo01 = _mm256_unpacklo_pd(g0, g1), hi01 = _mm256_unpackhi_pd(g0, g1);
    const __m256d lo23 = _mm256_unpacklo_pd(g2, g3), hi23 = _mm256_unpackhi_pd(g2, g3);
    _mm256_storeu_pd(c + 4 * q, _mm256_permute2f128_pd(lo01, lo23, 0x20));
    _mm256_storeu_pd(c + 4 * q + 4, _mm256_permute2f128_pd(hi01, hi23, 0x20));
    _mm256_storeu_pd(c + 4 * q + 8, _mm256_permute2f128_pd(lo01, lo23, 0x31));
    _mm256_storeu_pd(c + 4 * q + 12, _mm256_permute2f128_pd(hi01, hi23, 0x31));
  }
}

MERVOX_TARGET_AVX2 void ScoreRowsAvx2(double c[8], const float (*rows)[20], const float corr[20]) {
  for (int h = 0; h < 8; h += 4) {
    __m256d s = _mm256_setzero_pd();
    for (int k = 0; k < 20; k += 4) {
      __m128 r0 = _mm_loadu_ps(rows[h] + k), r1 = _mm_loadu_ps(rows[h + 1] + k);
      __m128 r2 = _mm_loadu_ps(rows[h + 2] + k), r3 = _mm_loadu_ps(rows[h + 3] + k);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r0 = entry k of the four rows, ...
      s = _mm256_fmadd_pd(_mm256_cvtps_pd(r0), _mm256_set1_pd((double)corr[k]), s);
      s = _mm256_fmadd_pd(_mm256_cvtps_pd(r1), _mm256_set1_pd((double)corr[k + 1]), s);
      s = _mm256_fmadd_pd(_mm256_cvtps_pd(r2), _mm256_set1_pd((double)corr[k + 2]), s);
      s = _mm256_fmadd_pd(_mm256_cvtps_pd(r3), _mm256_set1_pd((double)corr[k + 3]), s);
    }
    _mm256_storeu_pd(c + h, s);
  }
}
#endif  // MERVOX_HAVE_AVX2


void FilterLeastDelayed(float *t4, const float *exc, const float imp[60], int32_t T, int n0) {
  MERVOX_DISPATCH(FilterLeastDelayed, t4, exc, imp, T, n0);
}
void FilterOneStep(float *dst, const float *src, float s0, const float imp[60], int n0) {
  MERVOX_DISPATCH(FilterOneStep, dst, src, s0, imp, n0);
}
void CorrelateAll(AcbTaps *tp, const float target[60]) { MERVOX_DISPATCH(CorrelateAll, tp, target); }
void CorrelateT0(AcbTaps *tp, const float target[60]) { MERVOX_DISPATCH(CorrelateT0, tp, target); }
void ScoreSlots(double *c, const float *cols, const double *colsD, int stride, int first, int count,
                const float corr[20]) {
  MERVOX_DISPATCH(ScoreSlots, c, cols, colsD, stride, first, count, corr);
}
void ScoreAllRows(double *c, const float *cols, const double *colsD, int group, const float corr[20]) {
  MERVOX_DISPATCH(ScoreAllRows, c, cols, colsD, group, corr);
}
void ScoreRows(double c[8], const float (*rows)[20], const float corr[20]) {
  MERVOX_DISPATCH(ScoreRows, c, rows, corr);
}

// Gain table of lag T (tableLag is T in even subframes, the reference lag in
// odd ones), by rows and by columns.
struct GainTable {
  const float (*rows)[20];
  const float *cols;     // 20 columns of 4 * group slots
  const double *colsD;   // the same in double
  int n;              // rows
  int group;          // slots per residue group
};

GainTable GainTableOf(int32_t lowRate, int32_t tableLag) {
  if (lowRate != 0 || tableLag >= 58) return {acbGainTable170, acbGainCols170[0], acbGainColsD170[0], 170, kAcbGainGroup170};
  return {acbGainTable85, acbGainCols85[0], acbGainColsD85[0], 85, kAcbGainGroup85};
}

// exc[n] = b_0 x[n - T - 2] + ... + b_4 x[n - T + 2] for n = 59 down to 0,
// summed in tap order and rounded to single precision after each tap.
// Descending n: every read lies at least 15 samples before the write, so it
// still holds the history or its periodic continuation.
void BuildFromTapsPortable(float *exc, int32_t T, const float *row) {
  for (int n = kSub - 1; n >= 0; n--) {
    const float *x = exc + n - T - 2;
    float acc = (float)((double)row[0] * x[0]);
    for (int j = 1; j < 5; j++) acc = (float)((double)acc + (double)row[j] * x[j]);
    exc[n] = acc;
  }
}

#if MERVOX_HAVE_AVX2
// Four outputs at a time, still descending: the reads of outputs n - 3 .. n
// end 15 samples below n - 3, so none of them sees a new value.
MERVOX_TARGET_AVX2 void BuildFromTapsAvx2(float *exc, int32_t T, const float *row) {
  for (int n = kSub - 4; n >= 0; n -= 4) {
    const float *x = exc + n - T - 2;
    __m256d acc = _mm256_mul_pd(_mm256_set1_pd((double)row[0]), _mm256_cvtps_pd(_mm_loadu_ps(x)));
    acc = _mm256_cvtps_pd(_mm256_cvtpd_ps(acc));
    for (int j = 1; j < 5; j++) {
      acc = _mm256_fmadd_pd(_mm256_set1_pd((double)row[j]), _mm256_cvtps_pd(_mm_loadu_ps(x + j)), acc);
      acc = _mm256_cvtps_pd(_mm256_cvtpd_ps(acc));
    }
    _mm_storeu_ps(exc + n, _mm256_cvtpd_ps(acc));
  }
}
#endif  // MERVOX_HAVE_AVX2

void BuildFromTaps(float *exc, int32_t T, const float *row) { MERVOX_DISPATCH(BuildFromTaps, exc, T, row); }

// target[n] -= b_j t_j[n] for j = 0..4 in turn, rounded to single precision
// after each tap.
void RemoveContributionPortable(float target[60], const float (*taps)[60], const float *row) {
  for (int n = 0; n < kSub; n++) {
    float y = target[n];
    for (int j = 0; j < 5; j++) y = (float)((double)y - (double)row[j] * taps[j][n]);
    target[n] = y;
  }
}

#if MERVOX_HAVE_AVX2
MERVOX_TARGET_AVX2 void RemoveContributionAvx2(float target[60], const float (*taps)[60], const float *row) {
  __m256d b[5];
  for (int j = 0; j < 5; j++) b[j] = _mm256_set1_pd((double)row[j]);
  for (int n = 0; n < kSub; n += 4) {
    __m256d y = _mm256_cvtps_pd(_mm_loadu_ps(target + n));
    for (int j = 0; j < 5; j++) {
      y = _mm256_fnmadd_pd(b[j], _mm256_cvtps_pd(_mm_loadu_ps(taps[j] + n)), y);
      if (j < 4) y = _mm256_cvtps_pd(_mm256_cvtpd_ps(y));
    }
    _mm_storeu_ps(target + n, _mm256_cvtpd_ps(y));
  }
}
#endif  // MERVOX_HAVE_AVX2

void RemoveContribution(float target[60], const float (*taps)[60], const float *row) {
  MERVOX_DISPATCH(RemoveContribution, target, taps, row);
}

}  // namespace

void CopyPeriodic(float *dst, const float *src) {
  const std::ptrdiff_t d = dst - src;
  if (d >= kNoPeriodicLag) return;
  // Increasing i: values written earlier in the loop are read again, which
  // repeats the last period as often as needed.
  for (std::ptrdiff_t i = 0; i <= 61 - d; i++) dst[i] = src[i];
}

void BuildAcbVector(float *exc, int32_t T, const float *row) {
  CopyPeriodic(exc, exc - T);
  BuildFromTaps(exc, T, row);
}

void AcbTapsFirstLag(AcbTaps *tp, const float *exc, const float imp[60], const float target[60],
                     int32_t T) {
  tp->step = 0;
  tp->lag = T;
  FilterLeastDelayed(Tap(tp, 4), exc, imp, T, 0);
  for (int j = 4; j >= 1; j--) FilterOneStep(Tap(tp, j - 1), Tap(tp, j), exc[-T - 3 + j], imp, 0);
  CorrelateAll(tp, target);
}

void AcbTapsNextLag(AcbTaps *tp, const float *exc, const float imp[60], const float target[60]) {
  const int32_t T = tp->lag + 1;
  if (tp->step >= kMaxAcbLags - 1) {
    // Out of window room: start afresh (exact, just not incremental).
    AcbTapsFirstLag(tp, exc, imp, target, T);
    return;
  }
  tp->step++;
  tp->lag = T;
  if (T >= kNoPeriodicLag) {
    // t_1..t_4 are the old t_0..t_3 (window moved); only t_0 is new.
    FilterOneStep(Tap(tp, 0), Tap(tp, 1), exc[-T - 2], imp, 0);
    float old[20];
    std::memcpy(old, tp->corr, sizeof old);
    for (int j = 1; j < 5; j++) {
      tp->corr[j] = old[j - 1];
      tp->corr[5 + j] = old[4 + j];
      for (int i = 1; i < j; i++) tp->corr[kCross[i][j]] = old[kCross[i - 1][j - 1]];
    }
    CorrelateT0(tp, target);
    return;
  }
  // The periodic continuation changed: samples from T - 2 on differ in every
  // tap but t_0, which is rebuilt whole.
  const int n0 = T - 2;
  FilterLeastDelayed(Tap(tp, 4), exc, imp, T, n0);
  for (int j = 4; j >= 2; j--) FilterOneStep(Tap(tp, j - 1), Tap(tp, j), exc[-T - 3 + j], imp, n0);
  FilterOneStep(Tap(tp, 0), Tap(tp, 1), exc[-T - 2], imp, 0);
  CorrelateAll(tp, target);
}

const float *AcbGainRow(int32_t lowRate, int32_t tableLag, int32_t index) {
  return GainTableOf(lowRate, tableLag).rows[index];
}

double AcbCriterion(const float row[20], const float corr[20]) {
  double s = 0.0;
  for (int m = 0; m < 20; m++) s += (double)row[m] * corr[m];
  return s;
}

void SearchAdaptiveCb(float target[60], float *exc, const float imp[60], FrameParams *fp,
                      int32_t lowRate, int32_t searchVariant, int k, bool dampedRowsOnly) {
  const bool odd = (k & 1) != 0;
  const bool coarse = searchVariant == 1;
  int32_t L = fp->lag[k >> 1];
  // Even subframes: the open-loop lag, kept inside 19..140 so that all three
  // lags are codable. Odd ones: the lag just chosen (18..141); holding it
  // there as well keeps every read inside the 145-sample history.
  if (odd) {
    if (L < 18) L = 18;
    if (L > 141) L = 141;
  } else {
    if (L < 19) L = 19;
    if (L > 140) L = 140;
  }
  const int nLags = (odd && !coarse) ? 4 : 3;

  AcbTaps tp;
  float saved[5][kSub];
  float best = 0.0f;
  int bestRow = 0;
  int bestPos = -1;

  for (int i = 0; i < nLags; i++) {
    const int32_t T = L - 1 + i;
    CopyPeriodic(exc, exc - T);
    if (i == 0)
      AcbTapsFirstLag(&tp, exc, imp, target, T);
    else
      AcbTapsNextLag(&tp, exc, imp, target);

    const GainTable tab = GainTableOf(lowRate, odd ? L : T);
    // While the tone guard is engaged, rows whose predictor is not damped are
    // never chosen (their scores count as -infinity); the rest of the search
    // is unchanged.
    const uint8_t *rowOk = !dampedRowsOnly ? nullptr : tab.n == 170 ? acbRowDamped170 : acbRowDamped85;
    auto allowed = [&](int r) { return rowOk == nullptr || rowOk[r] != 0; };
    bool updated = false;
    auto consider = [&](int r, double c) {
      if (!allowed(r)) return;
      if (c > (double)best) {
        best = (float)c;
        bestRow = r;
        bestPos = i;
        updated = true;
      }
    };
    // All criteria of this lag first (independent sums, side by side), then
    // the comparisons in row order.
    double crit[4 * kAcbGainGroup170];
    if (coarse) {
      // Rows 1, 5, 9, ...: the slots of residue group 1.
      ScoreSlots(crit, tab.cols, tab.colsD, 4 * tab.group, tab.group, tab.group, tp.corr);
      const int gridRows = (tab.n + 2) / 4;  // rows 1 + 4i < n
      if (rowOk != nullptr)
        for (int q = 0; q < gridRows; q++)
          if (!allowed(1 + 4 * q)) crit[q] = -HUGE_VAL;
      const int won = ScanBest(crit, gridRows, &best);
      if (won >= 0) {
        bestRow = 1 + 4 * won;
        bestPos = i;
        updated = true;
      }
      // Around the best row so far, which may belong to an earlier lag: the
      // eight consecutive rows from w0 cover lo..hi.
      const int g = bestRow;
      const int lo = g - 3 > 1 ? g - 3 : 1;
      const int hi = g + 3 < tab.n - 1 ? g + 3 : tab.n - 1;
      int w0 = g - 3 > 0 ? g - 3 : 0;
      if (w0 > tab.n - 8) w0 = tab.n - 8;
      double near[8];
      ScoreRows(near, tab.rows + w0, tp.corr);
      for (int r = lo; r <= hi; r++)
        if (r != g) consider(r, near[r - w0]);
    } else {
      ScoreAllRows(crit, tab.cols, tab.colsD, tab.group, tp.corr);
      if (rowOk != nullptr)
        for (int r = 1; r < tab.n; r++)
          if (!allowed(r)) crit[r] = -HUGE_VAL;
      const int won = ScanBest(crit + 1, tab.n - 1, &best);
      if (won >= 0) {
        bestRow = 1 + won;
        bestPos = i;
        updated = true;
      }
    }
    if (updated)
      for (int j = 0; j < 5; j++) std::memcpy(saved[j], AcbTap(&tp, j), sizeof saved[j]);
  }

  const int pos = bestRow == 0 ? 1 : bestPos;
  const int32_t T = L - 1 + pos;
  SubframeParams &sp = fp->sub[k];
  if (odd) {
    sp.lagDelta = pos;
  } else {
    fp->lag[k >> 1] = T;
    sp.lagDelta = 1;
  }
  sp.acbGainIndex = bestRow;

  if (bestRow == 0) {
    std::memset(exc, 0, sizeof(float) * kSub);
    return;
  }
  const float *row = GainTableOf(lowRate, odd ? L : T).rows[bestRow];
  BuildAcbVector(exc, T, row);
  RemoveContribution(target, saved, row);
}

}  // namespace mervox
