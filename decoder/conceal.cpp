// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/conceal.h"

#include <cmath>

#include "dsp/frame.h"
#include "excitation/adaptive_cb.h"
#include "silence/comfort_exc.h"

namespace mervox {

namespace {
// Gain of each subframe against the one before, by the count of consecutive
// losses (the last entry for every later one): by the end of the fifth lost
// frame the level is down 21 dB, and the sixth is silent. Chosen by PESQ
// under random and burst losses (scripts/decoder_quality.py): a slower fade
// loses on long bursts, a faster one on single losses.
const float kDecay[6] = {0.98f, 0.95f, 0.9f, 0.85f, 0.75f, 0.0f};

// Voiced when the pitch taps of the last half frame sum to at least this on
// average; below it a periodic continuation buzzes (also chosen by PESQ).
constexpr double kVoicedTaps = 0.7;
// A uniform value in -4096..4095 times this has unit RMS: sqrt(3) / 4096.
constexpr double kNoiseScale = 4.2288e-4;
}  // namespace

void ResetConceal(ConcealState *cs) {
  cs->lost = 0;
  cs->lag = 60;
  cs->voiced = 0;
  cs->seed = 12345;
  cs->level = 0.0f;
}

void NoteGoodSpeech(ConcealState *cs, const FrameParams &fp, int32_t lowRate, const float *exc) {
  cs->lost = 0;
  cs->lag = SubframeLag(fp, 3);
  // Voiced: the pitch predictor's taps of the second half frame sum to a
  // clear share of the excitation.
  double taps = 0.0;
  for (int k = 2; k < 4; k++) {
    const float *row = AcbGainRow(lowRate, fp.lag[1], fp.sub[k].acbGainIndex);
    for (int j = 0; j < 5; j++) taps += row[j];
  }
  cs->voiced = taps * 0.5 >= kVoicedTaps ? 1 : 0;
  double e = 0.0;
  for (int n = 120; n < 240; n++) e += (double)exc[n] * exc[n];
  cs->level = (float)std::sqrt(e / 120.0);
}

void ConcealSpeechExc(ConcealState *cs, float *exc) {
  if (cs->lost < 1000) cs->lost++;
  const float f = kDecay[cs->lost <= 6 ? cs->lost - 1 : 5];
  const int32_t T = cs->lag;
  const bool periodic = cs->voiced != 0;
  for (int k = 0; k < 4; k++) {
    float *e = exc + kSubLen * k;
    float rep[kSubLen];
    if (periodic) {
      // The periodic continuation of the history before this subframe, then
      // scaled as a whole: the decay does not compound within a subframe.
      for (int n = 0; n < kSubLen; n++) rep[n] = n < T ? e[n - T] : rep[n - T];
      for (int n = 0; n < kSubLen; n++) e[n] = (float)((double)f * rep[n]);
    } else {
      // Noise of the last level, uniform in +-sqrt(3) level.
      cs->level = (float)((double)cs->level * f);
      for (int n = 0; n < kSubLen; n++) {
        const int32_t r = NextRandom(8192, &cs->seed) - 4096;
        e[n] = (float)((double)r * kNoiseScale * cs->level);
      }
    }
  }
}

}  // namespace mervox
