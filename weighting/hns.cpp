// SPDX-License-Identifier: BSD-3-Clause
#include "weighting/hns.h"

#include "weighting/hns_kernels.h"

namespace mervox {

// Picks a harmonic shaping filter for a subframe and applies it. FindHnsParams gets correlations
// and energies for seven lags around the open-loop lag from the active kernel, keeps the lag with
// the best normalised correlation and derives a gain from it. ApplyHns then filters with that
// pair, so both calls must see the same x and its history.
void HnsSumsPlain(HnsSums *r, const float *x, int first) {
  double acc = 0.0;
  for (int n = 0; n < 60; n++) acc += (double)x[n - first] * x[n - first];
  r->delayedEnergy = acc;
  acc = 0.0;
  for (int n = 0; n < 60; n++) acc += (double)x[n] * x[n];
  r->energy = acc;
  for (int j = 0; j < 7; j++) {
    acc = 0.0;
    for (int n = 0; n < 60; n++) acc += (double)x[n] * x[n - first - j];
    r->corr[j] = acc;
  }
}

void HnsShapePlain(float target[60], const float *x, float gain, int lag) {
  for (int n = 0; n < 60; n++) target[n] = (float)(x[n] - (double)gain * x[n - lag]);
}

const HnsKernels kHnsPlain = {HnsSumsPlain, HnsShapePlain};

HnsParams FindHnsParams(const float *x, int32_t olpLag) {
  const int first = olpLag - 3;
  HnsSums sums;
  Active(kHnsKernels).sums(&sums, x, first);

  // Energy of the delayed segment x[-tau..59-tau], updated lag by lag.
  float energy = (float)sums.delayedEnergy;

  int32_t bestLag = -1;
  // With bestCorr at 0 the right-hand side of the comparison starts at 0, so the first lag with a
  // positive correlation is taken.
  float bestCorr = 0.0f, bestEnergy = 1.0f;
  for (int tau = first; tau <= olpLag + 3; tau++) {
    if (tau > first) {
      const float in = x[-tau], out = x[60 - tau];
      // One lag further back, the segment gains its new first sample and drops its old last one:
      // from tau 40 to 41, x[-40..19] becomes x[-41..18], so x[-41] enters and x[19] leaves.
      energy = (float)((double)energy + (double)in * in - (double)out * out);
    }
    const float corr = (float)sums.corr[tau - first];
    // Larger C^2/E wins, compared cross-multiplied; ties keep the earlier lag.
    if (corr > 0.0f &&
        (double)corr * corr * bestEnergy > (double)bestCorr * bestCorr * energy) {
      bestLag = tau;
      bestCorr = corr;
      bestEnergy = energy;
    }
  }

  HnsParams hns;
  hns.lag = olpLag;
  hns.gain = 0.0f;
  if (bestLag < 0) return hns;

  hns.lag = bestLag;
  const float ex = (float)sums.energy;
  // Shaping needs C^2 above 0.375 times the product of both energies. With ex = 100, E = 80 and C
  // = 60, 3600 > 3000 holds and the gain is 0.3125 * 60 / 80 = 0.234; C above E is capped at
  // 0.3125.
  if ((double)bestCorr * bestCorr > 0.375 * ex * bestEnergy) {
    hns.gain = bestCorr <= bestEnergy ? (float)(0.3125 * bestCorr / bestEnergy) : 0.3125f;
  }
  return hns;
}

void ApplyHns(float target[60], const float *x, const HnsParams &hns) {
  if (hns.gain == 0.0f) {
    for (int n = 0; n < 60; n++) target[n] = x[n];
    return;
  }
  Active(kHnsKernels).shape(target, x, hns.gain, hns.lag);
}

}  // namespace mervox
