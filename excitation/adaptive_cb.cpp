// SPDX-License-Identifier: BSD-3-Clause
#include "excitation/adaptive_cb.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "dsp/frame.h"
#include "dsp/scan_best.h"
#include "excitation/adaptive_cb_kernels.h"
#include "tables/acb_gain_tables.h"
#include "tables/acb_row_damped.h"

namespace mervox {

namespace {

// Shortest lag whose taps never reach into the current subframe: from here on
// the taps of lag T + 1 are those of lag T shifted by one tap.
constexpr int32_t kNoPeriodicLag = 62;

constexpr auto &kCross = kAcbCross;

float *Tap(AcbTaps *tp, int j) { return tp->vec[tp->step + 4 - j]; }

float Dot(const float *a, const float *b) {
  double s = 0.0;
  for (int n = 0; n < kSubLen; n++) s += (double)a[n] * b[n];
  return (float)s;
}

float HalfEnergy(const float *a) {
  double s = 0.0;
  for (int n = 0; n < kSubLen; n++) s += (double)a[n] * a[n];
  return (float)(0.5 * s);
}

}  // namespace

// t_4[n] for n = n0..59 as a running single-precision sum over m = 0..n of
// imp[n-m] * s_4[m], with s_4[m] = exc[m - T + 2]; the last term uses the
// unit imp[0].
// Each output is its own chain of rounded multiply-adds; four chains run
// side by side (the rounding order within each is unchanged), so the
// processor overlaps their latencies.
void FilterLeastDelayedPlain(float *t4, const float *exc, const float imp[60], int32_t T, int n0) {
  const float *s4 = exc - T + 2;
  int n = n0;
  for (; n + 3 < kSubLen; n += 4) {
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
  for (; n < kSubLen; n++) {
    float acc = 0.0f;
    for (int m = 0; m < n; m++) acc = (float)((double)acc + (double)imp[n - m] * s4[m]);
    t4[n] = (float)((double)acc + s4[n]);
  }
}

// One tap more delay: dst[n] = src[n-1] + s0 * imp[n] for n = n0..59, and
// dst[0] = s0 when n0 is 0. s0 is the first sample of the more delayed tap;
// the rest of it is src's tap shifted by one.
void FilterOneStepPlain(float *dst, const float *src, float s0, const float imp[60], int n0) {
  if (n0 == 0) {
    dst[0] = s0;
    n0 = 1;
  }
  for (int n = n0; n < kSubLen; n++) dst[n] = (float)((double)src[n - 1] + (double)s0 * imp[n]);
}

void CorrelateAllPlain(AcbTaps *tp, const float target[60]) {
  for (int j = 0; j < 5; j++) {
    tp->corr[j] = Dot(target, Tap(tp, j));
    tp->corr[5 + j] = HalfEnergy(Tap(tp, j));
  }
  for (int j = 1; j < 5; j++)
    for (int i = 0; i < j; i++) tp->corr[kCross[i][j]] = Dot(Tap(tp, i), Tap(tp, j));
}

// The six correlations that involve t_0: <target,t_0>, 0.5<t_0,t_0> and
// <t_0,t_j>, j = 1..4 (the others carry over when the lag moves on).
void CorrelateT0Plain(AcbTaps *tp, const float target[60]) {
  const float *t0 = Tap(tp, 0);
  tp->corr[0] = Dot(target, t0);
  tp->corr[5] = HalfEnergy(t0);
  for (int j = 1; j < 5; j++) tp->corr[kCross[0][j]] = Dot(t0, Tap(tp, j));
}

// Criteria of the rows in column slots first .. first + count - 1 of a
// column-major gain table (count a multiple of 4):
// c[i] = sum over m = 0..19 of cols[m][first + i] * corr[m], in that order.
void ScoreSlotsPlain(double *c, const float *cols, const double *colsD, int stride, int first, int count,
                     const float corr[20]) {
  (void)colsD;
  for (int i = 0; i < count; i++) {
    double s = 0.0;
    for (int m = 0; m < 20; m++) s += (double)cols[m * stride + first + i] * corr[m];
    c[i] = s;
  }
}

// Criteria of every row of a table in row order: c[r] for r = 0 .. 4 group - 1
// (the slots past the last row score 0).
void ScoreAllRowsPlain(double *c, const float *cols, const double *colsD, int group, const float corr[20]) {
  double slots[4 * kAcbGainGroup170];
  ScoreSlotsPlain(slots, cols, colsD, 4 * group, 0, 4 * group, corr);
  for (int r = 0; r < 4 * group; r++) c[r] = slots[(r & 3) * group + (r >> 2)];
}

// Criteria of eight consecutive rows of a row-major gain table.
void ScoreRowsPlain(double c[8], const float (*rows)[20], const float corr[20]) {
  for (int i = 0; i < 8; i++) c[i] = AcbCriterion(rows[i], corr);
}

namespace {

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

}  // namespace

// exc[n] = b_0 x[n - T - 2] + ... + b_4 x[n - T + 2] for n = 59 down to 0,
// summed in tap order and rounded to single precision after each tap.
// Descending n: every read lies at least 15 samples before the write, so it
// still holds the history or its periodic continuation.
void BuildFromTapsPlain(float *exc, int32_t T, const float *row) {
  for (int n = kSubLen - 1; n >= 0; n--) {
    const float *x = exc + n - T - 2;
    float acc = (float)((double)row[0] * x[0]);
    for (int j = 1; j < 5; j++) acc = (float)((double)acc + (double)row[j] * x[j]);
    exc[n] = acc;
  }
}

// target[n] -= b_j t_j[n] for j = 0..4 in turn, rounded to single precision
// after each tap.
void RemoveContributionPlain(float target[60], const float (*taps)[60], const float *row) {
  for (int n = 0; n < kSubLen; n++) {
    float y = target[n];
    for (int j = 0; j < 5; j++) y = (float)((double)y - (double)row[j] * taps[j][n]);
    target[n] = y;
  }
}

const AdaptiveCbKernels kAdaptiveCbPlain = {
    FilterLeastDelayedPlain, FilterOneStepPlain, CorrelateAllPlain, CorrelateT0Plain,  ScoreSlotsPlain,
    ScoreAllRowsPlain,       ScoreRowsPlain,     BuildFromTapsPlain, RemoveContributionPlain};

const float *AcbGainRow(int32_t lowRate, int32_t pairLag, int32_t row) {
  return GainTableOf(lowRate, pairLag).rows[row];
}

void CopyPeriodic(float *dst, const float *src) {
  const std::ptrdiff_t d = dst - src;
  if (d >= kNoPeriodicLag) return;
  // Increasing i: values written earlier in the loop are read again, which
  // repeats the last period as often as needed.
  for (std::ptrdiff_t i = 0; i <= 61 - d; i++) dst[i] = src[i];
}

void BuildAcbVector(float *exc, int32_t T, const float *row) {
  CopyPeriodic(exc, exc - T);
  Active(kAdaptiveCbKernels).buildFromTaps(exc, T, row);
}

void AcbTapsFirstLag(AcbTaps *tp, const float *exc, const float imp[60], const float target[60],
                     int32_t T) {
  const AdaptiveCbKernels &k = Active(kAdaptiveCbKernels);
  tp->step = 0;
  tp->lag = T;
  k.filterLeastDelayed(Tap(tp, 4), exc, imp, T, 0);
  for (int j = 4; j >= 1; j--) k.filterOneStep(Tap(tp, j - 1), Tap(tp, j), exc[-T - 3 + j], imp, 0);
  k.correlateAll(tp, target);
}

void AcbTapsNextLag(AcbTaps *tp, const float *exc, const float imp[60], const float target[60]) {
  const int32_t T = tp->lag + 1;
  if (tp->step >= kMaxAcbLags - 1) {
    // Out of window room: start afresh (exact, just not incremental).
    AcbTapsFirstLag(tp, exc, imp, target, T);
    return;
  }
  const AdaptiveCbKernels &k = Active(kAdaptiveCbKernels);
  tp->step++;
  tp->lag = T;
  if (T >= kNoPeriodicLag) {
    // t_1..t_4 are the old t_0..t_3 (window moved); only t_0 is new.
    k.filterOneStep(Tap(tp, 0), Tap(tp, 1), exc[-T - 2], imp, 0);
    float old[20];
    std::memcpy(old, tp->corr, sizeof old);
    for (int j = 1; j < 5; j++) {
      tp->corr[j] = old[j - 1];
      tp->corr[5 + j] = old[4 + j];
      for (int i = 1; i < j; i++) tp->corr[kCross[i][j]] = old[kCross[i - 1][j - 1]];
    }
    k.correlateT0(tp, target);
    return;
  }
  // The periodic continuation changed: samples from T - 2 on differ in every
  // tap but t_0, which is rebuilt whole.
  const int n0 = T - 2;
  k.filterLeastDelayed(Tap(tp, 4), exc, imp, T, n0);
  for (int j = 4; j >= 2; j--) k.filterOneStep(Tap(tp, j - 1), Tap(tp, j), exc[-T - 3 + j], imp, n0);
  k.filterOneStep(Tap(tp, 0), Tap(tp, 1), exc[-T - 2], imp, 0);
  k.correlateAll(tp, target);
}

double AcbCriterion(const float row[20], const float corr[20]) {
  double s = 0.0;
  for (int m = 0; m < 20; m++) s += (double)row[m] * corr[m];
  return s;
}

void SearchAdaptiveCb(float target[60], float *exc, const float imp[60], FrameParams *fp,
                      int32_t lowRate, int32_t searchVariant, int k, int32_t rowSet) {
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

  const AdaptiveCbKernels &kern = Active(kAdaptiveCbKernels);
  AcbTaps tp;
  float saved[5][kSubLen];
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
    // With a restricted row set (kAcbRowsDamped, kAcbRowsPeriodic), rows
    // outside it are never chosen (their scores count as -infinity); the rest
    // of the search is unchanged.
    const int32_t rowCount = rowSet == kAcbRowsDamped     ? (tab.n == 170 ? acbDampedRows170 : acbDampedRows85)
                             : rowSet == kAcbRowsPeriodic ? (tab.n == 170 ? acbPeriodicRows170 : acbPeriodicRows85)
                             : rowSet == kAcbRowsNone     ? 1
                                                          : tab.n;
    auto allowed = [&](int r) { return r < rowCount; };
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
      kern.scoreSlots(crit, tab.cols, tab.colsD, 4 * tab.group, tab.group, tab.group, tp.corr);
      const int gridRows = (tab.n + 2) / 4;  // rows 1 + 4i < n
      if (rowCount < tab.n)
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
      kern.scoreRows(near, tab.rows + w0, tp.corr);
      for (int r = lo; r <= hi; r++)
        if (r != g) consider(r, near[r - w0]);
    } else {
      kern.scoreAllRows(crit, tab.cols, tab.colsD, tab.group, tp.corr);
      if (rowCount < tab.n)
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
    std::memset(exc, 0, sizeof(float) * kSubLen);
    return;
  }
  const float *row = GainTableOf(lowRate, odd ? L : T).rows[bestRow];
  BuildAcbVector(exc, T, row);
  kern.removeContribution(target, saved, row);
}

}  // namespace mervox
