// SPDX-License-Identifier: BSD-3-Clause
#include "silence/vad.h"

#include <cstring>

#include "dsp/frame.h"
#include "tables/silence_tables.h"

namespace mervox {

namespace {


constexpr float kNoiseMin = 128.0f;
constexpr float kNoiseMax = 131017.0f;

// Four lags that all sit near multiples of the shortest one mean steady voicing.
bool LagsArePeriodic(const int32_t lags[4]) {
  int32_t m = 145;
  for (int i = 0; i < 4; i++)
    if (lags[i] < m) m = lags[i];
  int count = 0;
  for (int i = 0; i < 4; i++) {
    for (int k = 1; k <= 8; k++) {
      const int64_t d = (int64_t)k * m - lags[i];
      if (d >= -3 && d <= 3) count++;
    }
  }
  return count == 4;
}

}  // namespace

int32_t VadThreshold(int32_t noise) {
  // The normalisation below needs a leading bit within reach.
  const int32_t n = noise < 128 ? 128 : (noise > 131017 ? 131017 : noise);
  uint32_t v = (uint32_t)n << 13;
  int i = 0;
  do {
    i++;
    v <<= 1;
  } while ((v & (1u << 30)) == 0);
  const int32_t f = (int32_t)((v >> 24) & 63) * 512;  // mantissa below the leading one, Q15
  const int32_t hi = vadThrTable[i];
  const int32_t lo = vadThrTable[i - 1];
  const int32_t factor = (hi * 32768 + (lo - hi) * f) >> 15;
  return (factor * (n >> 2)) >> 10;
}

void ResetVad(VadState *vad) {
  std::memset(vad, 0, sizeof *vad);
  vad->hang = 3;
  vad->prevEnergy = 1024.0f;
  vad->noise = 1024.0f;
  vad->lags[0] = 1;
  vad->lags[1] = 1;
  vad->lags[2] = 60;
  vad->lags[3] = 60;
}

int32_t DetectVoice(VadState *vad, int16_t sineDet, const float *speech, int32_t useVad,
                    float vadThrScale) {
  if (useVad == 0) return 1;

  // Neither a steady pitch nor a tone may be mistaken for noise.
  if (LagsArePeriodic(vad->lags) || sineDet < 0)
    vad->adapt += 2;
  else
    vad->adapt -= 1;
  if (vad->adapt > 6) vad->adapt = 6;
  if (vad->adapt < 0) vad->adapt = 0;

  // Energy of the inverse-filtered speech.
  double sum = 0.0;
  for (int n = 0; n < 180; n++) {
    double r = speech[n];
    for (int j = 1; j <= kLpcOrder; j++) r -= (double)vad->filter[j - 1] * speech[n - j];
    sum += r * r;
  }
  const float energy = (float)(sum * (double)0.0027777778f);

  // Noise level: falls quickly toward quieter frames, rises slowly while unvoiced.
  float noise = vad->noise;
  if (vad->prevEnergy < noise)
    noise = (float)(((double)noise - vad->prevEnergy) * 0.25 + vad->prevEnergy);
  if (vad->adapt == 0)
    noise = (float)((double)noise * 1.03125);
  else if ((double)noise * (1.0 / 2048.0) >= 1.0)
    noise = (float)((double)noise * 0.99951171875);
  vad->prevEnergy = energy;
  // Written so that a NaN also lands on the floor: the conversion below stays defined.
  if (!(noise >= kNoiseMin)) noise = kNoiseMin;
  if (noise > kNoiseMax) noise = kNoiseMax;
  vad->noise = noise;

  const int32_t thr = VadThreshold((int32_t)noise);
  // Any scale is accepted; a NaN product compares false, i.e. inactive.
  const bool raw = (double)energy >= (double)thr * (double)vadThrScale;

  // Hangover: a burst of speech keeps the detector active for a while after it.
  if (raw) {
    vad->cnt++;
    vad->hang++;
  } else if (vad->cnt > 0) {
    vad->cnt--;
  }
  if (vad->cnt >= 2) {
    vad->hang = 6;
    if (vad->cnt >= 3) vad->cnt = 3;
  }
  int32_t active = raw ? 1 : 0;
  if (vad->hang != 0) {
    active = 1;
    if (vad->cnt == 0) vad->hang--;
  }

  vad->lags[0] = vad->lags[2];
  vad->lags[1] = vad->lags[3];
  return active;
}

}  // namespace mervox
