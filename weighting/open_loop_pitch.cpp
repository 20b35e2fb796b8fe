#include "weighting/open_loop_pitch.h"

namespace mervox {

namespace {

// Decimated correlation of the chosen phase: 40 products, w[p + 3j] against
// the same positions lag samples earlier.
double PhaseCorr(const float *w, int p, int lag) {
  double acc = 0.0;
  for (int j = 0; j < 40; j++) acc += (double)w[p + 3 * j] * w[p + 3 * j - lag];
  return acc;
}

}  // namespace

int32_t FindOpenLoopPitch(const float *w) {
  float e[3];
  for (int p = 0; p < 3; p++) {
    double acc = 0.0;
    for (int i = 0; i < 40; i++) acc += (double)w[3 * i + p] * w[3 * i + p];
    e[p] = (float)acc;
  }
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
  static const int32_t kDefaultLag[3] = {27, 54, 108};
  static const float kInitScore[3] = {0.5f, 0.75f, 0.875f};
  int32_t bestLag[3];
  float bestScore[3];
  for (int d = 0; d < 3; d++) {
    bestLag[d] = kDefaultLag[d];
    bestScore[d] = kInitScore[d];
    const int first = 18 << d, end = 36 << d;
    for (int t = first; t < end; t++) {
      const double c = PhaseCorr(w, p, t);
      if (c > bestScore[d]) {
        bestLag[d] = t;
        bestScore[d] = (float)c;
      }
    }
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
