// SPDX-License-Identifier: BSD-3-Clause
#include "excitation/fixed_cb.h"

#include "excitation/pulse_coding.h"
#include "excitation/pulse_search.h"
#include "tables/excitation_tables.h"

namespace mervox {

void AddPitchRepeat(float x[60], int32_t T, float g) {
  if (T >= 60) return;
  // Increasing n: already repeated samples feed later ones (recursive comb).
  for (int n = T; n < 60; n++) x[n] = (float)((double)x[n] + (double)g * x[n - T]);
}

void SearchFixedCb(float target[60], float *exc, float h[60], FrameParams *fp, int32_t lowRate,
                   int32_t searchVariant, int k) {
  SubframeParams *sp = &fp->sub[k];
  const int32_t lag = fp->lag[k / 2];

  // Shared by both passes: the pulse-train pass updates what pass 1 left.
  FcbScratch sc;
  PulseCandidate best = {};
  best.score = -1.0e13f;

  int np;
  int32_t sharpLag = 60;
  float sharpG = 0.0f;
  if (!lowRate) {
    np = 6 - (k % 2);
    SearchPulses(&best, &sc, target, h, np, lowRate, lag, 0, searchVariant);
    // The pair's lag, whatever this subframe's lagDelta.
    if (lag < 58) {
      AddPitchRepeat(h, lag, 1.0f);
      SearchPulses(&best, &sc, target, h, np, lowRate, lag, 1, searchVariant);
    }
  } else {
    np = 4;
    const int32_t i = sp->acbGainIndex;
    sharpLag = lag + sp->lagDelta - 1 + sharpLagDelta[i];
    sharpG = sharpGain[i];
    if (sharpLag < 58) AddPitchRepeat(h, sharpLag, sharpG);
    SearchPulses(&best, &sc, target, h, np, lowRate, lag, 0, searchVariant);
  }

  // The target is no longer needed: it becomes the codevector.
  float *c = target;
  for (int n = 0; n < 60; n++) c[n] = 0.0f;
  for (int j = 0; j < np; j++) c[2 * best.pulsePos[j] + best.grid] = best.pulseAmp[j];
  CodePulses(sp, c, best, np, lowRate);

  if (!lowRate) {
    if (best.train == 1) AddPitchRepeat(c, lag, 1.0f);
  } else if (sharpLag < 58) {
    AddPitchRepeat(c, sharpLag, sharpG);
  }
  for (int n = 0; n < 60; n++) exc[n] = (float)((double)exc[n] + c[n]);
}

}  // namespace mervox
