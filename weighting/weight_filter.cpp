// SPDX-License-Identifier: BSD-3-Clause
#include "weighting/weight_filter.h"

#include "weighting/weight_filter_kernels.h"
#include "tables/weighting_tables.h"

namespace mervox {

// Applies the formant weighting filter to a 240-sample frame of speech, with one coefficient set
// per 60 samples. CalcWeightCoefs scales the LPC sets into numerator and pole coefficients, which
// WeightSpeech uses for one stream and WeightSpeechLanes for a batch. Both need ten samples of
// speech and of earlier weighted output before the frame, so frames must be processed in order.
void CalcWeightCoefs(WeightCoefs wc[4], const float lpc[4][10]) {
  for (int k = 0; k < 4; k++) {
    for (int i = 0; i < 10; i++) {
      wc[k].zeroCoef[i] = weightZeroFactor[i] * lpc[k][i];
      wc[k].poleCoef[i] = weightPoleFactor[i] * lpc[k][i];
    }
  }
}

namespace {

// Index 10 in x and y is sample 0 of the frame; the ten entries before it hold the history.
void LoadWork(WeightWork *w, const float *wsp, const float *speech) {
  for (int n = -10; n < 240; n++) w->x[10 + n] = speech[n];
  for (int n = -10; n < 0; n++) w->y[10 + n] = wsp[n];
}

}  // namespace

// The numerator depends on input samples alone, so it can be computed for the whole frame before
// the recursion. At a subframe boundary only the coefficients switch: sample 60 uses wc[1] but
// still reads inputs 50..59.
void PrefixesPlain(WeightWork *w, const WeightCoefs wc[4]) {
  for (int n = 0; n < 240; n++) {
    const WeightCoefs &c = wc[n / 60];
    double acc = w->x[10 + n];
    for (int i = 1; i <= 10; i++) acc -= (double)c.zeroCoef[i - 1] * w->x[10 + n - i];
    w->pre[n] = acc;
  }
}

void PolesPlain(float *wsp, WeightWork *w, const WeightCoefs wc[4]) {
  // The newest output stays in a register: it heads every sum.
  double ylast = w->y[9];
  for (int k = 0; k < 4; k++) {
    double p[10];
    for (int i = 0; i < 10; i++) p[i] = wc[k].poleCoef[i];
    for (int n = 60 * k; n < 60 * k + 60; n++) {
      double acc = w->pre[n] + p[0] * ylast;
      const double *y = &w->y[10 + n];
      for (int i = 2; i <= 10; i++) acc += p[i - 1] * y[-i];
      // The rounded value is both the output and the feedback for later samples, as in
      // WeightLanesPlain.
      const float v = (float)acc;
      wsp[n] = v;
      ylast = v;
      w->y[10 + n] = v;
    }
  }
}

// Adds the terms in the order of PrefixesPlain followed by PolesPlain, because floating-point sums
// depend on it.
void WeightLanesPlain(WeightLanes *w) {
  for (int l = 0; l < kBatchLanes; l++) {
    for (int n = 10; n < 70; n++) {
      double acc = w->x[n][l];
      for (int i = 1; i <= 10; i++) acc -= w->z[i - 1][l] * w->x[n - i][l];
      for (int i = 1; i <= 10; i++) acc += w->p[i - 1][l] * w->y[n - i][l];
      w->y[n][l] = (float)acc;
    }
  }
}

const WeightFilterKernels kWeightFilterPlain = {PrefixesPlain, PolesPlain, WeightLanesPlain};

void WeightSpeech(float *wsp, const float *speech, const WeightCoefs wc[4]) {
  WeightWork w;
  LoadWork(&w, wsp, speech);
  const WeightFilterKernels &k = Active(kWeightFilterKernels);
  // The poles kernel reads the prefixes from w, so this call must come first.
  k.prefixes(&w, wc);
  k.poles(wsp, &w, wc);
}

void WeightSpeechLanes(float *const wsp[kBatchLanes], const float *const speech[kBatchLanes],
                       const WeightCoefs *const wc[kBatchLanes]) {
  WeightLanes w;
  const WeightFilterKernels &k = Active(kWeightFilterKernels);
  // The output history is loaded from wsp once; later subframes get it from the rows carried over
  // at the end of the loop.
  for (int l = 0; l < kBatchLanes; l++)
    for (int n = -10; n < 0; n++) w.y[10 + n][l] = wsp[l][n];
  for (int s = 0; s < 4; s++) {
    for (int l = 0; l < kBatchLanes; l++) {
      const WeightCoefs &c = wc[l][s];
      for (int i = 0; i < 10; i++) {
        w.z[i][l] = c.zeroCoef[i];
        w.p[i][l] = c.poleCoef[i];
      }
      // Reloads the ten inputs before the subframe along with its 60 samples, so x needs no
      // carry-over.
      for (int n = -10; n < 60; n++) w.x[10 + n][l] = speech[l][60 * s + n];
    }
    k.lanes(&w);
    for (int l = 0; l < kBatchLanes; l++)
      for (int n = 0; n < 60; n++) wsp[l][60 * s + n] = (float)w.y[10 + n][l];
    // Moves the last ten outputs, rows 60..69, into the history rows 0..9 for the next subframe.
    for (int n = 0; n < 10; n++)
      for (int l = 0; l < kBatchLanes; l++) w.y[n][l] = w.y[60 + n][l];
  }
}

}  // namespace mervox
