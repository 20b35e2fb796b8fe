// SPDX-License-Identifier: BSD-3-Clause
// The running best of a search, kept in single precision: candidates are
// scored first (side by side), then taken in order, each replacing the best
// when its double score is strictly greater than the stored float.
#pragma once

#include "dsp/cpu.h"

namespace mervox {

// Takes c[0..count) in order: whenever c[i] > *best, *best = (float)c[i].
// Returns the last i that did so, or -1. A candidate that must not win is
// given the score -infinity.
inline int ScanBestPlain(const double *c, int count, float *best) {
  int index = -1;
  for (int i = 0; i < count; i++)
    if (c[i] > (double)*best) {
      *best = (float)c[i];
      index = i;
    }
  return index;
}

struct ScanBestKernels {
  int (*scanBest)(const double *c, int count, float *best);  // as ScanBestPlain
};
extern const ScanBestKernels kScanBestPlain, kScanBestAvx2;
extern const ScanBestKernels *const kScanBestKernels[kSimdPathCount];

inline int ScanBest(const double *c, int count, float *best) {
  return Active(kScanBestKernels).scanBest(c, count, best);
}

}  // namespace mervox
