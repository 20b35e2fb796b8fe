// SPDX-License-Identifier: BSD-3-Clause
#include "dsp/frame.h"
#include "excitation/adaptive_cb_kernels.h"
#include "tables/acb_gain_tables.h"
#include "x86/avx2.h"

namespace mervox {

namespace {

constexpr auto &kCross = kAcbCross;

// One block of t_4 outputs, (t4, sd, ip, n) as in FilterT4Block below.
using T4BlockFn = void (*)(float *, const double *, const double *, int);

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
  alignas(32) double sd[kSubLen];
  for (int m = 0; m < kSubLen; m += 4) _mm256_store_pd(sd + m, _mm256_cvtps_pd(_mm_loadu_ps(s4 + m)));
  // The response in double (converted once, not at every term):
  // ip[k] = imp[k] for k >= 1, zero for k = -3..0.
  alignas(32) double impPad[4 + kSubLen];
  _mm256_store_pd(impPad, _mm256_setzero_pd());
  for (int k = 0; k < kSubLen; k += 4) _mm256_storeu_pd(impPad + 3 + k, _mm256_cvtps_pd(_mm_loadu_ps(imp + k)));
  impPad[3] = 0.0;
  const double *ip = impPad + 3;
  // A block's chains wait on each other only within it, so the latency adds
  // up block by block: the last (longest) block takes up to nine vectors, the
  // first the rest.
  int n = n0;
  const int vectors = (kSubLen - n) / 4;
  if (vectors > 9) {
    kT4Blocks[vectors - 9](t4, sd, ip, n);
    n += 4 * (vectors - 9);
  }
  if (const int v = (kSubLen - n) / 4) kT4Blocks[v](t4, sd, ip, n);
  n += (kSubLen - n) / 4 * 4;
  for (; n < kSubLen; n++) {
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
  for (; n + 3 < kSubLen; n += 4) {
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(src + n - 1));
    const __m256d h = _mm256_cvtps_pd(_mm_loadu_ps(imp + n));
    _mm_storeu_ps(dst + n, _mm256_cvtpd_ps(_mm256_fmadd_pd(s, h, x)));
  }
  for (; n < kSubLen; n++) dst[n] = (float)((double)src[n - 1] + (double)s0 * imp[n]);
}

// The five taps and the target side by side in double: x[n] =
// (t_4, t_3, t_2, t_1, t_0, target, 0, 0)[n]. The taps lie one after another
// in memory, t_4 first.
MERVOX_TARGET_AVX2 void InterleaveTaps(double (*x)[8], const AcbTaps *tp, const float target[60]) {
  const float *t4 = AcbTap(tp, 4);
  const float *t0 = AcbTap(tp, 0);
  for (int n = 0; n < kSubLen; n += 4) {
    __m128 r0 = _mm_loadu_ps(t4 + n), r1 = _mm_loadu_ps(t4 + kSubLen + n);
    __m128 r2 = _mm_loadu_ps(t4 + 2 * kSubLen + n), r3 = _mm_loadu_ps(t4 + 3 * kSubLen + n);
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
  alignas(32) double x[kSubLen][8];
  InterleaveTaps(x, tp, target);
  __m256d g = _mm256_setzero_pd(), a0 = g, b0 = g, a4 = g, a1 = g, a2 = g, a3 = g;
  for (int n = 0; n < kSubLen; n++) {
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
  alignas(32) double x[kSubLen][8];
  InterleaveTaps(x, tp, target);
  __m256d a0 = _mm256_setzero_pd(), b0 = a0;
  for (int n = 0; n < kSubLen; n++) {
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
    ScoreSlotsPlain(c, cols, colsD, stride, first, count, corr);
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

// Four outputs at a time, still descending: the reads of outputs n - 3 .. n
// end 15 samples below n - 3, so none of them sees a new value.
MERVOX_TARGET_AVX2 void BuildFromTapsAvx2(float *exc, int32_t T, const float *row) {
  for (int n = kSubLen - 4; n >= 0; n -= 4) {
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

MERVOX_TARGET_AVX2 void RemoveContributionAvx2(float target[60], const float (*taps)[60], const float *row) {
  __m256d b[5];
  for (int j = 0; j < 5; j++) b[j] = _mm256_set1_pd((double)row[j]);
  for (int n = 0; n < kSubLen; n += 4) {
    __m256d y = _mm256_cvtps_pd(_mm_loadu_ps(target + n));
    for (int j = 0; j < 5; j++) {
      y = _mm256_fnmadd_pd(b[j], _mm256_cvtps_pd(_mm_loadu_ps(taps[j] + n)), y);
      if (j < 4) y = _mm256_cvtps_pd(_mm256_cvtpd_ps(y));
    }
    _mm_storeu_ps(target + n, _mm256_cvtpd_ps(y));
  }
}

}  // namespace

const AdaptiveCbKernels kAdaptiveCbAvx2 = {
    FilterLeastDelayedAvx2, FilterOneStepAvx2, CorrelateAllAvx2, CorrelateT0Avx2,   ScoreSlotsAvx2,
    ScoreAllRowsAvx2,       ScoreRowsAvx2,     BuildFromTapsAvx2, RemoveContributionAvx2};

}  // namespace mervox
