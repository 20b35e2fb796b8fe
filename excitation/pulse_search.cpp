// SPDX-License-Identifier: BSD-3-Clause
#include "excitation/pulse_search.h"

#include <cmath>
#include <cstring>

#include "api/simd_portable.h"
#include "tables/excitation_tables.h"

namespace mervox {

namespace {

constexpr int kNumGains = 24;

// The response split into its even and odd samples, and the target, in
// double and padded with zeros, so that a vector of lanes can read past the
// subframe end. A padded product is +-0 and the sums start at +0, so it
// leaves every sum exactly as it was.
struct Operands {
  alignas(32) double he[36];  // h[2i]
  alignas(32) double ho[36];  // h[2i + 1]
  alignas(32) double hd[64];  // h[n]
  alignas(32) double td[64];  // t[n]
  alignas(32) double te[36];  // t[2i]
  alignas(32) double to[36];  // t[2i + 1]
};

void LoadOperands(Operands *o, const float target[60], const float h[60]) {
  // The kernels read at most 6 values past the split arrays' 30 and 4 past
  // the target's 60.
  for (int i = 30; i < 36; i++) o->he[i] = o->ho[i] = o->te[i] = o->to[i] = 0.0;
  for (int n = 60; n < 64; n++) o->hd[n] = o->td[n] = 0.0;
#if MERVOX_SSE2
  for (int n = 0; n < 60; n += 4) {
    const __m128 hv = _mm_loadu_ps(h + n), tv = _mm_loadu_ps(target + n);
    _mm_store_pd(o->hd + n, _mm_cvtps_pd(hv));
    _mm_store_pd(o->hd + n + 2, _mm_cvtps_pd(_mm_movehl_ps(hv, hv)));
    _mm_store_pd(o->td + n, _mm_cvtps_pd(tv));
    _mm_store_pd(o->td + n + 2, _mm_cvtps_pd(_mm_movehl_ps(tv, tv)));
    const int i = n / 2;
    _mm_store_pd(o->he + i, _mm_cvtps_pd(_mm_shuffle_ps(hv, hv, _MM_SHUFFLE(2, 0, 2, 0))));
    _mm_store_pd(o->ho + i, _mm_cvtps_pd(_mm_shuffle_ps(hv, hv, _MM_SHUFFLE(3, 1, 3, 1))));
    _mm_store_pd(o->te + i, _mm_cvtps_pd(_mm_shuffle_ps(tv, tv, _MM_SHUFFLE(2, 0, 2, 0))));
    _mm_store_pd(o->to + i, _mm_cvtps_pd(_mm_shuffle_ps(tv, tv, _MM_SHUFFLE(3, 1, 3, 1))));
  }
#else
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
#endif
}

// Steps kept (0..30-d) of diagonal d that read only samples below keep: the
// repeated response equals the old one there.
inline int KeptSteps(int keep, int d) {
  const int k = keep / 2 - d;
  return k < 0 ? 0 : k;
}

// Diagonal d of the energy matrix, a running sum from the far end of the
// subframe: step s adds h[2s] h[2s+2d] and then h[2s+1] h[2s+1+2d] and is
// stored in single precision. Each lane below runs one diagonal.
[[maybe_unused]] void EnergyDiagonalsPlain(FcbScratch *sc, const Operands &o, int keep) {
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
[[maybe_unused]] void TargetCorrPlain(FcbScratch *sc, const Operands &o, int keep) {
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

#if MERVOX_SSE2
// Two diagonals d0, d0 + 1 per vector. A block restarts where its shorter
// diagonal's kept steps end; the longer one recomputes a few steps to the
// same values.
void EnergyDiagonalsSse2(FcbScratch *sc, const Operands &o, int keep) {
  for (int d0 = 0; d0 < 30; d0 += 2) {
    const int s0 = KeptSteps(keep, d0 + 1);
    __m128d acc = _mm_setzero_pd();
    if (s0 > 0) acc = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)&sc->energy[s0 - 1][d0])));
    for (int s = s0; s <= 29 - d0; s++) {
      const __m128d e = _mm_mul_pd(_mm_set1_pd(o.he[s]), _mm_loadu_pd(o.he + s + d0));
      const __m128d od = _mm_mul_pd(_mm_set1_pd(o.ho[s]), _mm_loadu_pd(o.ho + s + d0));
      acc = _mm_add_pd(_mm_add_pd(acc, e), od);
      const __m128 f = _mm_cvtpd_ps(acc);
      _mm_storel_pi((__m64 *)&sc->energy[s][d0], f);
      acc = _mm_cvtps_pd(f);
    }
  }
}

// Starts 2p and 2p + 1 (both grids at position p) per vector.
void TargetCorrSse2(FcbScratch *sc, const Operands &o, int keep) {
  for (int p = 0; p < 30; p++) {
    if (2 * p > 59 - keep) continue;
    const double *t = o.td + 2 * p;
    __m128d acc0 = _mm_setzero_pd();
    for (int n = 0; n <= 59 - 2 * p; n++) acc0 = _mm_add_pd(acc0, _mm_mul_pd(_mm_loadu_pd(t + n), _mm_set1_pd(o.hd[n])));
    alignas(16) float f[4];
    _mm_store_ps(f, _mm_cvtpd_ps(acc0));
    sc->targetCorr[0][p] = f[0];
    sc->targetCorr[1][p] = f[1];
  }
}
#endif

#if MERVOX_HAVE_AVX2
// Four diagonals per vector; the products are exact in double, so the fused
// multiply-add rounds exactly where the separate add did. Block b (diagonals
// 4b..4b+3) runs steps 0..29 - 4b; the blocks still running advance step by
// step together, up to eight sums in flight in registers. The pulse-train
// pass recomputes every step: the steps it could keep come out the same.
template <int B>
MERVOX_TARGET_AVX2 inline __attribute__((always_inline)) void EnergySpan(
    __m256d (&acc)[8], FcbScratch *sc, const Operands &o, int s0, int s1) {
  for (int s = s0; s <= s1; s++) {
    const __m256d e = _mm256_broadcast_sd(&o.he[s]);
    const __m256d od = _mm256_broadcast_sd(&o.ho[s]);
#pragma GCC unroll 8
    for (int b = 0; b <= B; b++) {
      __m256d a = _mm256_fmadd_pd(e, _mm256_loadu_pd(o.he + s + 4 * b), acc[b]);
      a = _mm256_fmadd_pd(od, _mm256_loadu_pd(o.ho + s + 4 * b), a);
      const __m128 f = _mm256_cvtpd_ps(a);
      _mm_store_ps(&sc->energy[s][4 * b], f);
      acc[b] = _mm256_cvtps_pd(f);
    }
  }
}

MERVOX_TARGET_AVX2 void EnergyDiagonalsAvx2(FcbScratch *sc, const Operands &o) {
  __m256d acc[8];
  for (int b = 0; b < 8; b++) acc[b] = _mm256_setzero_pd();
  EnergySpan<7>(acc, sc, o, 0, 1);
  EnergySpan<6>(acc, sc, o, 2, 5);
  EnergySpan<5>(acc, sc, o, 6, 9);
  EnergySpan<4>(acc, sc, o, 10, 13);
  EnergySpan<3>(acc, sc, o, 14, 17);
  EnergySpan<2>(acc, sc, o, 18, 21);
  EnergySpan<1>(acc, sc, o, 22, 25);
  EnergySpan<0>(acc, sc, o, 26, 29);
}

// Positions p0..p0+3 of one grid per vector, from the even/odd split target:
// term n of start 2p + g reads t[2p + g + n]. Grid 0: t[2p + 2m] = te[p + m],
// t[2p + 2m + 1] = to[p + m]; grid 1: t[2p + 1 + 2m] = to[p + m],
// t[2p + 2m + 2] = te[p + m + 1] (one zero product ends each grid 1 sum).
// Block b (p0 = 4b) runs m = 0..29 - 4b; the blocks still running advance
// together, so that up to eight sums are in flight in registers.
template <int B>
MERVOX_TARGET_AVX2 inline __attribute__((always_inline)) void TargetCorrSpan(
    __m256d (&acc)[8], const double *first, const double *second, const double *hd, int m0, int m1) {
  for (int m = m0; m <= m1; m++) {
    const __m256d h0 = _mm256_broadcast_sd(&hd[2 * m]);
    const __m256d h1 = _mm256_broadcast_sd(&hd[2 * m + 1]);
#pragma GCC unroll 8
    for (int b = 0; b <= B; b++) {
      acc[b] = _mm256_fmadd_pd(_mm256_loadu_pd(first + 4 * b + m), h0, acc[b]);
      acc[b] = _mm256_fmadd_pd(_mm256_loadu_pd(second + 4 * b + m), h1, acc[b]);
    }
  }
}

MERVOX_TARGET_AVX2 void TargetCorrAvx2(FcbScratch *sc, const Operands &o, int keep) {
  for (int g = 0; g < 2; g++) {
    const double *first = g == 0 ? o.te : o.to;
    const double *second = g == 0 ? o.to : o.te + 1;
    // Blocks whose every start reads a sample at or beyond keep are kept.
    const int last = g == 0 ? (59 - keep) / 8 : (keep <= 58 ? (58 - keep) / 8 : -1);
    if (last < 0) continue;
    __m256d acc[8];
    for (int b = 0; b < 8; b++) acc[b] = _mm256_setzero_pd();
    // Spans of m over which blocks 0..B run: m = 30 - 4(B+1) .. 29 - 4B.
    TargetCorrSpan<7>(acc, first, second, o.hd, 0, 1);
    TargetCorrSpan<6>(acc, first, second, o.hd, 2, 5);
    TargetCorrSpan<5>(acc, first, second, o.hd, 6, 9);
    TargetCorrSpan<4>(acc, first, second, o.hd, 10, 13);
    TargetCorrSpan<3>(acc, first, second, o.hd, 14, 17);
    TargetCorrSpan<2>(acc, first, second, o.hd, 18, 21);
    TargetCorrSpan<1>(acc, first, second, o.hd, 22, 25);
    TargetCorrSpan<0>(acc, first, second, o.hd, 26, 29);
    for (int b = 0; b <= last && b < 8; b++) _mm_store_ps(&sc->targetCorr[g][4 * b], _mm256_cvtpd_ps(acc[b]));
  }
}
#endif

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
  Operands o;
  LoadOperands(&o, target, h);
#if MERVOX_HAVE_AVX2
  if (ActiveSimdPath() == kSimdAvx2) {
    EnergyDiagonalsAvx2(sc, o);
    TargetCorrAvx2(sc, o, keep);
  } else
#endif
  {
#if MERVOX_SSE2
    EnergyDiagonalsSse2(sc, o, keep);
    TargetCorrSse2(sc, o, keep);
#else
    EnergyDiagonalsPlain(sc, o, keep);
    TargetCorrPlain(sc, o, keep);
#endif
  }
  for (int g = 0; g < 2; g++) sc->targetCorr[g][30] = sc->targetCorr[g][31] = 0.0f;
  for (int d = 0; d < 30; d++) {
    sc->lagCorr[29 + d] = sc->energy[29 - d][d];
    sc->lagCorr[29 - d] = sc->energy[29 - d][d];
  }
  for (int i = 59; i < 64; i++) sc->lagCorr[i] = 0.0f;
}

namespace {

// Residual update and pick of the next pulse, for one pulse. The update runs
// on every position (an occupied one keeps a stale value that is never read
// again); the pick takes the largest magnitude among the free positions,
// the lowest position on a tie. free[p] is all ones for a free position.
[[maybe_unused]] int NextPulsePlain(float r[32], const uint32_t freeMask[32], const float *lc, float aprev) {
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

#if MERVOX_SSE2
int NextPulseSse2(float r[32], const uint32_t freeMask[32], const float *lc, float aprev) {
  const __m128d a = _mm_set1_pd(aprev);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 minus1 = _mm_set1_ps(-1.0f);
  __m128 sel[8];
  __m128 best = minus1;
#pragma GCC unroll 8
  for (int k = 0; k < 8; k++) {
    const __m128 rv = _mm_load_ps(r + 4 * k);
    const __m128 lv = _mm_loadu_ps(lc + 4 * k);
    const __m128d lo = _mm_sub_pd(_mm_cvtps_pd(rv), _mm_mul_pd(_mm_cvtps_pd(lv), a));
    const __m128d hi = _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(rv, rv)), _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(lv, lv)), a));
    const __m128 nr = _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
    _mm_store_ps(r + 4 * k, nr);
    const __m128 fm = _mm_load_ps((const float *)freeMask + 4 * k);
    sel[k] = _mm_or_ps(_mm_and_ps(fm, _mm_and_ps(nr, absMask)), _mm_andnot_ps(fm, minus1));
    best = _mm_max_ps(best, sel[k]);
  }
  best = _mm_max_ps(best, _mm_shuffle_ps(best, best, _MM_SHUFFLE(1, 0, 3, 2)));
  best = _mm_max_ps(best, _mm_shuffle_ps(best, best, _MM_SHUFFLE(2, 3, 0, 1)));
  for (int k = 0;; k++) {
    const int m = _mm_movemask_ps(_mm_cmpeq_ps(sel[k], best));
    if (m) return 4 * k + __builtin_ctz((unsigned)m);
  }
}
#endif

#if MERVOX_HAVE_AVX2
MERVOX_TARGET_AVX2 int NextPulseAvx2(float r[32], const uint32_t freeMask[32], const float *lc, float aprev) {
  const __m256d a = _mm256_set1_pd(aprev);
  const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 minus1 = _mm256_set1_ps(-1.0f);
  __m256 sel[4];
  __m256 best = minus1;
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    const float *rp = r + 8 * k;
    const float *lp = lc + 8 * k;
    const __m256d lo = _mm256_fnmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(lp)), a, _mm256_cvtps_pd(_mm_load_ps(rp)));
    const __m256d hi = _mm256_fnmadd_pd(_mm256_cvtps_pd(_mm_loadu_ps(lp + 4)), a, _mm256_cvtps_pd(_mm_load_ps(rp + 4)));
    const __m256 nr = _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo));
    _mm256_store_ps(r + 8 * k, nr);
    sel[k] = _mm256_blendv_ps(minus1, _mm256_and_ps(nr, absMask),
                              _mm256_load_ps((const float *)freeMask + 8 * k));
    best = _mm256_max_ps(best, sel[k]);
  }
  __m128 b = _mm_max_ps(_mm256_castps256_ps128(best), _mm256_extractf128_ps(best, 1));
  b = _mm_max_ps(b, _mm_movehl_ps(b, b));
  b = _mm_max_ss(b, _mm_shuffle_ps(b, b, 1));
  const __m256 bv = _mm256_broadcastss_ps(b);
  uint32_t hits = 0;
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++)
    hits |= (uint32_t)_mm256_movemask_ps(_mm256_cmp_ps(sel[k], bv, _CMP_EQ_OQ)) << (8 * k);
  return __builtin_ctz(hits);
}
#endif

}  // namespace

namespace {

// One pulse placement in progress: the residual and the free positions.
struct Placement {
  alignas(32) float r[32];
  alignas(32) uint32_t freeMask[32];
  PulseCandidate *cand;
  float G;
};

void BeginPlacement(Placement *pl, PulseCandidate *cand, const float targetCorr[32],
                    int32_t gainIndex) {
  pl->cand = cand;
  pl->G = fcbGainTable[gainIndex];
  cand->gainIndex = gainIndex;
  const int p0 = cand->pulsePos[0];
  cand->pulseAmp[0] = targetCorr[p0] < 0.0f ? -pl->G : pl->G;
  // Positions 30 and 31 are padding, never free.
  for (int p = 0; p < 32; p++) pl->freeMask[p] = p < 30 ? 0xffffffffu : 0u;
  std::memcpy(pl->r, targetCorr, sizeof pl->r);
}

// 5.3 kbit/s: a pulse takes its whole track (positions equal mod 4).
inline void Occupy(Placement *pl, int p, int32_t lowRate) {
  if (lowRate) {
    for (int q = p % 4; q < 30; q += 4) pl->freeMask[q] = 0;
  } else {
    pl->freeMask[p] = 0;
  }
}

// Places pulse j from the residual left by pulse j - 1.
inline void PlaceNext(Placement *pl, int j, const FcbScratch &sc, int32_t lowRate, bool avx2) {
  PulseCandidate *cand = pl->cand;
  const int prev = cand->pulsePos[j - 1];
  // The distance-only correlation keeps the update cheap.
  const float *lc = sc.lagCorr + 29 - prev;
  const float aprev = cand->pulseAmp[j - 1];
  int pj;
#if MERVOX_HAVE_AVX2
  if (avx2) {
    pj = NextPulseAvx2(pl->r, pl->freeMask, lc, aprev);
  } else
#endif
  {
    (void)avx2;
#if MERVOX_SSE2
    pj = NextPulseSse2(pl->r, pl->freeMask, lc, aprev);
#else
    pj = NextPulsePlain(pl->r, pl->freeMask, lc, aprev);
#endif
  }
  Occupy(pl, pj, lowRate);
  cand->pulsePos[j] = pj;
  cand->pulseAmp[j] = pl->r[pj] < 0.0f ? -pl->G : pl->G;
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

// First pulse: the largest |targetCorr| of positions 0..29, the last of equal
// ones (a running maximum replaced on >=, starting at 0).
int FirstPulse(const float tc[32], float *amax) {
#if MERVOX_SSE2
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 mag[8];
  __m128 best = _mm_setzero_ps();
  for (int k = 0; k < 8; k++) {
    mag[k] = _mm_and_ps(_mm_load_ps(tc + 4 * k), absMask);
    best = _mm_max_ps(best, mag[k]);
  }
  best = _mm_max_ps(best, _mm_shuffle_ps(best, best, _MM_SHUFFLE(1, 0, 3, 2)));
  best = _mm_max_ps(best, _mm_shuffle_ps(best, best, _MM_SHUFFLE(2, 3, 0, 1)));
  uint32_t hits = 0;
  for (int k = 0; k < 8; k++) hits |= (uint32_t)_mm_movemask_ps(_mm_cmpeq_ps(mag[k], best)) << (4 * k);
  hits &= 0x3fffffffu;  // positions 30, 31 are padding
  *amax = _mm_cvtss_f32(best);
  // best is reached by some position 0..29 (the padding is 0 and so is the
  // starting maximum), so hits is not empty.
  return 31 - __builtin_clz(hits);
#else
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
#endif
}

bool UseAvx2() {
#if MERVOX_HAVE_AVX2
  return ActiveSimdPath() == kSimdAvx2;
#else
  return false;
#endif
}

// Up to four independent placements (gain levels, grids) side by side, so
// that their serial pulse chains overlap.
struct PlaceJob {
  PulseCandidate *cand;
  int32_t gainIndex;
  const float *targetCorr;
};

void PlaceJobs(const PlaceJob *jobs, int count, const FcbScratch &sc, int np, int32_t lowRate) {
  const bool avx2 = UseAvx2();
  Placement pl[4];
  for (int k = 0; k < count; k++) {
    BeginPlacement(&pl[k], jobs[k].cand, jobs[k].targetCorr, jobs[k].gainIndex);
    Occupy(&pl[k], jobs[k].cand->pulsePos[0], lowRate);
  }
  for (int j = 1; j < np; j++)
    for (int k = 0; k < count; k++) PlaceNext(&pl[k], j, sc, lowRate, avx2);
  for (int k = 0; k < count; k++) ScorePlacement(pl[k], jobs[k].targetCorr, sc, np);
}

}  // namespace

void PlacePulses(PulseCandidate *cand, const float targetCorr[32], const FcbScratch &sc,
                 int32_t gainIndex, int np, int32_t lowRate) {
  const bool avx2 = UseAvx2();
  Placement pl;
  BeginPlacement(&pl, cand, targetCorr, gainIndex);
  Occupy(&pl, cand->pulsePos[0], lowRate);
  for (int j = 1; j < np; j++) PlaceNext(&pl, j, sc, lowRate, avx2);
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
    const int p0 = FirstPulse(tc, &amax);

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
