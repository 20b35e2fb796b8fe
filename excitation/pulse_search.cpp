#include "excitation/pulse_search.h"

#include <cmath>

#include "tables/excitation_tables.h"

namespace mervox {

namespace {

constexpr int kNumGains = 24;

// Runs diagonal d of energyMatrix from step s0 on, acc being the sum after
// step s0 - 1. Step s adds the products at j = 2s and 2s + 1 and gives the
// entry whose larger position is 29 - s, so the diagonal fills from the end
// of the subframe toward its start.
void RunDiagonal(float em[30][30], const float h[60], int d, int s0, float acc) {
  for (int s = s0; s <= 29 - d; s++) {
    const int j = 2 * s;
    acc = (float)((double)acc + (double)h[j] * h[j + 2 * d] + (double)h[j + 1] * h[j + 1 + 2 * d]);
    em[29 - d - s][29 - s] = acc;
    em[29 - s][29 - d - s] = acc;
  }
}

float TargetCorr(const float target[60], const float h[60], int start) {
  double acc = 0.0;
  for (int n = 0; n <= 59 - start; n++) acc += (double)target[start + n] * h[n];
  return (float)acc;
}

}  // namespace

void PreparePulseCorrelations(FcbScratch *sc, const float target[60], const float h[60],
                              int32_t lag, int32_t train) {
  // Samples below keep (the lag rounded down to even) are the same in the
  // repeated response as in the one the ordinary pass used.
  int keep = 0;
  if (train) {
    keep = lag & ~1;
    if (keep < 0) keep = 0;
    if (keep > 60) keep = 60;
  }
  for (int d = 0; d < 30; d++) {
    // Steps 0..kept-1 of this diagonal read only samples below keep.
    int kept = keep / 2 - d;
    if (kept < 0) kept = 0;
    if (kept > 30 - d) kept = 30 - d;
    if (kept == 0) {
      RunDiagonal(sc->energyMatrix, h, d, 0, 0.0f);
    } else {
      const int s = kept - 1;
      RunDiagonal(sc->energyMatrix, h, d, kept, sc->energyMatrix[29 - d - s][29 - s]);
    }
  }
  for (int g = 0; g < 2; g++) {
    for (int p = 0; p < 30; p++) {
      const int start = 2 * p + g;
      // Reads h[0..59-start]; unchanged when all of those lie below keep.
      if (start <= 59 - keep) sc->targetCorr[g][p] = TargetCorr(target, h, start);
    }
  }
  for (int d = 0; d < 30; d++) {
    sc->lagCorr[29 + d] = sc->energyMatrix[0][d];
    sc->lagCorr[29 - d] = sc->energyMatrix[0][d];
  }
}

void PlacePulses(PulseCandidate *cand, const float targetCorr[30],
                 const float energyMatrix[30][30], const float lagCorr[59], int32_t gainIndex,
                 int np, int32_t lowRate) {
  const float G = fcbGainTable[gainIndex];
  cand->gainIndex = gainIndex;
  const int p0 = cand->pulsePos[0];
  cand->pulseAmp[0] = targetCorr[p0] < 0.0f ? -G : G;

  // 5.3 kbit/s: a pulse takes its whole track (positions equal mod 4).
  bool used[30] = {};
  auto occupy = [&](int p) {
    if (lowRate) {
      for (int q = p % 4; q < 30; q += 4) used[q] = true;
    } else {
      used[p] = true;
    }
  };
  occupy(p0);

  float r[30];
  for (int p = 0; p < 30; p++) r[p] = targetCorr[p];
  for (int j = 1; j < np; j++) {
    const int prev = cand->pulsePos[j - 1];
    const float aprev = cand->pulseAmp[j - 1];
    float rmax = -1.0f;
    int pj = 0;
    for (int p = 0; p < 30; p++) {
      if (used[p]) continue;
      // The distance-only correlation keeps the update cheap.
      r[p] = (float)((double)r[p] - (double)lagCorr[29 + p - prev] * aprev);
    }
    for (int p = 0; p < 30; p++) {
      if (used[p]) continue;
      const float mag = std::fabs(r[p]);
      if (mag > rmax) {
        rmax = mag;
        pj = p;
      }
    }
    occupy(pj);
    cand->pulsePos[j] = pj;
    cand->pulseAmp[j] = r[pj] < 0.0f ? -G : G;
  }

  // score = sum_j a_j c_j - G^2/2 sum_j M[p_j][p_j] with
  // c_j = d[p_j] - sum_{m>j} M[p_j][p_m] a_m, i.e. a.d - 1/2 a'Ma.
  double s1 = 0.0;
  double s2 = 0.0;
  for (int j = 0; j < np; j++) {
    const int pj = cand->pulsePos[j];
    double c = targetCorr[pj];
    for (int m = j + 1; m < np; m++) c -= (double)energyMatrix[pj][cand->pulsePos[m]] * cand->pulseAmp[m];
    const float cj = (float)c;
    s1 += (double)cand->pulseAmp[j] * cj;
    s2 += energyMatrix[pj][pj];
  }
  const float halfG2 = (float)((double)G * G / 2.0);
  cand->score = (float)(s1 - (double)halfG2 * s2);
}

void SearchPulses(PulseCandidate *best, FcbScratch *sc, const float target[60],
                  const float h[60], int np, int32_t lowRate, int32_t lag, int32_t train,
                  int32_t searchVariant) {
  PreparePulseCorrelations(sc, target, h, lag, train);
  const double e00 = sc->energyMatrix[0][0];

  for (int g = 0; g < 2; g++) {
    const float *tc = sc->targetCorr[g];

    // First pulse at the largest magnitude; the last of equal ones wins.
    float amax = 0.0f;
    int p0 = 0;
    for (int p = 0; p < 30; p++) {
      const float mag = std::fabs(tc[p]);
      if (mag >= amax) {
        amax = mag;
        p0 = p;
      }
    }

    // Level whose single-pulse response best matches that magnitude (1..22).
    int n = 1;
    float bestDist = (float)std::fabs((double)amax - (double)fcbGainTable[1] * e00);
    for (int i = 2; i <= 22; i++) {
      const double dist = std::fabs((double)amax - (double)fcbGainTable[i] * e00);
      if (dist < (double)bestDist) {
        bestDist = (float)dist;
        n = i;
      }
    }

    PulseCandidate X = {};
    X.train = train;
    X.grid = g;
    X.pulsePos[0] = p0;
    PulseCandidate Y = X;
    auto S = [&](PulseCandidate *c, int i) {
      PlacePulses(c, tc, sc->energyMatrix, sc->lagCorr, i, np, lowRate);
    };

    // Walk one or two levels from the estimate, away from the side that lost.
    if (!lowRate) {
      const int m = n - 1 > 1 ? n - 1 : 1;
      S(&X, m);
      S(&Y, m + 1);
      if (Y.score < X.score) {
        S(&Y, m - 1);
      } else if (searchVariant == 1) {
        S(&X, m + 2);
      }
    } else {
      const int m = n > 2 ? n : 2;
      S(&X, m);
      S(&Y, m + 1);
      if (Y.score >= X.score) {
        // From level 22 there is no level above 23: X (22) and Y (23) compete.
        if (m + 2 < kNumGains) S(&X, m + 2);
      } else {
        S(&Y, m - 1);
        if (Y.score > X.score) S(&X, m - 2);
      }
    }
    if (Y.score > X.score) X = Y;
    if (X.score > best->score) *best = X;
  }
}

}  // namespace mervox
