// SPDX-License-Identifier: BSD-3-Clause
// Pulse search: correlations, greedy placement, gain-level walk and the
// subframe driver at both rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include "excitation/fixed_cb.h"
#include "excitation/pulse_search.h"
#include "tables/excitation_tables.h"

using namespace mervox;

namespace {

// A decaying response with h[0] = 1, as the subframe filters give.
void RandomResponse(std::mt19937 *rng, float h[60]) {
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  h[0] = 1.0f;
  for (int n = 1; n < 60; n++) h[n] = u(*rng) * std::pow(0.92f, (float)n);
}

void RandomSignal(std::mt19937 *rng, float x[60], float scale) {
  std::uniform_real_distribution<float> u(-scale, scale);
  for (int n = 0; n < 60; n++) x[n] = u(*rng);
}

FrameParams Params(int32_t lag, int32_t lagDelta, int32_t acbGainIndex, int k) {
  FrameParams fp;
  std::memset(&fp, 0, sizeof fp);
  fp.frameType = kFrameActive;
  fp.lag[0] = fp.lag[1] = lag;
  fp.sub[k].lagDelta = lagDelta;
  fp.sub[k].acbGainIndex = acbGainIndex;
  return fp;
}

// a.d - 1/2 a'Ma for the pulse set, with d and M taken from their definitions:
// d[p] = sum_n t[2p+g+n] h[n] and M[p][q] = sum_{j=0}^{59-2max(p,q)} h[j] h[j+2|p-q|]
// (one matrix for both grids, truncated as for the even grid).
double DirectScore(const PulseCandidate &c, int np, const float t[60], const float h[60]) {
  double score = 0.0;
  for (int i = 0; i < np; i++) {
    const int p = c.pulsePos[i];
    double d = 0.0;
    for (int n = 0; n <= 59 - 2 * p - c.grid; n++) d += (double)t[2 * p + c.grid + n] * h[n];
    score += c.pulseAmp[i] * d;
    for (int j = 0; j < np; j++) {
      const int q = c.pulsePos[j];
      double m = 0.0;
      for (int n = 0; n <= 59 - 2 * std::max(p, q); n++) m += (double)h[n] * h[n + 2 * std::abs(p - q)];
      score -= 0.5 * c.pulseAmp[i] * c.pulseAmp[j] * m;
    }
  }
  return score;
}

void ExpectValidSet(const PulseCandidate &c, int np, int32_t lowRate) {
  ASSERT_GE(c.gainIndex, 0);
  ASSERT_LE(c.gainIndex, 23);
  std::set<int> pos, tracks;
  for (int j = 0; j < np; j++) {
    EXPECT_GE(c.pulsePos[j], 0);
    EXPECT_LE(2 * c.pulsePos[j] + c.grid, 59);
    EXPECT_EQ(std::fabs(c.pulseAmp[j]), fcbGainTable[c.gainIndex]);
    pos.insert(c.pulsePos[j]);
    tracks.insert(c.pulsePos[j] % 4);
  }
  EXPECT_EQ((int)pos.size(), np);
  if (lowRate) {
    EXPECT_EQ((int)tracks.size(), 4);
  }
}

}  // namespace

// The pulse-train pass keeps what the repetition cannot change; that must give
// exactly the correlations of a fresh pass over the repeated response.
TEST(PulseCorrelations, TrainUpdateEqualsFreshComputation) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 4; trial++) {
    float t[60], h[60];
    RandomSignal(&rng, t, 3000.0f);
    RandomResponse(&rng, h);
    for (int32_t lag = 1; lag < 58; lag++) {
      SCOPED_TRACE(lag);
      FcbScratch updated, fresh;
      std::memset(&updated, 0xA5, sizeof updated);
      std::memset(&fresh, 0x5A, sizeof fresh);
      float hr[60];
      std::memcpy(hr, h, sizeof hr);
      PreparePulseCorrelations(&updated, t, hr, lag, 0);
      AddPitchRepeat(hr, lag, 1.0f);
      PreparePulseCorrelations(&updated, t, hr, lag, 1);
      PreparePulseCorrelations(&fresh, t, hr, lag, 0);
      for (int p = 0; p < 30; p++) {
        for (int q = 0; q < 30; q++) ASSERT_EQ(PulseEnergy(updated, p, q), PulseEnergy(fresh, p, q)) << p << " " << q;
        for (int g = 0; g < 2; g++) ASSERT_EQ(updated.targetCorr[g][p], fresh.targetCorr[g][p]) << g << " " << p;
      }
      ASSERT_EQ(std::memcmp(updated.lagCorr, fresh.lagCorr, sizeof fresh.lagCorr), 0);
    }
  }
}

TEST(PulseCorrelations, MatchDefinitions) {
  std::mt19937 rng(3);
  float t[60], h[60];
  RandomSignal(&rng, t, 1000.0f);
  RandomResponse(&rng, h);
  FcbScratch sc;
  PreparePulseCorrelations(&sc, t, h, 0, 0);
  for (int p = 0; p < 30; p++) {
    for (int q = 0; q < 30; q++) {
      const int d = std::abs(p - q), top = 59 - 2 * std::max(p, q);
      double e = 0.0;
      for (int j = 0; j <= top; j++) e += (double)h[j] * h[j + 2 * d];
      EXPECT_NEAR(PulseEnergy(sc, p, q), e, 1e-5 * std::max(1.0, std::fabs(e)));
    }
    EXPECT_EQ(sc.lagCorr[29 + p], PulseEnergy(sc, 0, p));
    EXPECT_EQ(sc.lagCorr[29 - p], PulseEnergy(sc, 0, p));
    for (int g = 0; g < 2; g++) {
      double d = 0.0;
      for (int n = 0; n <= 59 - 2 * p - g; n++) d += (double)t[2 * p + g + n] * h[n];
      EXPECT_FLOAT_EQ(sc.targetCorr[g][p], (float)d);
    }
  }
}

// The incremental scoring must be the weighted-error criterion of the set chosen.
TEST(SearchPulses, ScoreIsDirectCriterionOfChosenSet) {
  struct Case {
    int32_t lowRate;
    int np;
    int32_t searchVariant;
  };
  const Case cases[] = {{0, 6, 1}, {0, 5, 1}, {0, 6, 0}, {1, 4, 1}};
  std::mt19937 rng(11);
  for (const Case &tc : cases) {
    for (int trial = 0; trial < 25; trial++) {
      SCOPED_TRACE(testing::Message() << "lowRate " << tc.lowRate << " np " << tc.np << " trial "
                                      << trial);
      float t[60], h[60];
      RandomSignal(&rng, t, std::pow(10.0f, 1.0f + 0.15f * (float)trial));
      RandomResponse(&rng, h);
      FcbScratch sc;
      PulseCandidate best = {};
      best.score = -1.0e13f;
      SearchPulses(&best, &sc, t, h, tc.np, tc.lowRate, 60, 0, tc.searchVariant);
      ExpectValidSet(best, tc.np, tc.lowRate);
      const double direct = DirectScore(best, tc.np, t, h);
      EXPECT_NEAR(best.score, direct, 1e-5 * std::fabs(direct) + 1e-3);
      EXPECT_GT(best.score, 0.0f);  // the search finds something better than no pulses
    }
  }
}

// All-zero target: every correlation is 0, so the first pulse is the last
// position, the lowest level wins and grid 0 wins the tie with grid 1.
TEST(SearchFixedCb, ZeroTargetGivesLowestLevelOnEvenGrid) {
  struct Case {
    int32_t lowRate;
    int k;
    int np;
  };
  const Case cases[] = {{0, 0, 6}, {0, 1, 5}, {1, 2, 4}, {1, 3, 4}};
  std::mt19937 rng(5);
  for (const Case &tc : cases) {
    SCOPED_TRACE(testing::Message() << "lowRate " << tc.lowRate << " k " << tc.k);
    float h[60];
    RandomResponse(&rng, h);

    float t[60] = {};
    FcbScratch sc;
    PulseCandidate best = {};
    best.score = -1.0e13f;
    SearchPulses(&best, &sc, t, h, tc.np, tc.lowRate, 60, 0, 1);
    EXPECT_EQ(best.pulsePos[0], 29);
    EXPECT_EQ(best.grid, 0);
    EXPECT_EQ(best.gainIndex, 0);
    ExpectValidSet(best, tc.np, tc.lowRate);

    // Lag 60 and gain row 0: neither pulse train nor sharpening.
    FrameParams fp = Params(60, 1, 0, tc.k);
    float exc[60] = {};
    SearchFixedCb(t, exc, h, &fp, tc.lowRate, 1, tc.k);
    EXPECT_EQ(fp.sub[tc.k].fcbGainIndex, 0);
    EXPECT_EQ(fp.sub[tc.k].grid, 0);
    EXPECT_EQ(fp.sub[tc.k].train, 0);
    EXPECT_EQ(t[58], 2.0f);
    int pulses = 0;
    for (int n = 0; n < 60; n++) {
      if (t[n] != 0.0f) {
        pulses++;
        EXPECT_EQ(std::fabs(t[n]), 2.0f);
        EXPECT_EQ(n % 2, 0);
      }
      EXPECT_EQ(exc[n], t[n]);
    }
    EXPECT_EQ(pulses, tc.np);
  }
}

// 5.3 kbit/s: one pulse in each track, the code matching the codevector.
TEST(SearchFixedCb, LowRatePutsOnePulseInEachTrack) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 60; trial++) {
    SCOPED_TRACE(trial);
    float t[60], h[60];
    RandomSignal(&rng, t, std::pow(10.0f, 0.1f * (float)trial));
    RandomResponse(&rng, h);
    const int k = trial % 4;
    FrameParams fp = Params(60, 1, 0, k);  // row 0: no sharpening
    float exc[60] = {};
    SearchFixedCb(t, exc, h, &fp, 1, trial % 2, k);
    const SubframeParams &sp = fp.sub[k];
    ASSERT_GE(sp.fcbGainIndex, 0);
    ASSERT_LE(sp.fcbGainIndex, 23);
    EXPECT_EQ(sp.train, 0);
    int pulses = 0;
    for (int n = 0; n < 60; n++) pulses += t[n] != 0.0f;
    EXPECT_EQ(pulses, 4);
    for (int tr = 0; tr < 4; tr++) {
      const int m = (sp.positions >> (3 * tr)) & 7;
      const int sample = 8 * m + 2 * tr + sp.grid;
      ASSERT_LE(sample, 59) << "track " << tr;
      EXPECT_EQ(t[sample], (((sp.signs >> tr) & 1) ? 1.0f : -1.0f) * fcbGainTable[sp.fcbGainIndex]);
    }
  }
}

// 5.3 kbit/s from an estimate of 22: level 23 is the top, there is no 24.
TEST(SearchFixedCb, LowRateTopLevelsStayInTable) {
  // Unit response; the target puts one value per track on grid 0.
  struct Case {
    const char *name;
    float values[4];
    int32_t gainIndex;
  };
  const Case cases[] = {
      {"23 beats 22", {13246.0f, 13246.0f, 13246.0f, 13246.0f}, 23},
      // Chosen so that 22 and 23 score equal in single precision.
      {"tie keeps 22", {11205.0f, 11205.0f, 11205.0f, 11204.998046875f}, 22},
      {"22 beats 23", {9164.0f, 9164.0f, 9164.0f, 9164.0f}, 22},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.name);
    float h[60] = {1.0f};
    float t[60] = {};
    for (int p = 0; p < 4; p++) t[2 * p] = tc.values[p];

    if (tc.gainIndex == 22 && tc.values[3] != tc.values[0]) {
      FcbScratch sc;
      PreparePulseCorrelations(&sc, t, h, 0, 0);
      PulseCandidate a = {}, b = {};
      a.pulsePos[0] = b.pulsePos[0] = 2;
      PlacePulses(&a, sc.targetCorr[0], sc, 22, 4, 1);
      PlacePulses(&b, sc.targetCorr[0], sc, 23, 4, 1);
      ASSERT_EQ(a.score, b.score);
    }

    FrameParams fp = Params(60, 1, 0, 0);
    float exc[60] = {};
    SearchFixedCb(t, exc, h, &fp, 1, 1, 0);
    EXPECT_EQ(fp.sub[0].fcbGainIndex, tc.gainIndex);
    EXPECT_EQ(fp.sub[0].grid, 0);
    EXPECT_EQ(fp.sub[0].positions, 0);  // index 0 in every track
    EXPECT_EQ(fp.sub[0].signs, 15);
  }
}

// 6.3 kbit/s: the pulse-train pass runs for pair lags below 58 only. With a
// unit response and a target that is a repeated pulse set, it must win.
TEST(SearchFixedCb, PulseTrainPassBelowLag58) {
  struct Case {
    int k;
    int32_t lag;
    int32_t lagDelta;
    bool runs;
  };
  const Case cases[] = {{0, 57, 1, true}, {1, 57, 2, true}, {1, 57, 0, true},
                        {0, 58, 1, false}, {1, 58, 0, false}};
  for (const Case &tc : cases) {
    SCOPED_TRACE(testing::Message() << "k " << tc.k << " lag " << tc.lag << " lagDelta "
                                    << tc.lagDelta);
    const int np = 6 - tc.k % 2;
    const int slots[6] = {0, 1, 5, 10, 15, 20};
    const float signs[6] = {1, -1, -1, 1, 1, -1};
    float want[60] = {};
    for (int j = 0; j < np; j++) want[2 * slots[j]] = signs[j] * fcbGainTable[8];
    AddPitchRepeat(want, tc.lag, 1.0f);

    float t[60], h[60] = {1.0f}, exc[60];
    std::memcpy(t, want, sizeof t);
    for (int n = 0; n < 60; n++) exc[n] = (float)n;
    FrameParams fp = Params(tc.lag, tc.lagDelta, 3, tc.k);
    SearchFixedCb(t, exc, h, &fp, 0, 1, tc.k);

    // The pass repeats h in place; had it run at lag 58, the repeated model
    // would have matched this target better than any plain pulse set.
    EXPECT_EQ(h[57], tc.runs ? 1.0f : 0.0f);
    EXPECT_EQ(fp.sub[tc.k].train, tc.runs ? 1 : 0);
    if (!tc.runs) continue;
    EXPECT_EQ(fp.sub[tc.k].grid, 0);
    EXPECT_EQ(fp.sub[tc.k].fcbGainIndex, 8);
    for (int n = 0; n < 60; n++) {
      EXPECT_EQ(t[n], want[n]) << "sample " << n;
      EXPECT_EQ(exc[n], (float)n + want[n]);
    }
  }
}

// The vector pick of the next pulse against the placement rule written out:
// among the free positions the largest |residual|, the lowest position on a
// tie; occupied positions never count, whatever their stale residual. Small
// integer targets and responses make ties everywhere, on every path.
TEST(PlacePulses, TiesGoToTheLowestFreePosition) {
  const float levels[] = {-3.0f, -2.0f, 0.0f, 2.0f, 3.0f};
  const float responses[][3] = {{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.5f}, {1.0f, -1.0f, 1.0f}};
  std::mt19937 rng(17);
  // On the active path; tests/kernels checks the others against the plain one.
  {
    for (int trial = 0; trial < 60; trial++) {
      float t[60], h[60] = {};
      for (float &v : t) v = levels[rng() % 5];
      for (int i = 0; i < 3; i++) h[i] = responses[trial % 3][i];
      FcbScratch sc;
      PreparePulseCorrelations(&sc, t, h, 0, 0);
      const int32_t lowRate = trial % 2;
      const int np = lowRate ? 4 : 6 - trial % 4 / 2;
      for (int g = 0; g < 2; g++) {
        const float *tc = sc.targetCorr[g];
        PulseCandidate c = {};
        c.grid = g;
        c.pulsePos[0] = (int)(rng() % 30);
        const int32_t gain = (int32_t)(rng() % 24);
        PlacePulses(&c, tc, sc, gain, np, lowRate);

        // The rule, one position at a time.
        const float G = fcbGainTable[gain];
        bool used[30] = {};
        auto occupy = [&](int p) {
          for (int q = 0; q < 30; q++)
            if (lowRate ? q % 4 == p % 4 : q == p) used[q] = true;
        };
        int pos[6] = {c.pulsePos[0]};
        float amp[6] = {tc[pos[0]] < 0.0f ? -G : G};
        occupy(pos[0]);
        float r[30];
        for (int p = 0; p < 30; p++) r[p] = tc[p];
        for (int j = 1; j < np; j++) {
          float rmax = -1.0f;
          int pj = 0;
          for (int p = 0; p < 30; p++) {
            if (used[p]) continue;
            r[p] = (float)((double)r[p] - (double)sc.lagCorr[29 + p - pos[j - 1]] * amp[j - 1]);
            if (std::fabs(r[p]) > rmax) {
              rmax = std::fabs(r[p]);
              pj = p;
            }
          }
          pos[j] = pj;
          amp[j] = r[pj] < 0.0f ? -G : G;
          occupy(pj);
        }
        for (int j = 0; j < np; j++) {
          ASSERT_EQ(c.pulsePos[j], pos[j]) << "trial " << trial << " grid " << g << " pulse " << j;
          ASSERT_EQ(c.pulseAmp[j], amp[j]) << "trial " << trial << " grid " << g << " pulse " << j;
        }
      }
    }
  }
}

namespace {

// Best score of the weighted-error criterion a.d - 1/2 a'Ma over every pulse
// set (and every sign pattern) at one magnitude, by brute force, with d and M
// straight from their definitions. 5.3 kbit/s sets take one pulse per track.
struct Exhaustive {
  double d[30];
  double M[30][30];
  double G;
  int np;
  bool tracks;
  double best;
  int bestPos[6];
  int pos[6];
  double amp[6];

  Exhaustive(const float t[60], const float h[60], int grid, int gainIndex, int pulses, bool lowRate)
      : G(fcbGainTable[gainIndex]), np(pulses), tracks(lowRate), best(-1e300) {
    for (int p = 0; p < 30; p++) {
      d[p] = 0.0;
      for (int n = 0; n <= 59 - 2 * p - grid; n++) d[p] += (double)t[2 * p + grid + n] * h[n];
      for (int q = 0; q < 30; q++) {
        M[p][q] = 0.0;
        for (int j = 0; j <= 59 - 2 * std::max(p, q); j++) M[p][q] += (double)h[j] * h[j + 2 * std::abs(p - q)];
      }
    }
    Recurse(0, 0, 0.0);
  }

  void Recurse(int j, int from, double score) {
    if (j == np || j == 6) {
      if (score > best) {
        best = score;
        std::copy(pos, pos + np, bestPos);
      }
      return;
    }
    for (int p = from; p < 30; p++) {
      if (tracks && p % 4 != j) continue;  // track j holds pulse j
      for (double a : {G, -G}) {
        double s = score + a * d[p] - 0.5 * a * a * M[p][p];
        for (int m = 0; m < j; m++) s -= a * amp[m] * M[p][pos[m]];
        pos[j] = p;
        amp[j] = a;
        Recurse(j + 1, tracks ? 0 : p + 1, s);
      }
    }
  }
};

std::set<int> PositionSet(const int *pos, int np) { return std::set<int>(pos, pos + np); }

}  // namespace

// A response shorter than the grid spacing (h[0], h[1] only) gives pulses that
// do not interact: the matrix is diagonal and the residual update changes
// nothing, so taking the largest residual each time is exactly the exhaustive
// optimum at every magnitude level, on either grid, at both rates.
TEST(PlacePulses, NonInteractingPulsesMatchExhaustiveSearch) {
  struct Case {
    int32_t lowRate;
    int np;
    int grid;
    int gainIndex;
  };
  const Case cases[] = {{1, 4, 0, 3}, {1, 4, 1, 12}, {1, 4, 0, 23}, {0, 5, 1, 7}, {0, 5, 0, 0}, {0, 6, 0, 10}};
  std::mt19937 rng(21);
  for (const Case &tc : cases) {
    SCOPED_TRACE(testing::Message() << "lowRate " << tc.lowRate << " np " << tc.np << " grid " << tc.grid
                                    << " level " << tc.gainIndex);
    float t[60], h[60] = {1.0f, 0.45f};
    RandomSignal(&rng, t, 500.0f);
    FcbScratch sc;
    PreparePulseCorrelations(&sc, t, h, 0, 0);
    const Exhaustive ex(t, h, tc.grid, tc.gainIndex, tc.np, tc.lowRate);
    PulseCandidate c = {};
    c.grid = tc.grid;
    for (int p = 0; p < 30; p++)  // the largest |d|, where the search starts
      if (std::fabs(ex.d[p]) > std::fabs(ex.d[c.pulsePos[0]])) c.pulsePos[0] = p;
    PlacePulses(&c, sc.targetCorr[tc.grid], sc, tc.gainIndex, tc.np, tc.lowRate);
    EXPECT_EQ(PositionSet(c.pulsePos, tc.np), PositionSet(ex.bestPos, tc.np));
    EXPECT_NEAR(c.score, ex.best, 1e-5 * std::fabs(ex.best));
  }
}

// With interacting pulses the greedy placement is not exhaustive, but each
// step is the best single addition under its distance-only model: the pulse
// that raises a.d - 1/2 a'Ca most, with C the whole-subframe correlation of
// the response at the pulses' distance (computed here from its definition).
// A wrong sign or a dropped term in the residual update breaks this.
TEST(PlacePulses, EachPulseIsTheBestSingleAdditionUnderTheDistanceModel) {
  struct Case {
    int32_t lowRate;
    int np;
  };
  const Case cases[] = {{0, 6}, {0, 5}, {1, 4}};
  std::mt19937 rng(17);
  for (const Case &tc : cases) {
    for (int trial = 0; trial < 20; trial++) {
      SCOPED_TRACE(testing::Message() << "lowRate " << tc.lowRate << " trial " << trial);
      float t[60], h[60];
      RandomSignal(&rng, t, 2000.0f);
      RandomResponse(&rng, h);
      double C[30], d[30];
      for (int k = 0; k < 30; k++) {
        C[k] = 0.0;
        for (int j = 0; j + 2 * k < 60; j++) C[k] += (double)h[j] * h[j + 2 * k];
        d[k] = 0.0;
        for (int n = 0; n + 2 * k < 60; n++) d[k] += (double)t[2 * k + n] * h[n];
      }
      FcbScratch sc;
      PreparePulseCorrelations(&sc, t, h, 0, 0);
      PulseCandidate c = {};
      c.pulsePos[0] = 7;
      const int level = 9 + trial % 5;
      PlacePulses(&c, sc.targetCorr[0], sc, level, tc.np, tc.lowRate);
      const double G = fcbGainTable[level];
      EXPECT_EQ(c.pulseAmp[0], d[7] < 0 ? -G : G);
      for (int j = 1; j < tc.np; j++) {
        // Gain of adding a pulse at q, with its best sign: G |d[q] - sum_m a_m C|q - p_m|| - G^2/2 C[0].
        auto gain = [&](int q) {
          double r = d[q];
          for (int m = 0; m < j; m++) r -= c.pulseAmp[m] * C[std::abs(q - c.pulsePos[m])];
          return r;
        };
        double bestGain = -1.0;
        int bestQ = -1;
        for (int q = 0; q < 30; q++) {
          bool taken = false;
          for (int m = 0; m < j; m++)
            taken |= tc.lowRate ? (q % 4 == c.pulsePos[m] % 4) : (q == c.pulsePos[m]);
          if (!taken && std::fabs(gain(q)) > bestGain) {
            bestGain = std::fabs(gain(q));
            bestQ = q;
          }
        }
        ASSERT_EQ(c.pulsePos[j], bestQ) << "pulse " << j;
        EXPECT_EQ(c.pulseAmp[j], gain(bestQ) < 0 ? -G : G) << "pulse " << j;
      }
    }
  }
}

// 5.3 kbit/s pitch sharpening: the gain row of the subframe gives a lag
// correction and a gain (the values below are the table's, written out), the
// response and the codevector are sharpened at lag + lagDelta - 1 + correction
// when that is below 58. With a unit response and a target that is a
// sharpened pulse set, the search must return exactly that set, sharpened.
TEST(SearchFixedCb, LowRateSharpensAtTheGainRowsLagAndGain) {
  struct Case {
    int k;
    int32_t lag, lagDelta, acbGainIndex;
    int32_t T;  // lag + lagDelta - 1 + correction of the row
    float g;    // sharpening gain of the row
  };
  const Case cases[] = {
      {0, 40, 1, 13, 38, 0.368408f},  // correction -2
      {1, 40, 2, 12, 43, 0.354187f},  // correction +2, odd subframe's lagDelta counts
      {2, 30, 1, 19, 30, 0.555573f},  // correction 0
      {3, 57, 1, 9, 58, 0.0f},        // 57 + 1: not below 58, no sharpening
      {0, 45, 1, 2, 104, 0.0f},       // correction 60: never sharpens
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(testing::Message() << "k " << tc.k << " row " << tc.acbGainIndex);
    // One pulse per track on grid 0: samples 0, 10, 20, 30 (m = 0, 1, 2, 3).
    const int samples[4] = {0, 10, 20, 30};
    const float signs[4] = {1, -1, 1, 1};
    const int32_t level = 11;
    float want[60] = {};
    for (int j = 0; j < 4; j++) want[samples[j]] = signs[j] * fcbGainTable[level];
    if (tc.T < 58) {
      // The comb 1/(1 - g z^-T), written out: x[n] += g x[n - T] upward.
      for (int n = tc.T; n < 60; n++) want[n] = (float)((double)want[n] + (double)tc.g * want[n - tc.T]);
    }
    float t[60], h[60] = {1.0f}, exc[60];
    std::memcpy(t, want, sizeof t);
    for (int n = 0; n < 60; n++) exc[n] = 0.5f * (float)n;
    FrameParams fp = Params(tc.lag, tc.lagDelta, tc.acbGainIndex, tc.k);
    SearchFixedCb(t, exc, h, &fp, 1, 1, tc.k);

    for (int n = 1; n < 60; n++)
      EXPECT_EQ(h[n], tc.T < 58 && n % tc.T == 0 ? std::pow(tc.g, (float)(n / tc.T)) : 0.0f) << "h[" << n << "]";
    EXPECT_EQ(fp.sub[tc.k].fcbGainIndex, level);
    EXPECT_EQ(fp.sub[tc.k].grid, 0);
    EXPECT_EQ(fp.sub[tc.k].positions, 3 * 512 + 2 * 64 + 1 * 8 + 0);
    EXPECT_EQ(fp.sub[tc.k].signs, 0b1101);  // bit t set for a positive pulse in track t
    for (int n = 0; n < 60; n++) {
      EXPECT_EQ(t[n], want[n]) << "codevector sample " << n;
      EXPECT_EQ(exc[n], (float)((double)(0.5f * (float)n) + want[n])) << "excitation sample " << n;
    }
  }
}

// Equal residuals: the lowest free position takes the next pulse (at
// 5.3 kbit/s the lowest position of a free track).
TEST(PlacePulses, EqualResidualsGoToTheLowestFreePosition) {
  struct Case {
    int32_t lowRate;
    int np;
    int want[6];
  };
  const Case cases[] = {{0, 6, {29, 0, 1, 2, 3, 4}}, {0, 5, {29, 0, 1, 2, 3}}, {1, 4, {29, 0, 2, 3}}};
  for (const Case &tc : cases) {
    SCOPED_TRACE(testing::Message() << "lowRate " << tc.lowRate);
    float t[60] = {}, h[60] = {1.0f};
    for (int p = 0; p < 30; p++) t[2 * p] = 100.0f;
    FcbScratch sc;
    PreparePulseCorrelations(&sc, t, h, 0, 0);
    PulseCandidate c = {};
    c.pulsePos[0] = 29;
    PlacePulses(&c, sc.targetCorr[0], sc, 9, tc.np, tc.lowRate);
    for (int j = 0; j < tc.np; j++) EXPECT_EQ(c.pulsePos[j], tc.want[j]) << "pulse " << j;
  }
}

// The walk over magnitude levels, with a unit response so that the score of
// level G is G * sum|d| - 3 G^2 for six pulses: its best level is the one
// nearest the mean |d| of the six largest, while the walk starts from the
// largest |d| alone (here 110: estimate 10, first tries 9 and 10; or 52:
// estimate 8, first tries 7 and 8). Level magnitudes 26, 36, 52, 76, 110 are
// indices 6 to 10.
TEST(SearchPulses, GainLevelWalk) {
  struct Case {
    const char *name;
    float d[6];
    int32_t searchVariant;
    int32_t gainIndex;
  };
  const Case cases[] = {
      // Mean 52: 10 loses to 9, so the walk steps down to 8, which wins.
      {"down two levels", {110, 41, 41, 40, 40, 40}, 1, 8},
      {"down two levels, thorough", {110, 41, 41, 40, 40, 40}, 0, 8},
      // Mean 44: levels 7 (36) and 8 (52) score exactly the same (5616). A
      // tie is not a loss for 8: the fast search goes on to 9 and keeps 8;
      // the thorough one stops and keeps the level tried first, 7.
      {"tie is not a loss", {52, 43, 43, 42, 42, 42}, 1, 8},
      {"tie keeps the first level", {52, 43, 43, 42, 42, 42}, 0, 7},
      // All 110: 10 beats 9; the fast search also tries 11 and keeps 10.
      {"estimate", {110, 110, 110, 110, 110, 110}, 1, 10},
      {"estimate, thorough", {110, 110, 110, 110, 110, 110}, 0, 10},
      // Mean 76 with largest 110: 10 loses to 9, and 8 (15600) to 9 (17328).
      {"one down", {110, 110, 110, 60, 33, 33}, 1, 9},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.name);
    float t[60] = {}, h[60] = {1.0f};
    for (int j = 0; j < 6; j++) t[2 * (3 * j + 1)] = tc.d[j];
    FcbScratch sc;
    PulseCandidate best = {};
    best.score = -1.0e13f;
    SearchPulses(&best, &sc, t, h, 6, 0, 60, 0, tc.searchVariant);
    EXPECT_EQ(best.grid, 0);
    EXPECT_EQ(best.gainIndex, tc.gainIndex);
    std::set<int> want;
    for (int j = 0; j < 6; j++) want.insert(3 * j + 1);
    EXPECT_EQ(PositionSet(best.pulsePos, 6), want);
  }
}
