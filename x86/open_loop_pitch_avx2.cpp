// SPDX-License-Identifier: BSD-3-Clause
#include "weighting/open_loop_pitch_kernels.h"
#include "x86/avx2.h"

namespace mervox {

namespace {

constexpr int kFirstLag = kOlpFirstLag;
constexpr int kLags = kOlpLags;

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

}  // namespace

const OpenLoopPitchKernels kOpenLoopPitchAvx2 = {PhaseEnergiesAvx2, PhaseCorrsAvx2};

}  // namespace mervox
