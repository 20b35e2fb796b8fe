// SPDX-License-Identifier: BSD-3-Clause
#include "weighting/open_loop_pitch.h"

#include "dsp/scan_best.h"
#include "weighting/open_loop_pitch_kernels.h"

namespace mervox {

namespace {

constexpr int kFirstLag = kOlpFirstLag;
constexpr int kLags = kOlpLags;

}  // namespace

double PhaseCorr(const float *w, int p, int lag) {
  double acc = 0.0;
  for (int j = 0; j < 40; j++) acc += (double)w[p + 3 * j] * w[p + 3 * j - lag];
  return acc;
}

// Energies of the three phases: e[p] = sum over i = 0..39 of w[3i + p]^2.
void PhaseEnergiesPlain(float e[3], const float *w) {
  for (int p = 0; p < 3; p++) {
    double acc = 0.0;
    for (int i = 0; i < 40; i++) acc += (double)w[3 * i + p] * w[3 * i + p];
    e[p] = (float)acc;
  }
}

// c[t - 18] = PhaseCorr(w, p, t) for every lag t = 18..143.
void PhaseCorrsPlain(double c[kLags], const float *w, int p) {
  for (int t = 0; t < kLags; t++) c[t] = PhaseCorr(w, p, kFirstLag + t);
}

const OpenLoopPitchKernels kOpenLoopPitchPlain = {PhaseEnergiesPlain, PhaseCorrsPlain};

int32_t FindOpenLoopPitch(const float *w) {
  float e[3];
  const OpenLoopPitchKernels &k = Active(kOpenLoopPitchKernels);
  k.phaseEnergies(e, w);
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
  k.phaseCorrs(corr, w, p);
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
