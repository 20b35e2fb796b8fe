// SPDX-License-Identifier: BSD-3-Clause
#include "weighting/open_loop_pitch.h"

#include "api/scan_best.h"
#include "api/simd_path.h"
#include "api/simd_portable.h"

#if MERVOX_HAVE_AVX2
#include <immintrin.h>
#endif

namespace mervox {

namespace {

constexpr int kFirstLag = 18;
constexpr int kLags = 126;  // 18..143

// Decimated correlation of the chosen phase: 40 products, w[p + 3j] against
// the same positions lag samples earlier.
double PhaseCorr(const float *w, int p, int lag) {
  double acc = 0.0;
  for (int j = 0; j < 40; j++) acc += (double)w[p + 3 * j] * w[p + 3 * j - lag];
  return acc;
}

// Energies of the three phases: e[p] = sum over i = 0..39 of w[3i + p]^2.
void PhaseEnergiesPortable(float e[3], const float *w) {
  for (int p = 0; p < 3; p++) {
    double acc = 0.0;
    for (int i = 0; i < 40; i++) acc += (double)w[3 * i + p] * w[3 * i + p];
    e[p] = (float)acc;
  }
}

// c[t - 18] = PhaseCorr(w, p, t) for every lag t = 18..143.
void PhaseCorrsPortable(double c[kLags], const float *w, int p) {
#if MERVOX_SSE2
  // Two lags to a vector (lane 0 the longer one, swapped at the end), eight
  // vectors at a time, from a double copy of w[-143..119].
  double wd[263];
  const double *d = wd + 143;  // d[i] = w[i]
  for (int i = -143; i < 120; i++) wd[143 + i] = w[i];
  int t = 0;
  for (; t + 16 <= kLags - 2; t += 16) {
    const double *q = d + p - (kFirstLag + t) - 1;
    __m128d a[8];
    for (int k = 0; k < 8; k++) a[k] = _mm_setzero_pd();
    for (int j = 0; j < 40; j++) {
      const __m128d b = _mm_set1_pd(d[p + 3 * j]);
      for (int k = 0; k < 8; k++) a[k] = _mm_add_pd(a[k], _mm_mul_pd(b, _mm_loadu_pd(q + 3 * j - 2 * k)));
    }
    for (int k = 0; k < 8; k++) _mm_storeu_pd(c + t + 2 * k, _mm_shuffle_pd(a[k], a[k], 1));
  }
  for (; t < kLags; t++) c[t] = PhaseCorr(w, p, kFirstLag + t);
#else
  for (int t = 0; t < kLags; t++) c[t] = PhaseCorr(w, p, kFirstLag + t);
#endif
}

#if MERVOX_HAVE_AVX2
// The three phase sums side by side (the fourth lane is the next phase 0
// term, unused); the last group of three is added lane by lane, since w[120]
// lies beyond the half frame.
MERVOX_TARGET_AVX2 void PhaseEnergiesAvx2(float e[3], const float *w) {
  __m256d acc = _mm256_setzero_pd();
  for (int i = 0; i < 39; i++) {
    const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(w + 3 * i));
    acc = _mm256_fmadd_pd(v, v, acc);
  }
  alignas(32) double a[4];
  _mm256_store_pd(a, acc);
  for (int p = 0; p < 3; p++) e[p] = (float)(a[p] + (double)w[117 + p] * w[117 + p]);
}

// V vectors of four lags: lane l of vector k holds lag t + 4k + 3 - l (one
// load of four samples feeds four consecutive lags), reversed at the end.
template <int V>
MERVOX_TARGET_AVX2 inline void PhaseCorrBlock(double *c, const double *d, int p, int t) {
  const double *q = d + p - (kFirstLag + t) - 3;
  __m256d a[V];
#pragma GCC unroll 8
  for (int k = 0; k < V; k++) a[k] = _mm256_setzero_pd();
  for (int j = 0; j < 40; j++) {
    const __m256d b = _mm256_broadcast_sd(d + p + 3 * j);
    const double *r = q + 3 * j;
#pragma GCC unroll 8
    for (int k = 0; k < V; k++) a[k] = _mm256_fmadd_pd(b, _mm256_loadu_pd(r - 4 * k), a[k]);
  }
#pragma GCC unroll 8
  for (int k = 0; k < V; k++) _mm256_storeu_pd(c + t + 4 * k, _mm256_permute4x64_pd(a[k], 0x1B));
}

// All lags, block by block.
MERVOX_TARGET_AVX2 void PhaseCorrsAvx2(double c[kLags], const float *w, int p) {
  // w[-143..119] in double, so that every product reads its operands directly.
  alignas(32) double wd[264];
  const double *d = wd + 144;  // d[i] = w[i]
  for (int i = -144; i < 120; i += 4)
    _mm256_storeu_pd(wd + 144 + i, i < -143 ? _mm256_set_pd((double)w[i + 3], (double)w[i + 2], (double)w[i + 1], 0.0)
                                             : _mm256_cvtps_pd(_mm_loadu_ps(w + i)));
  // Lags 18..141 in vectors (142 and 143 would read before w[-143]): 31
  // vectors in three blocks of eight and one of seven, so that every block has
  // enough chains in flight to hide the latency of its fused multiply-adds.
  PhaseCorrBlock<8>(c, d, p, 0);
  PhaseCorrBlock<8>(c, d, p, 32);
  PhaseCorrBlock<8>(c, d, p, 64);
  PhaseCorrBlock<7>(c, d, p, 96);
  int t = 124;
  for (; t < kLags; t++) c[t] = PhaseCorr(w, p, kFirstLag + t);
}
#endif  // MERVOX_HAVE_AVX2

void PhaseEnergies(float e[3], const float *w) { MERVOX_DISPATCH(PhaseEnergies, e, w); }
void PhaseCorrs(double c[kLags], const float *w, int p) { MERVOX_DISPATCH(PhaseCorrs, c, w, p); }

}  // namespace

int32_t FindOpenLoopPitch(const float *w) {
  float e[3];
  PhaseEnergies(e, w);
  if ((double)e[0] + e[1] + e[2] < 1.0) return 108;

  // Strongest phase; ties go to the higher phase number.
  int p;
  if (e[0] > e[1] && e[0] > e[2])
    p = 0;
  else if (e[1] >= e[0] && e[1] > e[2])
    p = 1;
  else
    p = 2;

  // Octave d scans lags 18*2^d .. 36*2^d - 1; the first lag to beat the
  // octave's initial score (strictly) by raw correlation wins it.
  // Every lag's correlation first (independent sums, side by side), then the
  // comparisons in lag order.
  double corr[kLags];
  PhaseCorrs(corr, w, p);
  static const int32_t kDefaultLag[3] = {27, 54, 108};
  static const float kInitScore[3] = {0.5f, 0.75f, 0.875f};
  int32_t bestLag[3];
  float bestScore[3];
  for (int d = 0; d < 3; d++) {
    bestLag[d] = kDefaultLag[d];
    bestScore[d] = kInitScore[d];
    const int first = 18 << d, end = 36 << d;
    const int won = ScanBest(corr + first - kFirstLag, end - first, &bestScore[d]);
    if (won >= 0) bestLag[d] = first + won;
    // Only the winner is normalised by the energy of its delayed samples.
    if (bestScore[d] > 1.0f) {
      double acc = 0.0;
      for (int j = 0; j < 40; j++) {
        const float v = w[p + 3 * j - bestLag[d]];
        acc += (double)v * v;
      }
      const float ed = (float)acc;
      bestScore[d] = (float)((double)bestScore[d] * bestScore[d] / ed);
    }
  }

  // Shorter lags win unless the longer one scores clearly better.
  int32_t lag = bestLag[2];
  float ref = bestScore[2];
  if ((double)bestScore[1] > 0.9375 * ref) {
    lag = bestLag[1];
    ref = bestScore[1];
  }
  if ((double)bestScore[0] > 0.9375 * ref) lag = bestLag[0];

  return lag > 142 ? 142 : lag;
}

}  // namespace mervox
