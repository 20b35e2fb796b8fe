#include "weighting/weight_filter.h"

#include "tables/weighting_tables.h"

namespace mervox {

void CalcWeightCoefs(WeightCoefs wc[4], const float lpc[4][10]) {
  for (int k = 0; k < 4; k++) {
    for (int i = 0; i < 10; i++) {
      wc[k].zeroCoef[i] = weightZeroFactor[i] * lpc[k][i];
      wc[k].poleCoef[i] = weightPoleFactor[i] * lpc[k][i];
    }
  }
}

void WeightSpeech(float *wsp, const float *speech, const WeightCoefs wc[4]) {
  for (int n = 0; n < 240; n++) {
    const WeightCoefs &c = wc[n / 60];
    // One accumulator for numerator and denominator: y[n] is rounded once.
    double acc = speech[n];
    for (int i = 1; i <= 10; i++) acc -= (double)c.zeroCoef[i - 1] * speech[n - i];
    for (int i = 1; i <= 10; i++) acc += (double)c.poleCoef[i - 1] * wsp[n - i];
    wsp[n] = (float)acc;
  }
}

}  // namespace mervox
