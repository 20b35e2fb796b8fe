// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "weighting/open_loop_pitch_kernels.h"

namespace mervox {

namespace {

constexpr int kFirstLag = kOlpFirstLag;
constexpr int kLags = kOlpLags;

// c[t - 18] = PhaseCorr(w, p, t) for every lag t = 18..143.
void PhaseCorrsSse2(double c[kLags], const float *w, int p) {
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
}

}  // namespace

const OpenLoopPitchKernels kOpenLoopPitchSse2 = {PhaseEnergiesPlain, PhaseCorrsSse2};

}  // namespace mervox
