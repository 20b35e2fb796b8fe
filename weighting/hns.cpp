#include "weighting/hns.h"

namespace mervox {

HnsParams FindHnsParams(const float *x, int32_t olpLag) {
  const int first = olpLag - 3;

  // Energy of the delayed segment x[-tau..59-tau], updated lag by lag.
  double acc = 0.0;
  for (int n = 0; n < 60; n++) acc += (double)x[n - first] * x[n - first];
  float energy = (float)acc;

  int32_t bestLag = -1;
  float bestCorr = 0.0f, bestEnergy = 1.0f;
  for (int tau = first; tau <= olpLag + 3; tau++) {
    if (tau > first) {
      const float in = x[-tau], out = x[60 - tau];
      energy = (float)((double)energy + (double)in * in - (double)out * out);
    }
    acc = 0.0;
    for (int n = 0; n < 60; n++) acc += (double)x[n] * x[n - tau];
    const float corr = (float)acc;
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
  acc = 0.0;
  for (int n = 0; n < 60; n++) acc += (double)x[n] * x[n];
  const float ex = (float)acc;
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
  for (int n = 0; n < 60; n++) target[n] = (float)(x[n] - (double)hns.gain * x[n - hns.lag]);
}

}  // namespace mervox
