// SPDX-License-Identifier: BSD-3-Clause
// Adaptive-codebook search: periodic continuation, contribution builder,
// incremental tap vectors and the lag / gain-row choice, checked against a
// plain double-precision model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "excitation/adaptive_cb.h"
#include "tables/acb_gain_tables.h"
#include "tables/acb_row_damped.h"

using namespace mervox;

namespace {

constexpr int kN = 60;
constexpr int kPairs[10][2] = {{0, 1}, {0, 2}, {1, 2}, {0, 3}, {1, 3},
                               {2, 3}, {0, 4}, {1, 4}, {2, 4}, {3, 4}};

// ---- Reference model ------------------------------------------------------

// Past excitation continued with period T (m may be >= 0).
double PastU(const float *exc, int T, int m) {
  while (m >= 0) m -= T;
  return exc[m];
}

// One lag computed the plain way: t_j[n] = sum imp[n-m] s_j[m] with imp[0] = 1,
// the correlations, and error bounds for the single-precision versions.
struct RefLag {
  double t[5][kN], tabs[5][kN];
  double corr[20], tol[20];
};

void Correlate(const double *a, const double *aabs, const double *b, const double *babs,
               double scale, double *val, double *tol) {
  double s = 0.0, sabs = 0.0;
  for (int n = 0; n < kN; n++) {
    s += a[n] * b[n];
    sabs += aabs[n] * babs[n];
  }
  *val = scale * s;
  *tol = 3e-5 * scale * sabs + 1e-30;
}

void DirectLag(const float *exc, const float *imp, const float *target, int T, RefLag *r) {
  for (int j = 0; j < 5; j++)
    for (int n = 0; n < kN; n++) {
      double s = 0.0, sabs = 0.0;
      for (int m = 0; m <= n; m++) {
        const double h = m == n ? 1.0 : (double)imp[n - m];
        const double p = h * PastU(exc, T, m - T - 2 + j);
        s += p;
        sabs += std::fabs(p);
      }
      r->t[j][n] = s;
      r->tabs[j][n] = sabs;
    }
  double tg[kN], tgabs[kN];
  for (int n = 0; n < kN; n++) {
    tg[n] = target[n];
    tgabs[n] = std::fabs(tg[n]);
  }
  for (int j = 0; j < 5; j++) {
    Correlate(tg, tgabs, r->t[j], r->tabs[j], 1.0, &r->corr[j], &r->tol[j]);
    Correlate(r->t[j], r->tabs[j], r->t[j], r->tabs[j], 0.5, &r->corr[5 + j], &r->tol[5 + j]);
  }
  for (int p = 0; p < 10; p++) {
    const int i = kPairs[p][0], j = kPairs[p][1];
    Correlate(r->t[i], r->tabs[i], r->t[j], r->tabs[j], 1.0, &r->corr[10 + p], &r->tol[10 + p]);
  }
}

int RowsFor(int lowRate, bool odd, int L, int T) {
  return (lowRate != 0 || (odd ? L : T) >= 58) ? 170 : 85;
}
const float *Row(int rows, int r) { return rows == 170 ? acbGainTable170[r] : acbGainTable85[r]; }

int ReferenceLag(int L, int k) {
  if (k % 2 == 0) {
    if (L == 18) L = 19;
    if (L > 140) L = 140;
  }
  return L;
}

struct RefChoice {
  int pos = -1, row = 0;
  bool nearTie = false;
  RefLag lag[4];
};

// The search procedure on exact criteria; flags any comparison too close to
// call under single-precision rounding.
// With a row set, rows past its count (acbDampedRows85/170 or
// acbPeriodicRows85/170) are never scored.
bool RowInSet(int32_t rowSet, int rows, int r) {
  if (rowSet == kAcbRowsDamped) return r < (rows == 170 ? acbDampedRows170 : acbDampedRows85);
  if (rowSet == kAcbRowsPeriodic) return r < (rows == 170 ? acbPeriodicRows170 : acbPeriodicRows85);
  return true;
}

void ReferenceSearch(const float *exc, const float *imp, const float *target, int L, int k,
                     int lowRate, int variant, RefChoice *ch, int32_t rowSet = kAcbRowsAll) {
  const bool odd = k % 2 == 1;
  const int nl = (odd && variant == 0) ? 4 : 3;
  double best = 0.0, bestTol = 0.0;
  for (int i = 0; i < nl; i++) {
    const int T = L - 1 + i;
    RefLag &rl = ch->lag[i];
    DirectLag(exc, imp, target, T, &rl);
    const int rows = RowsFor(lowRate, odd, L, T);
    auto score = [&](int r) {
      if (!RowInSet(rowSet, rows, r)) return;
      const float *row = Row(rows, r);
      double c = 0.0, tol = 0.0;
      for (int m = 0; m < 20; m++) {
        c += (double)row[m] * rl.corr[m];
        tol += std::fabs((double)row[m]) * rl.tol[m];
      }
      if (std::fabs(c - best) <= tol + bestTol + 1e-7 * std::fabs(best)) ch->nearTie = true;
      if (c > best) {
        best = c;
        bestTol = tol;
        ch->row = r;
        ch->pos = i;
      }
    };
    const int step = variant == 1 ? 4 : 1;
    for (int r = 1; r < rows; r += step) score(r);
    if (variant == 1) {
      const int g = ch->row;
      for (int r = std::max(1, g - 3); r <= std::min(rows - 1, g + 3); r++)
        if (r != g) score(r);
    }
  }
  if (ch->row == 0) ch->pos = 1;
}

// ---- Fixtures -------------------------------------------------------------

// Excitation history laid out as in the encoder state: 145 past samples, then
// the frame. Heap-backed so that the sanitizers see reads outside it.
struct Hist {
  std::vector<float> buf;
  explicit Hist(size_t size = 385) : buf(size, 0.0f) {}
  float *at(int k) { return buf.data() + 145 + 60 * k; }
};

struct Rng {
  std::mt19937 gen;
  explicit Rng(int seed) : gen(static_cast<unsigned>(seed)) {}
  double Uni(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); }
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
};

void RandomHist(Rng &rng, Hist *h, double amp) {
  for (float &x : h->buf) x = (float)rng.Uni(-amp, amp);
}

// Decaying random impulse response; imp[0] is poisoned, it must not be read.
void RandomImp(Rng &rng, float imp[kN]) {
  imp[0] = std::numeric_limits<float>::quiet_NaN();
  double g = 1.0;
  for (int n = 1; n < kN; n++) {
    g *= 0.9;
    imp[n] = (float)(rng.Uni(-1.0, 1.0) * g);
  }
}

// Filtered contribution of lag T with a gain row, the plain way.
void ExactTarget(const float *exc, const float *imp, int T, const float *row, float target[kN]) {
  RefLag rl;
  float zero[kN] = {};
  DirectLag(exc, imp, zero, T, &rl);
  for (int n = 0; n < kN; n++) {
    double s = 0.0;
    for (int j = 0; j < 5; j++) s += (double)row[j] * rl.t[j][n];
    target[n] = (float)s;
  }
}

FrameParams ParamsWithLag(int k, int L) {
  FrameParams fp;
  std::memset(&fp, 0, sizeof fp);
  fp.lag[k / 2] = L;
  fp.sub[k].lagDelta = -7;
  fp.sub[k].acbGainIndex = -7;
  return fp;
}

// Lag the search gave subframe k.
int ChosenLag(const FrameParams &fp, int k) { return fp.lag[k / 2] - 1 + fp.sub[k].lagDelta; }

// exc[0..59] against b_j u(n - T - 2 + j) from the untouched history copy.
void ExpectContribution(const float *got, const float *past, int T, const float *row) {
  for (int n = 0; n < kN; n++) {
    double v = 0.0, vabs = 0.0;
    for (int j = 0; j < 5; j++) {
      const double p = (double)row[j] * PastU(past, T, n - T - 2 + j);
      v += p;
      vabs += std::fabs(p);
    }
    ASSERT_NEAR(got[n], v, 1e-6 * vabs + 1e-30) << "n=" << n << " T=" << T;
  }
}

// ---- CopyPeriodic / BuildAcbVector ----------------------------------------

TEST(CopyPeriodic, RepeatsThePeriodAndWritesNoFurther) {
  for (int D : {1, 17, 20, 45, 61, 62, 100}) {
    Rng rng(D);
    Hist h;
    RandomHist(rng, &h, 100.0);
    const std::vector<float> before = h.buf;
    float *dst = h.at(0);
    CopyPeriodic(dst, dst - D);
    const float *src = dst - D;
    for (int i = 0; i <= 61; i++) EXPECT_EQ(src[i], src[i % D]) << "D=" << D << " i=" << i;
    const int written = D >= 62 ? 0 : 62 - D;
    for (int i = written; i < 240; i++) EXPECT_EQ(dst[i], before.data()[145 + i]) << "D=" << D << " i=" << i;
    for (size_t i = 0; i < 145; i++) EXPECT_EQ(h.buf[i], before[i]);
  }
}

TEST(BuildAcbVector, FiveTapsOfThePeriodicExcitation) {
  for (int T : {17, 20, 33, 61, 62, 100, 145}) {
    Rng rng(1000 + T);
    Hist h;
    RandomHist(rng, &h, 300.0);
    const std::vector<float> past = h.buf;
    const int k = T > 143 ? 1 : 0;  // lag 145 only occurs past subframe 0
    const float *row = acbGainTable170[rng.Int(1, 169)];
    BuildAcbVector(h.at(k), T, row);
    ExpectContribution(h.at(k), past.data() + 145 + 60 * k, T, row);
    for (int i = 60 * (k + 1); i < 240; i++) EXPECT_EQ(h.buf.data()[145 + i], past.data()[145 + i]);
  }
}

TEST(BuildAcbVector, ShortLagGivesPeriodicVector) {
  Rng rng(7);
  Hist h;
  RandomHist(rng, &h, 300.0);
  const int T = 20;
  BuildAcbVector(h.at(0), T, acbGainTable85[13]);
  const float *v = h.at(0);
  for (int n = 2; n + T <= 59; n++) EXPECT_EQ(v[n + T], v[n]) << n;
}

// ---- Incremental tap vectors ---------------------------------------------

// Every run of four consecutive lags, first lags 17..140, so that each step
// across and on both sides of the 61/62 boundary is taken from every kind of
// predecessor.
TEST(AcbTaps, IncrementalAgreesWithDirectFiltering) {
  for (int T0 = 17; T0 <= 140; T0++) {
    Rng rng(T0);
    Hist h(145 + 62);  // history and the continuation room only
    RandomHist(rng, &h, 500.0);
    float imp[kN], target[kN];
    RandomImp(rng, imp);
    for (float &x : target) x = (float)rng.Uni(-800.0, 800.0);
    float *exc = h.at(0);
    const std::vector<float> past = h.buf;

    AcbTaps tp;
    for (int i = 0; i < 4; i++) {
      const int T = T0 + i;
      CopyPeriodic(exc, exc - T);
      if (i == 0)
        AcbTapsFirstLag(&tp, exc, imp, target, T);
      else
        AcbTapsNextLag(&tp, exc, imp, target);
      ASSERT_EQ(tp.lag, T);
      RefLag rl;
      DirectLag(past.data() + 145, imp, target, T, &rl);
      for (int j = 0; j < 5; j++)
        for (int n = 0; n < kN; n++)
          ASSERT_NEAR(AcbTap(&tp, j)[n], rl.t[j][n], 1e-5 * rl.tabs[j][n] + 1e-30)
              << "T=" << T << " j=" << j << " n=" << n;
      for (int m = 0; m < 20; m++)
        ASSERT_NEAR(tp.corr[m], rl.corr[m], rl.tol[m]) << "T=" << T << " m=" << m;
    }
  }
}

// ---- The search -----------------------------------------------------------

// Random histories, impulse responses, targets (half of them built from a
// listed lag and row), all subframes, both rates and variants: the choice
// must be the model's wherever the model's comparisons are clear, the
// contribution must be the chosen row on the periodic excitation, and the
// target must lose exactly the filtered contribution. One trial in five runs
// with the restriction to the damped rows (0.9), one in five with the
// periodic tier's (0.945).
TEST(SearchAdaptiveCb, MatchesPlainModelOnRandomInputs) {
  Rng rng(2024);
  int clear = 0, nonzero = 0, trials = 750;
  int posSeen[4] = {};
  for (int trial = 0; trial < trials; trial++) {
    const int k = rng.Int(0, 3);
    const bool odd = k % 2 == 1;
    const int lowRate = rng.Int(0, 1);
    const int variant = rng.Int(0, 1);
    int L = odd ? rng.Int(18, 141) : rng.Int(18, 142);
    if (trial % 3 == 0) L = rng.Int(57, 66);  // around the 58 and 61/62 switches

    Hist h;
    RandomHist(rng, &h, 400.0);
    float imp[kN], target[kN];
    RandomImp(rng, imp);
    float *exc = h.at(k);
    const int Lr = ReferenceLag(L, k);
    if (trial % 2 == 0) {
      const int nl = (odd && variant == 0) ? 4 : 3;
      const int T = Lr - 1 + rng.Int(0, nl - 1);
      const int rows = RowsFor(lowRate, odd, Lr, T);
      ExactTarget(exc, imp, T, Row(rows, rng.Int(1, rows - 1)), target);
      for (float &x : target) x = (float)(x + rng.Uni(-20.0, 20.0));
    } else {
      for (float &x : target) x = (float)rng.Uni(-600.0, 600.0);
    }
    const std::vector<float> past = h.buf;
    float target0[kN];
    std::memcpy(target0, target, sizeof target);

    const int32_t rowSet = trial % 5 == 1 ? kAcbRowsDamped : trial % 5 == 3 ? kAcbRowsPeriodic : kAcbRowsAll;
    RefChoice ref;
    ReferenceSearch(exc, imp, target, Lr, k, lowRate, variant, &ref, rowSet);

    FrameParams fp = ParamsWithLag(k, L);
    SearchAdaptiveCb(target, exc, imp, &fp, lowRate, variant, k, rowSet);

    // History and the later subframes are never touched.
    for (int i = 0; i < 145 + 60 * k; i++) ASSERT_EQ(h.buf.data()[i], past.data()[i]);
    for (int i = 145 + 60 * (k + 1); i < 385; i++) ASSERT_EQ(h.buf.data()[i], past.data()[i]);
    if (odd) {
      ASSERT_EQ(fp.lag[k / 2], L);
      ASSERT_GE(fp.sub[k].lagDelta, 0);
      ASSERT_LE(fp.sub[k].lagDelta, variant == 1 ? 2 : 3);
    } else {
      ASSERT_EQ(fp.sub[k].lagDelta, 1);
    }
    if (rowSet != kAcbRowsAll) {
      const int T = ChosenLag(fp, k);
      const int rows = RowsFor(lowRate, odd, Lr, T);
      ASSERT_TRUE(RowInSet(rowSet, rows, fp.sub[k].acbGainIndex)) << "trial " << trial;
    }
    if (ref.nearTie) continue;
    clear++;

    ASSERT_EQ(fp.sub[k].acbGainIndex, ref.row) << "trial " << trial;
    ASSERT_EQ(ChosenLag(fp, k), Lr - 1 + ref.pos) << "trial " << trial;
    if (ref.row == 0) {
      for (int n = 0; n < kN; n++) ASSERT_EQ(exc[n], 0.0f);
      for (int n = 0; n < kN; n++) ASSERT_EQ(target[n], target0[n]);
      continue;
    }
    nonzero++;
    posSeen[ref.pos]++;
    const int T = Lr - 1 + ref.pos;
    const float *row = Row(RowsFor(lowRate, odd, Lr, T), ref.row);
    ExpectContribution(exc, past.data() + 145 + 60 * k, T, row);
    const RefLag &rl = ref.lag[ref.pos];
    for (int n = 0; n < kN; n++) {
      double want = target0[n], bound = std::fabs(target0[n]);
      for (int j = 0; j < 5; j++) {
        want -= (double)row[j] * rl.t[j][n];
        bound += std::fabs((double)row[j]) * rl.tabs[j][n];
      }
      ASSERT_NEAR(target[n], want, 1e-5 * bound) << "trial " << trial << " n=" << n;
    }
  }
  // The comparison must have had real material to work on.
  EXPECT_GT(clear, trials * 3 / 4);
  EXPECT_GT(nonzero, trials / 3);
  for (int i = 0; i < 3; i++) EXPECT_GT(posSeen[i], 10) << i;
}

TEST(SearchAdaptiveCb, ZeroHistoryGivesNoContribution) {
  struct Case {
    int k, L, lowRate, variant, wantLag;
  } cases[] = {
      {0, 18, 0, 1, 19}, {0, 142, 1, 0, 140}, {0, 60, 0, 0, 60}, {1, 18, 0, 0, 18},
      {2, 100, 1, 1, 100}, {3, 141, 0, 0, 141}, {3, 57, 1, 1, 57},
  };
  for (const Case &c : cases) {
    Hist h;
    float *exc = h.at(c.k);
    for (int n = 0; n < 240 - 60 * c.k; n++) exc[n] = 123.0f;  // stale frame content
    float imp[kN], target[kN], target0[kN];
    Rng rng(c.L);
    RandomImp(rng, imp);
    for (float &x : target) x = (float)rng.Uni(-500.0, 500.0);
    std::memcpy(target0, target, sizeof target);
    FrameParams fp = ParamsWithLag(c.k, c.L);
    SearchAdaptiveCb(target, exc, imp, &fp, c.lowRate, c.variant, c.k);
    EXPECT_EQ(fp.sub[c.k].acbGainIndex, 0) << c.k << " " << c.L;
    EXPECT_EQ(fp.sub[c.k].lagDelta, 1);
    EXPECT_EQ(fp.lag[c.k / 2], c.wantLag);
    for (int n = 0; n < kN; n++) EXPECT_EQ(exc[n], 0.0f) << n;
    for (int n = 60; n < 240 - 60 * c.k; n++) EXPECT_EQ(exc[n], 123.0f) << n;
    EXPECT_EQ(0, std::memcmp(target, target0, sizeof target));
  }
}

// A target made exactly from one lag and one row is matched exactly there,
// so every listed lag can be chosen; random targets never leave the list.
TEST(SearchAdaptiveCb, LagLists) {
  struct Case {
    int k, L, variant, first, count;
  } cases[] = {
      {0, 18, 1, 18, 3},  {0, 142, 1, 139, 3}, {0, 80, 0, 79, 3},  {1, 18, 1, 17, 3},
      {1, 18, 0, 17, 4},  {3, 141, 0, 140, 4}, {2, 62, 1, 61, 3}, {3, 63, 1, 62, 3},
  };
  for (const Case &c : cases) {
    for (int T = c.first - 1; T <= c.first + c.count; T++) {
      if (T < 17) continue;
      const bool listed = T >= c.first && T < c.first + c.count;
      Rng rng(31 * T + c.k);
      Hist h;
      RandomHist(rng, &h, 400.0);
      float imp[kN], target[kN];
      RandomImp(rng, imp);
      float *exc = h.at(c.k);
      const int row = 41;  // on the coarse grid of both variants, in both tables
      ExactTarget(exc, imp, T, acbGainTable170[row], target);
      FrameParams fp = ParamsWithLag(c.k, c.L);
      SearchAdaptiveCb(target, exc, imp, &fp, 1, c.variant, c.k);
      const int got = ChosenLag(fp, c.k);
      EXPECT_GE(got, c.first) << "k=" << c.k << " L=" << c.L << " T=" << T;
      EXPECT_LT(got, c.first + c.count) << "k=" << c.k << " L=" << c.L << " T=" << T;
      if (listed) {
        EXPECT_EQ(got, T) << "k=" << c.k << " L=" << c.L;
        EXPECT_EQ(fp.sub[c.k].acbGainIndex, row) << "k=" << c.k << " L=" << c.L << " T=" << T;
      }
    }
  }
}

// Which table scores which lag, and that the contribution uses the row of the
// chosen lag's table.
TEST(SearchAdaptiveCb, GainTableOfEachLag) {
  struct Case {
    int lowRate, k, L, T, tableRows, row;
  } cases[] = {
      {0, 0, 58, 57, 85, 13},   {0, 0, 58, 58, 170, 121}, {0, 0, 58, 59, 170, 121},
      {0, 2, 58, 57, 85, 73},   {0, 1, 57, 58, 85, 13},   {0, 1, 57, 56, 85, 73},
      {0, 1, 58, 57, 170, 121}, {1, 0, 30, 30, 170, 121}, {1, 3, 40, 41, 170, 161},
      {0, 0, 30, 31, 85, 13},
  };
  for (const Case &c : cases)
    for (int variant : {0, 1}) {
      Rng rng(c.T * 7 + c.k);
      Hist h;
      RandomHist(rng, &h, 400.0);
      float imp[kN], target[kN];
      RandomImp(rng, imp);
      float *exc = h.at(c.k);
      const std::vector<float> past = h.buf;
      const float *row = Row(c.tableRows, c.row);
      ExactTarget(exc, imp, c.T, row, target);
      FrameParams fp = ParamsWithLag(c.k, c.L);
      SearchAdaptiveCb(target, exc, imp, &fp, c.lowRate, variant, c.k);
      EXPECT_EQ(ChosenLag(fp, c.k), c.T) << "case T=" << c.T << " k=" << c.k;
      EXPECT_EQ(fp.sub[c.k].acbGainIndex, c.row) << "case T=" << c.T << " k=" << c.k;
      ExpectContribution(exc, past.data() + 145 + 60 * c.k, c.T, row);
    }
}

// Odd subframes reach lagDelta 3 only in the thorough variant; lag 143 then
// reads the oldest sample of a 145-sample history and nothing before it.
TEST(SearchAdaptiveCb, FourthLagOnlyWhenThorough) {
  for (int L : {50, 141}) {
    Rng rng(L);
    Hist h(145 + 60);  // exactly the history and one subframe
    RandomHist(rng, &h, 400.0);
    float imp[kN], target[kN], target1[kN];
    RandomImp(rng, imp);
    float *exc = h.at(0);
    const std::vector<float> past = h.buf;
    ExactTarget(exc, imp, L + 2, acbGainTable170[41], target);
    std::memcpy(target1, target, sizeof target);

    FrameParams fp = ParamsWithLag(1, L);
    SearchAdaptiveCb(target, exc, imp, &fp, 1, 0, 1);  // subframe 1 rules on subframe 0's slot
    EXPECT_EQ(fp.sub[1].lagDelta, 3) << L;
    EXPECT_EQ(fp.sub[1].acbGainIndex, 41) << L;
    ExpectContribution(exc, past.data() + 145, L + 2, acbGainTable170[41]);

    h.buf = past;
    fp = ParamsWithLag(1, L);
    SearchAdaptiveCb(target1, exc, imp, &fp, 1, 1, 1);
    EXPECT_LE(fp.sub[1].lagDelta, 2) << L;
  }
}

// Equal criteria. The running best is kept in single precision and a fresh
// criterion must exceed it, so an equal criterion met later loses exactly
// when the stored best did not round below it; otherwise it takes over.
bool StoredBestBelow(double c) { return (double)(float)c < c; }

// A constant history and dyadic filters make every sum exact, so all lags of
// the thorough search have the same correlations and the same best row.
TEST(SearchAdaptiveCb, EqualLagsResolvedAgainstStoredBest) {
  struct Case {
    int k, L, lowRate;
  } cases[] = {{0, 30, 0}, {0, 100, 0}, {1, 30, 0}, {1, 100, 1}, {2, 45, 1}, {3, 70, 0}};
  int kept = 0, taken = 0;
  for (const Case &c : cases)
    for (unsigned seed = 1; seed <= 8; seed++) {
      Hist h;
      for (float &x : h.buf) x = 2.0f;
      float imp[kN];
      Rng rng(static_cast<int>(seed) * 100 + c.L + c.k);
      imp[0] = std::numeric_limits<float>::quiet_NaN();
      for (int n = 1; n < kN; n++) imp[n] = (float)rng.Int(-16, 16) / 64.0f;
      // Every tap of every lag is t[n] = 2 (1 + imp[1] + ... + imp[n]).
      double t[kN];
      float target[kN];
      double acc = 1.0;
      for (int n = 0; n < kN; n++) {
        if (n > 0) acc += imp[n];
        t[n] = 2.0 * acc;
        target[n] = (float)((std::round(t[n] * 8.0) + rng.Int(-2, 2)) / 16.0);  // about t / 2
      }
      double tt = 0.0, xt = 0.0;
      for (int n = 0; n < kN; n++) {
        tt += t[n] * t[n];
        xt += (double)target[n] * t[n];
      }
      float corr[20];
      for (int j = 0; j < 5; j++) {
        corr[j] = (float)xt;
        corr[5 + j] = (float)(0.5 * tt);
      }
      for (int m = 10; m < 20; m++) corr[m] = (float)tt;
      const int rows = RowsFor(c.lowRate, c.k % 2 == 1, c.L, c.L);
      double best = 0.0, second = 0.0;
      for (int r = 1; r < rows; r++) {
        double s = 0.0;
        for (int m = 0; m < 20; m++) s += (double)Row(rows, r)[m] * corr[m];
        if (s > best) {
          second = best;
          best = s;
        } else if (s > second) {
          second = s;
        }
      }
      ASSERT_GT(best, 0.0);
      if (best - second < 1e-6 * best) continue;  // a near tie between rows as well
      const int nl = c.k % 2 == 1 ? 4 : 3;
      FrameParams fp = ParamsWithLag(c.k, c.L);
      SearchAdaptiveCb(target, h.at(c.k), imp, &fp, c.lowRate, 0, c.k);
      const bool later = StoredBestBelow(best);
      (later ? taken : kept)++;
      EXPECT_EQ(ChosenLag(fp, c.k), c.L - 1 + (later ? nl - 1 : 0)) << c.k << " " << c.L;
    }
  EXPECT_GT(kept, 0);
  EXPECT_GT(taken, 0);
}

// Rows 145 and 151 of the 170-row table share b4 (and -b4^2). With only t_4
// non-zero (one history sample that reaches just the last sample of the
// least delayed tap of the first lag) the two score exactly alike and above
// every other row.
TEST(SearchAdaptiveCb, EqualRowsResolvedAgainstStoredBest) {
  const float *r145 = acbGainTable170[145], *r151 = acbGainTable170[151];
  ASSERT_EQ(r145[4], r151[4]);
  ASSERT_EQ(r145[9], r151[9]);
  int kept = 0, taken = 0;
  for (int d = -6; d <= 6; d++) {
    const float q = (float)(r145[4] + d * 1e-5);
    const double c = (double)r145[4] * q + (double)r145[9] * 0.5;
    const bool later = StoredBestBelow(c);
    (later ? taken : kept)++;
    for (int variant : {0, 1}) {
      Hist h;
      const int L = 100, T0 = L - 1;
      float *exc = h.at(0);
      exc[61 - T0] = 1.0f;
      float imp[kN], target[kN] = {};
      Rng rng(5);
      RandomImp(rng, imp);
      target[59] = q;
      FrameParams fp = ParamsWithLag(0, L);
      SearchAdaptiveCb(target, exc, imp, &fp, 0, variant, 0);
      // The coarse grid of the fast search holds 145 but not 151.
      EXPECT_EQ(fp.sub[0].acbGainIndex, variant == 0 && later ? 151 : 145) << d;
      EXPECT_EQ(fp.lag[0], T0);
      EXPECT_EQ(target[59], (float)((double)q - (double)r145[4]));
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(taken, 0);
}

}  // namespace

// The column layouts the vector row search reads hold the row tables'
// values, in float and exactly in double, and zeros in the padding slots.
TEST(AcbGainTables, ColumnLayoutsHoldTheRowTables) {
  struct Layout {
    const float (*rows)[20];
    int n, group;
    const float *cols;
    const double *colsD;
  };
  const Layout layouts[] = {
      {mervox::acbGainTable85, 85, mervox::kAcbGainGroup85, mervox::acbGainCols85[0], mervox::acbGainColsD85[0]},
      {mervox::acbGainTable170, 170, mervox::kAcbGainGroup170, mervox::acbGainCols170[0], mervox::acbGainColsD170[0]},
  };
  for (const Layout &l : layouts) {
    const int stride = 4 * l.group;
    std::vector<bool> used(static_cast<size_t>(stride), false);
    for (int r = 0; r < l.n; r++) {
      const int slot = (r % 4) * l.group + r / 4;
      ASSERT_LT(r / 4, l.group);
      used[static_cast<size_t>(slot)] = true;
      for (int m = 0; m < 20; m++) {
        ASSERT_EQ(l.cols[m * stride + slot], l.rows[r][m]) << l.n << " rows: row " << r << ", entry " << m;
        ASSERT_EQ(l.colsD[m * stride + slot], (double)l.rows[r][m]) << l.n << " rows: row " << r << ", entry " << m;
      }
    }
    for (int slot = 0; slot < stride; slot++)
      if (!used[static_cast<size_t>(slot)])
        for (int m = 0; m < 20; m++) {
          ASSERT_EQ(l.cols[m * stride + slot], 0.0f);
          ASSERT_EQ(l.colsD[m * stride + slot], 0.0);
        }
  }
}
