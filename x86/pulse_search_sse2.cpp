// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "excitation/pulse_search_kernels.h"
#include "x86/sse2_kernels.h"

namespace mervox {

namespace {

// Two diagonals d0, d0 + 1 per vector. A block restarts where its shorter
// diagonal's kept steps end; the longer one recomputes a few steps to the
// same values.
void EnergyDiagonalsSse2(FcbScratch *sc, const PulseOperands &o, int keep) {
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

// Blocks j = 0..B of a group: block j holds starts p = 2(b0 + j), +1 of one
// grid, both lanes running over m in order (past a lane's own end it reads
// only the zero padding, which adds +-0).
template <int B>
inline void TargetCorrSpanSse2(__m128d (&acc)[8], const double *first, const double *second, const double *hd,
                               int m0, int m1) {
  for (int m = m0; m <= m1; m++) {
    const __m128d h0 = _mm_set1_pd(hd[2 * m]);
    const __m128d h1 = _mm_set1_pd(hd[2 * m + 1]);
#pragma GCC unroll 8
    for (int b = 0; b <= B; b++) {
      acc[b] = _mm_add_pd(acc[b], _mm_mul_pd(_mm_loadu_pd(first + 2 * b + m), h0));
      acc[b] = _mm_add_pd(acc[b], _mm_mul_pd(_mm_loadu_pd(second + 2 * b + m), h1));
    }
  }
}

// Eight blocks of two starts side by side, as on the AVX2 path: block j of
// the group at b0 needs m = 0 .. 29 - 2(b0 + j).
void TargetCorrGroupSse2(float *tc, const double *first, const double *second, const double *hd, int b0,
                         int lastBlock) {
  __m128d acc[8];
  for (int b = 0; b < 8; b++) acc[b] = _mm_setzero_pd();
  const int top = 29 - 2 * b0;  // the last m of block 0
  first += 2 * b0;
  second += 2 * b0;
  TargetCorrSpanSse2<7>(acc, first, second, hd, 0, top - 14);
  TargetCorrSpanSse2<6>(acc, first, second, hd, top - 13 < 0 ? 0 : top - 13, top - 12);
  TargetCorrSpanSse2<5>(acc, first, second, hd, top - 11, top - 10);
  TargetCorrSpanSse2<4>(acc, first, second, hd, top - 9, top - 8);
  TargetCorrSpanSse2<3>(acc, first, second, hd, top - 7, top - 6);
  TargetCorrSpanSse2<2>(acc, first, second, hd, top - 5, top - 4);
  TargetCorrSpanSse2<1>(acc, first, second, hd, top - 3, top - 2);
  TargetCorrSpanSse2<0>(acc, first, second, hd, top - 1, top);
  for (int b = 0; b < 8 && b0 + b <= lastBlock; b++) {
    alignas(16) float f[4];
    _mm_store_ps(f, _mm_cvtpd_ps(acc[b]));
    tc[2 * (b0 + b)] = f[0];
    tc[2 * (b0 + b) + 1] = f[1];
  }
}

void TargetCorrSse2(FcbScratch *sc, const PulseOperands &o, int keep) {
  for (int g = 0; g < 2; g++) {
    const double *first = g == 0 ? o.te : o.to;
    const double *second = g == 0 ? o.to : o.te + 1;
    // Starts that read a sample at or beyond keep: p <= lastP.
    const int lastP = g == 0 ? (59 - keep) / 2 : (keep <= 58 ? (58 - keep) / 2 : -1);
    if (lastP < 0) continue;
    const int lastBlock = lastP / 2;
    TargetCorrGroupSse2(sc->targetCorr[g], first, second, o.hd, 0, lastBlock);
    if (lastBlock >= 8) TargetCorrGroupSse2(sc->targetCorr[g], first, second, o.hd, 8, lastBlock);
  }
}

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
  // All the hits, then the lowest: no branch on where the maximum lies.
  uint32_t hits = 0;
#pragma GCC unroll 8
  for (int k = 0; k < 8; k++) hits |= (uint32_t)_mm_movemask_ps(_mm_cmpeq_ps(sel[k], best)) << (4 * k);
  return __builtin_ctz(hits);
}

}  // namespace

void LoadPulseOperandsSse2(PulseOperands *o, const float target[60], const float h[60]) {
  // The kernels read at most 6 values past the split arrays' 30 and 4 past
  // the target's 60.
  for (int i = 30; i < 36; i++) o->he[i] = o->ho[i] = o->te[i] = o->to[i] = 0.0;
  for (int n = 60; n < 64; n++) o->hd[n] = o->td[n] = 0.0;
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
}

int FirstPulseSse2(const float tc[32], float *amax) {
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
}

const PulseSearchKernels kPulseSearchSse2 = {LoadPulseOperandsSse2, EnergyDiagonalsSse2, TargetCorrSse2,
                                             NextPulseSse2, FirstPulseSse2};

}  // namespace mervox
