// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/pitch_postfilter.h"

#include <cmath>

#include "decoder/postfilter_kernels.h"

namespace mervox {

namespace {

constexpr int kSub = 60;
constexpr int kFrame = 240;

// Sum of x[n] * y[n], n = 0..59, in one accumulator.
double Dot(const float *x, const float *y) {
  double s = 0.0;
  for (int n = 0; n < kSub; n++) s += (double)x[n] * y[n];
  return s;
}

}  // namespace

void LagSumsPlain(const float *e, const LagCopies &copies, double c[2][kPostfilterLags],
                  double en[2][kPostfilterLags], double *e0) {
  for (int d = 0; d < 2; d++)
    for (int j = 0; j < copies.count[d]; j++) {
      c[d][j] = Dot(e, copies.p[d] + j);
      en[d][j] = Dot(copies.p[d] + j, copies.p[d] + j);
    }
  *e0 = Dot(e, e);
}

const PostfilterKernels kPostfilterPlain = {LagSumsPlain, ZerosPlain};

void PitchPostfilter(float out[60], const float *exc, int k, int32_t lag, int32_t lowRate) {
  const float *e = exc + kSub * k;

  // Best lag within three of the decoded one, backward (one period earlier)
  // and, where the frame holds it, forward (one period later): the largest
  // positive normalised correlation c^2 / energy.
  const int32_t lo = lag - 3 < 18 ? 18 : lag - 3;
  const int32_t hi = lag + 3 > 143 ? 143 : lag + 3;
  // Backward copy j starts at e - hi + j (lag hi - j); forward copy j at
  // e + lo + j (lag lo + j), as far as the frame goes.
  const int32_t fwdHi = kFrame - kSub - kSub * k < hi ? kFrame - kSub - kSub * k : hi;
  const LagCopies copies = {{e - hi, e + lo}, {hi - lo + 1, fwdHi >= lo ? fwdHi - lo + 1 : 0}};
  const int *count = copies.count;
  double c[2][kPostfilterLags], en[2][kPostfilterLags], e0d;
  Active(kPostfilterKernels).lagSums(e, copies, c, en, &e0d);
  const float e0 = (float)e0d;

  float bestScore = 0.0f, bestC = 0.0f, bestE = 0.0f;
  const float *bestSrc = nullptr;
  for (int dir = 0; dir < 2; dir++) {
    for (int32_t L = lo; L < lo + count[dir]; L++) {
      const int j = dir == 0 ? hi - L : L - lo;
      const float cl = (float)c[dir][j];
      if (cl <= 0.0f) continue;
      const float el = (float)en[dir][j];
      if (el <= 0.0f) continue;
      const float score = (float)((double)cl * cl / el);
      if (score > bestScore) {
        bestScore = score;
        bestC = cl;
        bestE = el;
        bestSrc = dir == 0 ? e - L : e + L;
      }
    }
  }

  // Only a clearly periodic subframe is filtered: the copy must predict at
  // least a quarter of the subframe's energy (about 1.25 dB of prediction gain).
  float g = 0.0f;
  if (bestSrc && e0 > 0.0f && (double)bestScore >= 0.25 * e0) {
    // The lower rate's pulses carry less of the periodicity, so its filter
    // is stronger; both weights were tuned on the corpus by agreement with
    // an independent decoder's postfiltered output.
    const float weight = lowRate ? 0.3f : 0.25f;
    const float opt = (float)((double)bestC / bestE);
    g = (float)((double)weight * (opt > 1.0f ? 1.0f : opt));
  }
  if (g == 0.0f) {
    for (int n = 0; n < kSub; n++) out[n] = e[n];
    return;
  }
  // Same energy as the unfiltered subframe.
  const float ep = (float)((double)e0 + 2.0 * g * bestC + (double)g * g * bestE);
  const float scale = (float)std::sqrt((double)e0 / ep);
  for (int n = 0; n < kSub; n++) out[n] = (float)((double)scale * ((double)e[n] + (double)g * bestSrc[n]));
}

}  // namespace mervox
