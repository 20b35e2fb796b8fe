// SPDX-License-Identifier: BSD-3-Clause
// ScanBest (dsp/scan_best.h) for the AVX2 kernels, which inline it.
#pragma once

#include "x86/avx2.h"

namespace mervox {
namespace {

// Four candidates at a time: a group where none beats the best so far (the
// usual case once a good one is found) costs one compare and one
// well-predicted branch; in the others each candidate is taken without a
// branch (compare, then select the rounded score and the index).
MERVOX_TARGET_AVX2 inline int ScanBestAvx2(const double *c, int count, float *best) {
  int index = -1;
  __m128d b = _mm_set_sd((double)*best);
  const __m128d z = _mm_setzero_pd();
  auto take = [&](int j) __attribute__((target("avx2,fma"))) {
    const __m128d x = _mm_set_sd(c[j]);
    const __m128d gt = _mm_cmpgt_sd(x, b);
    b = _mm_blendv_pd(b, _mm_cvtss_sd(z, _mm_cvtsd_ss(_mm_castpd_ps(z), x)), gt);
    index = (_mm_movemask_pd(gt) & 1) ? j : index;
  };
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d gt = _mm256_cmp_pd(_mm256_loadu_pd(c + i), _mm256_broadcastsd_pd(b), _CMP_GT_OQ);
    if (_mm256_movemask_pd(gt) == 0) continue;
    for (int j = i; j < i + 4; j++) take(j);
  }
  for (; i < count; i++) take(i);
  *best = (float)_mm_cvtsd_f64(b);
  return index;
}

}  // namespace
}  // namespace mervox
