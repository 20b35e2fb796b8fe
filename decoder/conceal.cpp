// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/conceal.h"

#include "dsp/frame.h"

namespace mervox {

namespace {
// Gain of each subframe against the one before, by the count of consecutive
// losses (the last entry for every later one).
const float kSubframeDecay[4] = {0.95f, 0.85f, 0.7f, 0.0f};
}  // namespace

void ResetConceal(ConcealState *cs) {
  cs->lost = 0;
  cs->lag = 60;
}

void NoteGoodSpeech(ConcealState *cs, int32_t lag) {
  cs->lost = 0;
  cs->lag = lag;
}

void ConcealSpeechExc(ConcealState *cs, float *exc) {
  if (cs->lost < 1000) cs->lost++;
  const int idx = cs->lost <= 4 ? cs->lost - 1 : 3;
  const double f = kSubframeDecay[idx];
  const int32_t T = cs->lag;
  for (int k = 0; k < 4; k++) {
    float *e = exc + kSubLen * k;
    // The periodic continuation of the history before this subframe, then
    // scaled as a whole: the decay does not compound within a subframe.
    float rep[kSubLen];
    for (int n = 0; n < kSubLen; n++) rep[n] = n < T ? e[n - T] : rep[n - T];
    for (int n = 0; n < kSubLen; n++) e[n] = (float)(f * rep[n]);
  }
}

}  // namespace mervox
