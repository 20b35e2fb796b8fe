// SPDX-License-Identifier: BSD-3-Clause
#include "excitation/pulse_search_kernels.h"
#include "x86/avx2.h"
#include "x86/sse2_kernels.h"

namespace mervox {

namespace {

// Four diagonals per vector; the products are exact in double, so the fused
// multiply-add rounds exactly where the separate add did. Block b (diagonals
// 4b..4b+3) runs steps 0..29 - 4b; the blocks still running advance step by
// step together, up to eight sums in flight in registers. The pulse-train
// pass recomputes every step: the steps it could keep come out the same.
template <int B>
MERVOX_TARGET_AVX2 inline __attribute__((always_inline)) void EnergySpan(
    __m256d (&acc)[8], FcbScratch *sc, const PulseOperands &o, int s0, int s1) {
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

MERVOX_TARGET_AVX2 void EnergyDiagonalsAvx2(FcbScratch *sc, const PulseOperands &o) {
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

MERVOX_TARGET_AVX2 void TargetCorrAvx2(FcbScratch *sc, const PulseOperands &o, int keep) {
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

// The pulse-train pass recomputes every step: the steps it could keep come
// out the same.
MERVOX_TARGET_AVX2 void EnergyDiagonalsKeepAvx2(FcbScratch *sc, const PulseOperands &o, int keep) {
  (void)keep;
  EnergyDiagonalsAvx2(sc, o);
}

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
  // The 32 compare masks packed to bytes in position order (the packs work
  // per 128-bit half, the permutation puts the groups of four back), one
  // movemask for all.
  __m256i eq[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) eq[k] = _mm256_castps_si256(_mm256_cmp_ps(sel[k], bv, _CMP_EQ_OQ));
  const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(eq[0], eq[1]), _mm256_packs_epi32(eq[2], eq[3]));
  const __m256i ordered = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  return __builtin_ctz((uint32_t)_mm256_movemask_epi8(ordered));
}

}  // namespace

const PulseSearchKernels kPulseSearchAvx2 = {LoadPulseOperandsSse2, EnergyDiagonalsKeepAvx2, TargetCorrAvx2,
                                             NextPulseAvx2, FirstPulseSse2};

}  // namespace mervox
