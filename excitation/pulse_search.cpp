// SPDX-License-Identifier: BSD-3-Clause
#include "excitation/pulse_search.h"

#include <cmath>
#include <cstring>

#include "excitation/pulse_search_kernels.h"
#include "tables/excitation_tables.h"

namespace mervox {

namespace {

constexpr int kNumGains = 24;

}  // namespace

void LoadPulseOperandsPlain(PulseOperands *o, const float target[60], const float h[60]) {
  // The kernels read at most 6 values past the split arrays' 30 and 4 past
  // the target's 60.
  for (int i = 30; i < 36; i++) o->he[i] = o->ho[i] = o->te[i] = o->to[i] = 0.0;
  for (int n = 60; n < 64; n++) o->hd[n] = o->td[n] = 0.0;
  for (int i = 0; i < 30; i++) {
    o->he[i] = h[2 * i];
    o->ho[i] = h[2 * i + 1];
    o->te[i] = target[2 * i];
    o->to[i] = target[2 * i + 1];
  }
  for (int n = 0; n < 60; n++) {
    o->hd[n] = h[n];
    o->td[n] = target[n];
  }
}

// Diagonal d of the energy matrix, a running sum from the far end of the
// subframe: step s adds h[2s] h[2s+2d] and then h[2s+1] h[2s+1+2d] and is
// stored in single precision. Each lane below runs one diagonal.
void EnergyDiagonalsPlain(FcbScratch *sc, const PulseOperands &o, int keep) {
  for (int d = 0; d < 30; d++) {
    const int s0 = KeptSteps(keep, d);
    float acc = s0 > 0 ? sc->energy[s0 - 1][d] : 0.0f;
    for (int s = s0; s <= 29 - d; s++) {
      acc = (float)((double)acc + o.he[s] * o.he[s + d] + o.ho[s] * o.ho[s + d]);
      sc->energy[s][d] = acc;
    }
  }
}

// backward-filtered target at every start, one sum per start.
void TargetCorrPlain(FcbScratch *sc, const PulseOperands &o, int keep) {
  for (int g = 0; g < 2; g++) {
    for (int p = 0; p < 30; p++) {
      const int start = 2 * p + g;
      // Reads h[0..59-start]; unchanged when all of those lie below keep.
      if (start > 59 - keep) continue;
      double acc = 0.0;
      for (int n = 0; n <= 59 - start; n++) acc += o.td[start + n] * o.hd[n];
      sc->targetCorr[g][p] = (float)acc;
    }
  }
}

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
  const PulseSearchKernels &k = Active(kPulseSearchKernels);
  PulseOperands o;
  k.loadOperands(&o, target, h);
  k.energyDiagonals(sc, o, keep);
  k.targetCorr(sc, o, keep);
  for (int g = 0; g < 2; g++) sc->targetCorr[g][30] = sc->targetCorr[g][31] = 0.0f;
  for (int d = 0; d < 30; d++) {
    sc->lagCorr[29 + d] = sc->energy[29 - d][d];
    sc->lagCorr[29 - d] = sc->energy[29 - d][d];
  }
  for (int i = 59; i < 64; i++) sc->lagCorr[i] = 0.0f;
}

// Residual update and pick of the next pulse, for one pulse. The update runs
// on every position (an occupied one keeps a stale value that is never read
// again); the pick takes the largest magnitude among the free positions,
// the lowest position on a tie. free[p] is all ones for a free position.
int NextPulsePlain(float r[32], const uint32_t freeMask[32], const float *lc, float aprev) {
  for (int p = 0; p < 32; p++) r[p] = (float)((double)r[p] - (double)lc[p] * aprev);
  float rmax = -1.0f;
  int pj = 0;
  for (int p = 0; p < 32; p++) {
    if (!freeMask[p]) continue;
    const float mag = std::fabs(r[p]);
    if (mag > rmax) {
      rmax = mag;
      pj = p;
    }
  }
  return pj;
}

// First pulse: the largest |targetCorr| of positions 0..29, the last of equal
// ones (a running maximum replaced on >=, starting at 0).
int FirstPulsePlain(const float tc[32], float *amax) {
  float m = 0.0f;
  int p0 = 0;
  for (int p = 0; p < 30; p++) {
    const float mag = std::fabs(tc[p]);
    const bool ge = mag >= m;
    m = ge ? mag : m;
    p0 = ge ? p : p0;
  }
  *amax = m;
  return p0;
}

const PulseSearchKernels kPulseSearchPlain = {LoadPulseOperandsPlain, EnergyDiagonalsPlain, TargetCorrPlain,
                                              NextPulsePlain, FirstPulsePlain};

namespace {

// One pulse placement in progress: the residual and the free positions.
struct Placement {
  alignas(32) float r[32];
  alignas(32) uint32_t freeMask[32];
  PulseCandidate *cand;
  float G;
};

// x < 0 ? -G : G without a branch: the sign of a residual is a coin toss
// that a branch would mispredict on every other pick.
inline float SignedGain(float x, float G) {
  uint32_t bits;
  std::memcpy(&bits, &G, sizeof bits);
  bits ^= static_cast<uint32_t>(x < 0.0f) << 31;
  float g;
  std::memcpy(&g, &bits, sizeof g);
  return g;
}

void BeginPlacement(Placement *pl, PulseCandidate *cand, const float targetCorr[32],
                    int32_t gainIndex) {
  pl->cand = cand;
  pl->G = fcbGainTable[gainIndex];
  cand->gainIndex = gainIndex;
  const int p0 = cand->pulsePos[0];
  cand->pulseAmp[0] = SignedGain(targetCorr[p0], pl->G);
  // Positions 30 and 31 are padding, never free.
  for (int p = 0; p < 32; p++) pl->freeMask[p] = p < 30 ? 0xffffffffu : 0u;
  std::memcpy(pl->r, targetCorr, sizeof pl->r);
}

// 5.3 kbit/s: a pulse takes its whole track (positions equal mod 4).
inline void Occupy(Placement *pl, int p, int32_t lowRate) {
  if (lowRate) {
    for (int q = p & 3; q < 30; q += 4) pl->freeMask[q] = 0;  // p >= 0
  } else {
    pl->freeMask[p] = 0;
  }
}

// Places pulse j from the residual left by pulse j - 1.
inline void PlaceNext(Placement *pl, int j, const FcbScratch &sc, int32_t lowRate,
                      const PulseSearchKernels &k) {
  PulseCandidate *cand = pl->cand;
  const int prev = cand->pulsePos[j - 1];
  // The distance-only correlation keeps the update cheap.
  const float *lc = sc.lagCorr + 29 - prev;
  const float aprev = cand->pulseAmp[j - 1];
  const int pj = k.nextPulse(pl->r, pl->freeMask, lc, aprev);
  Occupy(pl, pj, lowRate);
  cand->pulsePos[j] = pj;
  cand->pulseAmp[j] = SignedGain(pl->r[pj], pl->G);
}

// score = sum_j a_j c_j - G^2/2 sum_j M[p_j][p_j] with
// c_j = d[p_j] - sum_{m>j} M[p_j][p_m] a_m, i.e. a.d - 1/2 a'Ma.
template <int NP>
void ScorePulses(PulseCandidate *cand, float G, const float targetCorr[32], const FcbScratch &sc) {
  double s1 = 0.0;
  double s2 = 0.0;
#pragma GCC unroll 6
  for (int j = 0; j < NP; j++) {
    const int pj = cand->pulsePos[j];
    double c = targetCorr[pj];
#pragma GCC unroll 5
    for (int m = j + 1; m < NP; m++) c -= (double)PulseEnergy(sc, pj, cand->pulsePos[m]) * cand->pulseAmp[m];
    const float cj = (float)c;
    s1 += (double)cand->pulseAmp[j] * cj;
    s2 += sc.energy[29 - pj][0];
  }
  const float halfG2 = (float)((double)G * G / 2.0);
  cand->score = (float)(s1 - (double)halfG2 * s2);
}

void ScorePlacement(const Placement &pl, const float targetCorr[32], const FcbScratch &sc, int np) {
  // np is 4, 5 or 6: a fixed count lets the sums unroll.
  if (np == 6) return ScorePulses<6>(pl.cand, pl.G, targetCorr, sc);
  if (np == 5) return ScorePulses<5>(pl.cand, pl.G, targetCorr, sc);
  ScorePulses<4>(pl.cand, pl.G, targetCorr, sc);
}

// Up to four independent placements (gain levels, grids) side by side, so
// that their serial pulse chains overlap.
struct PlaceJob {
  PulseCandidate *cand;
  int32_t gainIndex;
  const float *targetCorr;
};

void PlaceJobs(const PlaceJob *jobs, int count, const FcbScratch &sc, int np, int32_t lowRate) {
  const PulseSearchKernels &kern = Active(kPulseSearchKernels);
  Placement pl[4];
  for (int k = 0; k < count; k++) {
    BeginPlacement(&pl[k], jobs[k].cand, jobs[k].targetCorr, jobs[k].gainIndex);
    Occupy(&pl[k], jobs[k].cand->pulsePos[0], lowRate);
  }
  for (int j = 1; j < np; j++)
    for (int k = 0; k < count; k++) PlaceNext(&pl[k], j, sc, lowRate, kern);
  for (int k = 0; k < count; k++) ScorePlacement(pl[k], jobs[k].targetCorr, sc, np);
}

}  // namespace

void PlacePulses(PulseCandidate *cand, const float targetCorr[32], const FcbScratch &sc,
                 int32_t gainIndex, int np, int32_t lowRate) {
  const PulseSearchKernels &k = Active(kPulseSearchKernels);
  Placement pl;
  BeginPlacement(&pl, cand, targetCorr, gainIndex);
  Occupy(&pl, cand->pulsePos[0], lowRate);
  for (int j = 1; j < np; j++) PlaceNext(&pl, j, sc, lowRate, k);
  ScorePlacement(pl, targetCorr, sc, np);
}

void SearchPulses(PulseCandidate *best, FcbScratch *sc, const float target[60],
                  const float h[60], int np, int32_t lowRate, int32_t lag, int32_t train,
                  int32_t searchVariant) {
  PreparePulseCorrelations(sc, target, h, lag, train);
  const double e00 = sc->energy[29][0];

  // The two grids are searched independently and compared at the end, grid
  // 0 first; their placements run side by side, round by round.
  PulseCandidate X[2], Y[2];
  int m[2];
  for (int g = 0; g < 2; g++) {
    const float *tc = sc->targetCorr[g];

    // First pulse at the largest magnitude; the last of equal ones wins.
    float amax;
    const int p0 = Active(kPulseSearchKernels).firstPulse(tc, &amax);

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

    X[g] = PulseCandidate{};
    X[g].train = train;
    X[g].grid = g;
    X[g].pulsePos[0] = p0;
    Y[g] = X[g];
    m[g] = !lowRate ? (n - 1 > 1 ? n - 1 : 1) : (n > 2 ? n : 2);
  }

  // Walk one or two levels from the estimate, away from the side that lost.
  PlaceJob jobs[4];
  int count = 0;
  for (int g = 0; g < 2; g++) {
    jobs[count++] = {&X[g], m[g], sc->targetCorr[g]};
    jobs[count++] = {&Y[g], m[g] + 1, sc->targetCorr[g]};
  }
  PlaceJobs(jobs, count, *sc, np, lowRate);

  count = 0;
  bool third[2] = {false, false};
  for (int g = 0; g < 2; g++) {
    const float *tc = sc->targetCorr[g];
    if (!lowRate) {
      if (Y[g].score < X[g].score) {
        jobs[count++] = {&Y[g], m[g] - 1, tc};
      } else if (searchVariant == 1) {
        jobs[count++] = {&X[g], m[g] + 2, tc};
      }
    } else if (Y[g].score >= X[g].score) {
      // From level 22 there is no level above 23: X (22) and Y (23) compete.
      if (m[g] + 2 < kNumGains) jobs[count++] = {&X[g], m[g] + 2, tc};
    } else {
      jobs[count++] = {&Y[g], m[g] - 1, tc};
      third[g] = true;
    }
  }
  if (count > 0) PlaceJobs(jobs, count, *sc, np, lowRate);

  // 5.3 kbit/s, level m + 1 lost: two levels down if m - 1 beat m.
  count = 0;
  for (int g = 0; g < 2; g++)
    if (third[g] && Y[g].score > X[g].score) jobs[count++] = {&X[g], m[g] - 2, sc->targetCorr[g]};
  if (count > 0) PlaceJobs(jobs, count, *sc, np, lowRate);

  for (int g = 0; g < 2; g++) {
    if (Y[g].score > X[g].score) X[g] = Y[g];
    if (X[g].score > best->score) *best = X[g];
  }
}

}  // namespace mervox
