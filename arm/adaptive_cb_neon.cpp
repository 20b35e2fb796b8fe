// SPDX-License-Identifier: BSD-3-Clause
#include "arm/neon.h"
#include "dsp/frame.h"
#include "excitation/adaptive_cb_kernels.h"
#include "tables/acb_gain_tables.h"

namespace mervox {

namespace {

constexpr auto &kCross = kAcbCross;

// Outputs n .. n + 2V - 1 of t_4, lane i of vector k being output n + 2k + i
// (as the SSE2 blocks). For m = n + d only the lanes with 2k + i > d take the
// term; a lane that is complete keeps its value.
template <int V>
inline void FilterT4Block(float *t4, const double *sd, const double *ip, int n) {
  float64x2_t a[V];
#pragma GCC unroll 6
  for (int k = 0; k < V; k++) a[k] = vdupq_n_f64(0.0);
  for (int m = 0; m < n; m++) {
    const double s = sd[m];
#pragma GCC unroll 6
    for (int k = 0; k < V; k++) a[k] = RoundToFloat(vfmaq_n_f64(a[k], vld1q_f64(ip + n + 2 * k - m), s));
  }
#pragma GCC unroll 11
  for (int d = 0; d < 2 * V - 1; d++) {
    const double s = sd[n + d];
#pragma GCC unroll 6
    for (int k = 0; k < V; k++) {
      if (d > 2 * k) continue;
      const float64x2_t t = RoundToFloat(vfmaq_n_f64(a[k], vld1q_f64(ip + 2 * k - d), s));
      a[k] = d < 2 * k ? t : vcopyq_laneq_f64(t, 0, a[k], 0);  // d = 2k: lane 0 is complete
    }
  }
  // The last term of each output uses the unit imp[0].
#pragma GCC unroll 6
  for (int k = 0; k < V; k++) StoreFloats2(t4 + n + 2 * k, vaddq_f64(a[k], vld1q_f64(sd + n + 2 * k)));
}

using T4BlockFn = void (*)(float *, const double *, const double *, int);
constexpr T4BlockFn kT4Blocks[] = {nullptr, FilterT4Block<1>, FilterT4Block<2>, FilterT4Block<3>,
                                   FilterT4Block<4>, FilterT4Block<5>, FilterT4Block<6>};

void FilterLeastDelayedNeon(float *t4, const float *exc, const float imp[60], int32_t T, int n0) {
  const float *s4 = exc - T + 2;
  double sd[kSubLen], impPad[2 + kSubLen];  // ip[k] = imp[k] for k >= 1, zero for k = -1, 0
  for (int m = 0; m < kSubLen; m++) sd[m] = s4[m];
  impPad[0] = impPad[1] = 0.0;
  for (int k = 1; k < kSubLen; k++) impPad[1 + k] = imp[k];
  const double *ip = impPad + 1;
  int b = n0;
  for (; b + 12 <= kSubLen; b += 12) FilterT4Block<6>(t4, sd, ip, b);
  if (const int v = (kSubLen - b) / 2) kT4Blocks[v](t4, sd, ip, b);
  for (int n = b + (kSubLen - b) / 2 * 2; n < kSubLen; n++) {
    float acc = 0.0f;
    for (int m = 0; m < n; m++) acc = (float)((double)acc + (double)imp[n - m] * s4[m]);
    t4[n] = (float)((double)acc + s4[n]);
  }
}

void FilterOneStepNeon(float *dst, const float *src, float s0, const float imp[60], int n0) {
  if (n0 == 0) {
    dst[0] = s0;
    n0 = 1;
  }
  int n = n0;
  for (; n + 1 < kSubLen; n += 2)
    StoreFloats2(dst + n, vfmaq_n_f64(LoadFloats2(src + n - 1), LoadFloats2(imp + n), (double)s0));
  for (; n < kSubLen; n++) dst[n] = (float)((double)src[n - 1] + (double)s0 * imp[n]);
}

// The five taps and the target in pairs, (t_0, t_1), (t_2, t_3), (t_4,
// target), two samples at a time.
struct TapPairs {
  float64x2_t p[3][2];  // pair j at samples n and n + 1
};

inline TapPairs LoadTapPairs(const float *const t[6], int n) {
  TapPairs r;
  for (int j = 0; j < 3; j++) {
    const float32x2_t a = vld1_f32(t[2 * j] + n), b = vld1_f32(t[2 * j + 1] + n);
    r.p[j][0] = vcvt_f64_f32(vzip1_f32(a, b));
    r.p[j][1] = vcvt_f64_f32(vzip2_f32(a, b));
  }
  return r;
}

// All 20 correlations in eleven pairs of sums, each over n = 0..59 in order:
// t_i times the pairs from (t_i, ...) on. Two lanes repeat a sum
// (<t_1,t_0>, <t_3,t_2>).
void CorrelateAllNeon(AcbTaps *tp, const float target[60]) {
  const float *t[6] = {AcbTap(tp, 0), AcbTap(tp, 1), AcbTap(tp, 2), AcbTap(tp, 3), AcbTap(tp, 4), target};
  float64x2_t s[11];
  for (auto &v : s) v = vdupq_n_f64(0.0);
  for (int n = 0; n < kSubLen; n += 2) {
    const TapPairs x = LoadTapPairs(t, n);
    for (int h = 0; h < 2; h++) {
      const float64x2_t p01 = x.p[0][h], p23 = x.p[1][h], p4g = x.p[2][h];
      s[0] = vfmaq_laneq_f64(s[0], p01, p01, 0);   // <t0,t0> <t0,t1>
      s[1] = vfmaq_laneq_f64(s[1], p23, p01, 0);   // <t0,t2> <t0,t3>
      s[2] = vfmaq_laneq_f64(s[2], p4g, p01, 0);   // <t0,t4> <t0,tgt>
      s[3] = vfmaq_laneq_f64(s[3], p01, p01, 1);   // .       <t1,t1>
      s[4] = vfmaq_laneq_f64(s[4], p23, p01, 1);   // <t1,t2> <t1,t3>
      s[5] = vfmaq_laneq_f64(s[5], p4g, p01, 1);   // <t1,t4> <t1,tgt>
      s[6] = vfmaq_laneq_f64(s[6], p23, p23, 0);   // <t2,t2> <t2,t3>
      s[7] = vfmaq_laneq_f64(s[7], p4g, p23, 0);   // <t2,t4> <t2,tgt>
      s[8] = vfmaq_laneq_f64(s[8], p23, p23, 1);   // .       <t3,t3>
      s[9] = vfmaq_laneq_f64(s[9], p4g, p23, 1);   // <t3,t4> <t3,tgt>
      s[10] = vfmaq_laneq_f64(s[10], p4g, p4g, 0); // <t4,t4> <t4,tgt>
    }
  }
  double v[11][2];
  for (int k = 0; k < 11; k++) vst1q_f64(v[k], s[k]);
  float *c = tp->corr;
  const double tgt[5] = {v[2][1], v[5][1], v[7][1], v[9][1], v[10][1]};
  const double sq[5] = {v[0][0], v[3][1], v[6][0], v[8][1], v[10][0]};
  for (int j = 0; j < 5; j++) {
    c[j] = (float)tgt[j];
    c[5 + j] = (float)(0.5 * sq[j]);
  }
  c[kCross[0][1]] = (float)v[0][1];
  c[kCross[0][2]] = (float)v[1][0];
  c[kCross[0][3]] = (float)v[1][1];
  c[kCross[0][4]] = (float)v[2][0];
  c[kCross[1][2]] = (float)v[4][0];
  c[kCross[1][3]] = (float)v[4][1];
  c[kCross[1][4]] = (float)v[5][0];
  c[kCross[2][3]] = (float)v[6][1];
  c[kCross[2][4]] = (float)v[7][0];
  c[kCross[3][4]] = (float)v[9][0];
}

void CorrelateT0Neon(AcbTaps *tp, const float target[60]) {
  const float *t[6] = {AcbTap(tp, 0), AcbTap(tp, 1), AcbTap(tp, 2), AcbTap(tp, 3), AcbTap(tp, 4), target};
  float64x2_t s0 = vdupq_n_f64(0.0), s1 = s0, s2 = s0;
  for (int n = 0; n < kSubLen; n += 2) {
    const TapPairs x = LoadTapPairs(t, n);
    for (int h = 0; h < 2; h++) {
      s0 = vfmaq_laneq_f64(s0, x.p[0][h], x.p[0][h], 0);  // <t0,t0> <t0,t1>
      s1 = vfmaq_laneq_f64(s1, x.p[1][h], x.p[0][h], 0);  // <t0,t2> <t0,t3>
      s2 = vfmaq_laneq_f64(s2, x.p[2][h], x.p[0][h], 0);  // <t0,t4> <t0,tgt>
    }
  }
  tp->corr[0] = (float)vgetq_lane_f64(s2, 1);
  tp->corr[5] = (float)(0.5 * vgetq_lane_f64(s0, 0));
  tp->corr[kCross[0][1]] = (float)vgetq_lane_f64(s0, 1);
  tp->corr[kCross[0][2]] = (float)vgetq_lane_f64(s1, 0);
  tp->corr[kCross[0][3]] = (float)vgetq_lane_f64(s1, 1);
  tp->corr[kCross[0][4]] = (float)vgetq_lane_f64(s2, 0);
}

// V vectors of two slots side by side; the stride is a constant, so that
// the twenty column reads of a vector are fixed offsets from one pointer.
// The twenty weights stay in registers, two to a vector.
template <int kStride, int V>
inline void ScoreSlotBlock(double *c, const double *p, const float64x2_t w[10]) {
  float64x2_t s[V];
#pragma GCC unroll 6
  for (int k = 0; k < V; k++) s[k] = vdupq_n_f64(0.0);
#pragma GCC unroll 20
  for (int m = 0; m < 20; m++)
#pragma GCC unroll 6
    for (int k = 0; k < V; k++) s[k] = vfmaq_laneq_f64(s[k], vld1q_f64(p + m * kStride + 2 * k), w[m / 2], m % 2);
#pragma GCC unroll 6
  for (int k = 0; k < V; k++) vst1q_f64(c + 2 * k, s[k]);
}

using SlotBlockFn = void (*)(double *, const double *, const float64x2_t *);
template <int kStride>
constexpr SlotBlockFn kSlotBlocks[] = {nullptr, ScoreSlotBlock<kStride, 1>, ScoreSlotBlock<kStride, 2>,
                                       ScoreSlotBlock<kStride, 3>, ScoreSlotBlock<kStride, 4>,
                                       ScoreSlotBlock<kStride, 5>};

template <int kStride>
void ScoreSlotsFixed(double *c, const double *cols, int first, int count, const float corr[20]) {
  float64x2_t w[10];
  for (int m = 0; m < 10; m++) w[m] = LoadFloats2(corr + 2 * m);
  const double *p = cols + first;
  int i = 0;
  for (; i + 12 <= count; i += 12) ScoreSlotBlock<kStride, 6>(c + i, p + i, w);
  if (const int v = (count - i) / 2) kSlotBlocks<kStride>[v](c + i, p + i, w);
}

// From the double copy of the table, so that no entry is converted.
void ScoreSlotsNeon(double *c, const float *cols, const double *colsD, int stride, int first, int count,
                    const float corr[20]) {
  if (stride == 4 * kAcbGainGroup170)
    ScoreSlotsFixed<4 * kAcbGainGroup170>(c, colsD, first, count, corr);
  else if (stride == 4 * kAcbGainGroup85)
    ScoreSlotsFixed<4 * kAcbGainGroup85>(c, colsD, first, count, corr);
  else
    ScoreSlotsPlain(c, cols, colsD, stride, first, count, corr);
}

void ScoreAllRowsNeon(double *c, const float *cols, const double *colsD, int group, const float corr[20]) {
  double slots[4 * kAcbGainGroup170];
  ScoreSlotsNeon(slots, cols, colsD, 4 * group, 0, 4 * group, corr);
  for (int r = 0; r < 4 * group; r++) c[r] = slots[(r & 3) * group + (r >> 2)];
}

// Eight rows in four vectors of two, four entries of both rows at a time.
void ScoreRowsNeon(double c[8], const float (*rows)[20], const float corr[20]) {
  float64x2_t s[4];
  for (auto &v : s) v = vdupq_n_f64(0.0);
#pragma GCC unroll 5
  for (int m = 0; m < 20; m += 4) {
    const float64x2_t w01 = LoadFloats2(corr + m), w23 = LoadFloats2(corr + m + 2);
#pragma GCC unroll 4
    for (int k = 0; k < 4; k++) {
      const float32x4_t a = vld1q_f32(rows[2 * k] + m), b = vld1q_f32(rows[2 * k + 1] + m);
      const float32x4_t lo = vzip1q_f32(a, b), hi = vzip2q_f32(a, b);  // entries m, m+1 and m+2, m+3
      s[k] = vfmaq_laneq_f64(s[k], vcvt_f64_f32(vget_low_f32(lo)), w01, 0);
      s[k] = vfmaq_laneq_f64(s[k], vcvt_high_f64_f32(lo), w01, 1);
      s[k] = vfmaq_laneq_f64(s[k], vcvt_f64_f32(vget_low_f32(hi)), w23, 0);
      s[k] = vfmaq_laneq_f64(s[k], vcvt_high_f64_f32(hi), w23, 1);
    }
  }
  for (int k = 0; k < 4; k++) vst1q_f64(c + 2 * k, s[k]);
}

// Two outputs at a time, still descending: the reads of outputs n, n + 1 end
// 15 samples below n, so neither sees a new value.
void BuildFromTapsNeon(float *exc, int32_t T, const float *row) {
  for (int n = kSubLen - 2; n >= 0; n -= 2) {
    const float *x = exc + n - T - 2;
    float64x2_t acc = RoundToFloat(vmulq_n_f64(LoadFloats2(x), (double)row[0]));
    for (int j = 1; j < 5; j++) acc = RoundToFloat(vfmaq_n_f64(acc, LoadFloats2(x + j), (double)row[j]));
    StoreFloats2(exc + n, acc);
  }
}

void RemoveContributionNeon(float target[60], const float (*taps)[60], const float *row) {
  for (int n = 0; n < kSubLen; n += 2) {
    float64x2_t y = LoadFloats2(target + n);
    for (int j = 0; j < 5; j++) {
      y = vfmsq_f64(y, vdupq_n_f64((double)row[j]), LoadFloats2(taps[j] + n));
      if (j < 4) y = RoundToFloat(y);
    }
    StoreFloats2(target + n, y);
  }
}

}  // namespace

const AdaptiveCbKernels kAdaptiveCbNeon = {
    FilterLeastDelayedNeon, FilterOneStepNeon, CorrelateAllNeon, CorrelateT0Neon,   ScoreSlotsNeon,
    ScoreAllRowsNeon,       ScoreRowsNeon,     BuildFromTapsNeon, RemoveContributionNeon};

}  // namespace mervox
