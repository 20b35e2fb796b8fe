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
  alignas(32) double he[40];  // h[2i]
  alignas(32) double ho[40];  // h[2i + 1]
  alignas(32) double hd[64];  // h[n]
  alignas(32) double td[72];  // t[n]
  alignas(32) double te[72];  // t[2i]
  alignas(32) double to[72];  // t[2i + 1]
};

void LoadOperands(Operands *o, const float target[60], const float h[60]) {
  std::memset(o, 0, sizeof *o);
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
// multiply-add rounds exactly where the separate add did.
MERVOX_TARGET_AVX2 void EnergyDiagonalsAvx2(FcbScratch *sc, const Operands &o, int keep) {
  for (int d0 = 0; d0 < 32; d0 += 4) {
    const int s0 = KeptSteps(keep, d0 + 3);
    __m256d acc = _mm256_setzero_pd();
    if (s0 > 0) acc = _mm256_cvtps_pd(_mm_load_ps(&sc->energy[s0 - 1][d0]));
    for (int s = s0; s <= 29 - d0; s++) {
      acc = _mm256_fmadd_pd(_mm256_broadcast_sd(&o.he[s]), _mm256_loadu_pd(o.he + s + d0), acc);
      acc = _mm256_fmadd_pd(_mm256_broadcast_sd(&o.ho[s]), _mm256_loadu_pd(o.ho + s + d0), acc);
      const __m128 f = _mm256_cvtpd_ps(acc);
      _mm_store_ps(&sc->energy[s][d0], f);
      acc = _mm256_cvtps_pd(f);
    }
  }
}

// Positions p0..p0+3 of one grid per vector, from the even/odd split target:
// term n of start 2p + g reads t[2p + g + n].
MERVOX_TARGET_AVX2 void TargetCorrAvx2(FcbScratch *sc, const Operands &o, int keep) {
  for (int g = 0; g < 2; g++) {
    // Grid 0: t[2p + 2m] = te[p + m], t[2p + 2m + 1] = to[p + m];
    // grid 1: t[2p + 1 + 2m] = to[p + m], t[2p + 2m + 2] = te[p + m + 1].
    const double *first = g == 0 ? o.te : o.to;
    const double *second = g == 0 ? o.to : o.te + 1;
    for (int p0 = 0; p0 < 32; p0 += 4) {
      if (2 * p0 + g > 59 - keep) continue;
      __m256d acc = _mm256_setzero_pd();
      // Grid 1 gets one zero product at the end of each sum.
      for (int m = 0; m <= 29 - p0; m++) {
        acc = _mm256_fmadd_pd(_mm256_loadu_pd(first + p0 + m), _mm256_broadcast_sd(&o.hd[2 * m]), acc);
        acc = _mm256_fmadd_pd(_mm256_loadu_pd(second + p0 + m), _mm256_broadcast_sd(&o.hd[2 * m + 1]), acc);
      }
      _mm_store_ps(&sc->targetCorr[g][p0], _mm256_cvtpd_ps(acc));
    }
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
    EnergyDiagonalsAvx2(sc, o, keep);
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
  for (int k = 0; k < 4; k++)
    hits |= (uint32_t)_mm256_movemask_ps(_mm256_cmp_ps(sel[k], bv, _CMP_EQ_OQ)) << (8 * k);
  return __builtin_ctz(hits);
}
#endif

}  // namespace

void PlacePulses(PulseCandidate *cand, const float targetCorr[32], const FcbScratch &sc,
                 int32_t gainIndex, int np, int32_t lowRate) {
  const float G = fcbGainTable[gainIndex];
  cand->gainIndex = gainIndex;
  const int p0 = cand->pulsePos[0];
  cand->pulseAmp[0] = targetCorr[p0] < 0.0f ? -G : G;

  // 5.3 kbit/s: a pulse takes its whole track (positions equal mod 4).
  // Positions 30 and 31 are padding, never free.
  alignas(32) uint32_t freeMask[32];
  for (int p = 0; p < 32; p++) freeMask[p] = p < 30 ? 0xffffffffu : 0u;
  auto occupy = [&](int p) {
    if (lowRate) {
      for (int q = p % 4; q < 30; q += 4) freeMask[q] = 0;
    } else {
      freeMask[p] = 0;
    }
  };
  occupy(p0);

  alignas(32) float r[32];
  std::memcpy(r, targetCorr, sizeof r);
#if MERVOX_HAVE_AVX2
  const bool avx2 = ActiveSimdPath() == kSimdAvx2;
#endif
  for (int j = 1; j < np; j++) {
    const int prev = cand->pulsePos[j - 1];
    // The distance-only correlation keeps the update cheap.
    const float *lc = sc.lagCorr + 29 - prev;
    const float aprev = cand->pulseAmp[j - 1];
    int pj;
#if MERVOX_HAVE_AVX2
    if (avx2) {
      pj = NextPulseAvx2(r, freeMask, lc, aprev);
    } else
#endif
    {
#if MERVOX_SSE2
      pj = NextPulseSse2(r, freeMask, lc, aprev);
#else
      pj = NextPulsePlain(r, freeMask, lc, aprev);
#endif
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
    for (int m = j + 1; m < np; m++) c -= (double)PulseEnergy(sc, pj, cand->pulsePos[m]) * cand->pulseAmp[m];
    const float cj = (float)c;
    s1 += (double)cand->pulseAmp[j] * cj;
    s2 += sc.energy[29 - pj][0];
  }
  const float halfG2 = (float)((double)G * G / 2.0);
  cand->score = (float)(s1 - (double)halfG2 * s2);
}

void SearchPulses(PulseCandidate *best, FcbScratch *sc, const float target[60],
                  const float h[60], int np, int32_t lowRate, int32_t lag, int32_t train,
                  int32_t searchVariant) {
  PreparePulseCorrelations(sc, target, h, lag, train);
  const double e00 = sc->energy[29][0];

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
    auto S = [&](PulseCandidate *c, int i) { PlacePulses(c, tc, *sc, i, np, lowRate); };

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
