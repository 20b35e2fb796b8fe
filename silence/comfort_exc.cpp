// SPDX-License-Identifier: BSD-3-Clause
#include "silence/comfort_exc.h"

#include <cmath>

#include "dsp/frame.h"
#include "excitation/limit_excitation.h"
#include "excitation/adaptive_cb.h"
#include "tables/acb_gain_tables.h"

namespace mervox {

namespace {
// Builds an inactive frame's excitation from a 16-bit seed and a target gain. DrawComfortParams
// takes the random numbers first; MakeComfortExc then works by half frames, laying down
// adaptive-codebook vectors from past excitation and adding eleven pulses whose common amplitude
// ComfortPulseAmp solves for. The seed is the generator's whole state, so adding, dropping or
// reordering a draw changes the ones after it.
constexpr float kOneEleventh = 0.09090909f;
constexpr float kMaxAmp = 5000.0f;
}  // namespace

int32_t NextRandom(int32_t n, int16_t *seed) {
  uint32_t s = (uint16_t)*seed;
  s = (s * 521u + 259u) & 0xFFFFu;
  *seed = (int16_t)(s >= 32768u ? (int32_t)s - 65536 : (int32_t)s);
  // Scales the low 15 bits to the range: seed 12345 steps to 9476, and 21 * 9476 >> 15 gives 6.
  return (int32_t)(((uint32_t)n * (s & 32767u)) >> 15);
}

void DrawComfortParams(FrameParams *fp, ComfortPulses *pulses, int16_t *seed) {
  // Interoperability mend: the second half frame draws from 19 lags, 123..141, not 21: its last
  // subframe adds 2, and with 21 it would reach 145, past the largest lag a
  // frame can carry (143). Far-end decoders draw from 19 there (the seed
  // sequence is the same, only this result differs), and the comfort noise
  // stays in the excitation history: with 21 every pause left the encoder
  // and the far end with different histories, and the first speech frames
  // after it started from different states. The first half frame keeps 21:
  // its subframes add 0 and -1, so its lags stay within 122..143.
  fp->lag[0] = NextRandom(21, seed) + 123;
  fp->lag[1] = NextRandom(19, seed) + 123;
  static const int32_t kLagDelta[4] = {1, 0, 1, 3};
  for (int k = 0; k < 4; k++) fp->sub[k].lagDelta = kLagDelta[k];
  for (int k = 0; k < 4; k++) fp->sub[k].acbGainIndex = NextRandom(50, seed) + 1;

  // One 13-bit word per half frame: two grid bits, then eleven sign bits.
  int32_t start[4];
  for (int h = 0; h < 2; h++) {
    const int32_t r = NextRandom(8192, seed);
    start[2 * h] = r & 1;
    start[2 * h + 1] = 60 + ((r >> 1) & 1);
    for (int i = 0; i < 11; i++) pulses->sign[h][i] = ((r >> (i + 2)) & 1) ? 1.0f : -1.0f;
  }

  // Positions on the subframe's grid, drawn without replacement.
  for (int k = 0; k < 4; k++) {
    int32_t pool[30];
    for (int i = 0; i < 30; i++) pool[i] = i;
    const int count = (k & 1) ? 5 : 6;
    int32_t *pos = pulses->pos[k >> 1] + ((k & 1) ? 6 : 0);
    for (int i = 0; i < count; i++) {
      const int32_t j = NextRandom(30 - i, seed);
      pos[i] = start[k] + 2 * pool[j];
      pool[j] = pool[29 - i];
    }
  }
}

float ComfortPulseAmp(float b, float c) {
  float x;
  if ((double)b * b > (double)c) {
    const float b2 = (float)((double)b * b);
    const float s = (float)std::sqrt((double)b2 - c);
    const float x1 = (float)(-((double)b + s));
    const float x2 = (float)((double)s - b);
    // With b = 3 and c = 5, s is 2 and the roots are -5 and -1; -1 is kept, the smaller pulse.
    x = std::fabs(x1) > std::fabs(x2) ? x2 : x1;
  } else {
    // No amplitude crosses the target here; -b brings the energy to its minimum.
    x = -b;
  }
  if (x > kMaxAmp) x = kMaxAmp;
  if (x < -kMaxAmp) x = -kMaxAmp;
  return x;
}

float MakeComfortExc(float *exc, FrameParams *fp, int16_t *randSeed, float cngGain) {
  ComfortPulses pulses;
  float tie = 0.0f;
  DrawComfortParams(fp, &pulses, randSeed);

  const float minusTarget = (float)((double)cngGain * cngGain * -120.0);

  for (int h = 0; h < 2; h++) {
    for (int k = 2 * h; k <= 2 * h + 1; k++) {
      const int32_t lag = fp->lag[h] + fp->sub[k].lagDelta - 1;
      BuildAcbVector(exc + kSubLen * k, lag, acbGainTable170[fp->sub[k].acbGainIndex]);
    }

    // Pulses of one common amplitude bring the half frame to the target energy.
    float *u = exc + 2 * kSubLen * h;
    const int32_t *pos = pulses.pos[h];
    const float *sign = pulses.sign[h];
    double cross = 0.0;
    for (int i = 0; i < 11; i++) cross += (double)sign[i] * u[pos[i]];
    const float b = (float)(cross * (double)kOneEleventh);
    double energy = 0.0;
    for (int n = 0; n < 2 * kSubLen; n++) energy += (double)u[n] * u[n];
    const float c = (float)((energy + minusTarget) * (double)kOneEleventh);

    const float x = ComfortPulseAmp(b, c);
    if (h == 0 || std::fabs(b) < tie) tie = std::fabs(b);
    for (int i = 0; i < 11; i++) u[pos[i]] = (float)((double)u[pos[i]] + (double)sign[i] * x);
    LimitExcitation(u, 2 * kSubLen);
  }
  return tie;
}

}  // namespace mervox
