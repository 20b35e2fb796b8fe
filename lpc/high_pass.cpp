// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/high_pass.h"

#include <cmath>

#include "lpc/high_pass_kernels.h"

namespace mervox {

void HighPassPolesPlain(float *out, const double d[kFrameLen], float y1) {
  for (int n = 0; n < kFrameLen; n++) {
    const double t = d[n] + 0.9921875 * y1;
    const float y = (float)t;
    y1 = std::fabs(t) < 0.03125 ? 0.0f : y;
    out[n] = y1;
  }
}

namespace {

void ApplyHighPassWith(const HighPassKernels &k, float speechHist[360], float *hpfPrevIn) {
  float *s = speechHist;
  // The input differences x[n] - x[n-1] need no output: all of them first,
  // then the recurrence, without branches.
  double d[kFrameLen];
  float prevIn = *hpfPrevIn;
  for (int n = 0; n < kFrameLen; n++) {
    d[n] = (double)s[120 + n] - prevIn;
    prevIn = s[120 + n];
  }
  *hpfPrevIn = prevIn;
  // Dead zone: outputs below 1/32 become exactly zero, so that silence
  // leaves no tiny values in the filter memories.
  k.poles(s + 120, d, s[119]);
}

}  // namespace

void HighPassLanesPlain(float *const s[kBatchLanes], float prevIn[kBatchLanes]) {
  for (int l = 0; l < kBatchLanes; l++) ApplyHighPassWith(kHighPassPlain, s[l], &prevIn[l]);
}

const HighPassKernels kHighPassPlain = {HighPassPolesPlain, HighPassLanesPlain};

void ApplyHighPass(float speechHist[360], float *hpfPrevIn) {
  ApplyHighPassWith(Active(kHighPassKernels), speechHist, hpfPrevIn);
}

void ApplyHighPassLanes(float *const speechHist[kBatchLanes], float hpfPrevIn[kBatchLanes]) {
  Active(kHighPassKernels).lanes(speechHist, hpfPrevIn);
}

}  // namespace mervox
