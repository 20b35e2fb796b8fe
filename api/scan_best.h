// SPDX-License-Identifier: BSD-3-Clause
// The running best of a search, kept in single precision: candidates are
// scored first (side by side), then taken in order, each replacing the best
// when its double score is strictly greater than the stored float.
#pragma once

#include "api/simd_path.h"

#if MERVOX_HAVE_AVX2
#include <immintrin.h>
#endif

namespace mervox {

// Takes c[0..count) in order: whenever c[i] > *best, *best = (float)c[i].
// Returns the last i that did so, or -1. A candidate that must not win is
// given the score -infinity.
inline int ScanBestPortable(const double *c, int count, float *best) {
  int index = -1;
  for (int i = 0; i < count; i++)
    if (c[i] > (double)*best) {
      *best = (float)c[i];
      index = i;
    }
  return index;
}

#if MERVOX_HAVE_AVX2
// Four candidates at a time: a group where none beats the best so far (the
// usual case once a good one is found) costs one compare and one
// well-predicted branch; the others are taken one by one as above.
MERVOX_TARGET_AVX2 inline int ScanBestAvx2(const double *c, int count, float *best) {
  int index = -1;
  double b = (double)*best;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d gt = _mm256_cmp_pd(_mm256_loadu_pd(c + i), _mm256_set1_pd(b), _CMP_GT_OQ);
    if (_mm256_movemask_pd(gt) == 0) continue;
    for (int j = i; j < i + 4; j++)
      if (c[j] > b) {
        b = (double)(float)c[j];
        index = j;
      }
  }
  for (; i < count; i++)
    if (c[i] > b) {
      b = (double)(float)c[i];
      index = i;
    }
  *best = (float)b;
  return index;
}
#endif

inline int ScanBest(const double *c, int count, float *best) { MERVOX_DISPATCH(ScanBest, c, count, best); }

}  // namespace mervox
