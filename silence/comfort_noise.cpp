// SPDX-License-Identifier: BSD-3-Clause
#include "silence/comfort_noise.h"

#include <cmath>
#include <cstring>

#include "dsp/frame.h"
#include "lpc/solve_durbin.h"
#include "lpc/lpc_to_lsp.h"
#include "lpc/quant_lsp.h"
#include "silence/comfort_exc.h"
#include "tables/silence_tables.h"

namespace mervox {

namespace {
}  // namespace

void ResetComfortNoise(ComfortNoiseState *cng) {
  const int32_t keepCount = cng->count;
  std::memset(cng, 0, sizeof *cng);
  cng->count = keepCount;
  cng->prevFrameType = kFrameActive;
  cng->randSeed = kComfortNoiseSeed;
}

void UpdateComfortGain(ComfortNoiseState *cng) {
  // The decoder's target gain: reset on the first inactive frame, smoothed after.
  const float level = sidGainTable[cng->sidGainIndex & 63];
  if (cng->prevFrameType == kFrameActive)
    cng->gain = level;
  else
    cng->gain = (float)((double)level * 0.125 + (double)cng->gain * 0.875);
}

int32_t QuantSidGain(const float cngEnergy[3], int32_t n) {
  double sum = 0.0;
  for (int i = 0; i < n; i++) sum += cngEnergy[i];
  const float total = (float)sum;
  const float mean = (float)((double)total / (480.0 * n));

  // Nearest squared level; ties keep the lower index, far outliers get the top one.
  float best = 327680.0f;
  int32_t index = 63;
  for (int32_t i = 0; i < 64; i++) {
    const double d = std::fabs((double)mean - (double)sidGainTable[i] * sidGainTable[i]);
    if (d < best) {
      index = i;
      best = (float)d;
    }
  }
  return index;
}

int32_t CodeComfortNoise(ComfortNoiseState *cng, const float cngAutocorr[44], int32_t vadAdapt,
                         float vadFilter[10], float *exc, FrameParams *fp, float lsp[10],
                         const float prevLsp[10]) {
  float coef[kLpcOrder];
  float refl2;
  cng->energy[2] = cng->energy[1];
  cng->energy[1] = cng->energy[0];
  cng->energy[0] = SolveDurbin(coef, cngAutocorr, &refl2);

  // A descriptor opens every pause; after that only a clear level change sends one.
  int32_t type;
  int32_t gain;
  if (cng->prevFrameType == kFrameActive) {
    type = kFrameSid;
    cng->count = 1;
    gain = QuantSidGain(cng->energy, 1);
  } else {
    if (cng->count < 3) cng->count++;
    gain = QuantSidGain(cng->energy, cng->count);
    const int32_t diff = gain - cng->sidGainIndex;
    type = (diff > 3 || diff < -3) ? kFrameSid : kFrameUntransmitted;
  }

  if (type == kFrameSid) {
    // Spectrum of the last four frames, summed in the order they were kept.
    float r[kLpcOrder + 1];
    // Three single-precision additions, slot 0 + 1, then + 2, then + 3: one
    // rounding per addition. Rounding once at the end moves R by an ulp, which
    // changes the SID indices and, through the detector's filter, later frames.
    for (int k = 0; k <= kLpcOrder; k++) {
      float s = cngAutocorr[k];
      for (int slot = 1; slot < 4; slot++) s = (float)((double)s + cngAutocorr[11 * slot + k]);
      r[k] = s;
    }
    float sid[kLpcOrder];
    SolveDurbin(sid, r, &refl2);
    if (vadAdapt == 0)
      for (int j = 0; j < kLpcOrder; j++) vadFilter[j] = sid[j];
    float unquantized[kLpcOrder];
    LpcToLsp(unquantized, prevLsp, sid);
    QuantLsp(fp->lspIndex, unquantized, prevLsp, lsp);
    cng->sidGainIndex = gain;
    fp->sidGain = gain;
  } else {
    for (int j = 0; j < kLpcOrder; j++) lsp[j] = prevLsp[j];
  }

  UpdateComfortGain(cng);

  // The pulse amplitude is the smaller root of x^2 + 2bx + c = 0; its two
  // roots nearly always have almost the same magnitude, so x takes the sign
  // of b. A fixed-point decoder's b differs from this one by its rounding,
  // and where |b| is small its pulses, and from then on its whole comfort
  // noise, can come out inverted. Measured against such a decoder, wherever
  // the noise went from agreeing (14 dB or better in the half frame before)
  // to inverted, that half frame had |b| from 0.013 to 0.349 (the largest
  // where the noise is loudest); the bound kComfortSignTie = 0.5 covers
  // them. Noted here for the first speech frame after the pause
  // (SubframeSearch): per half frame, b as stored in float, |b| < 0.5
  // compared in float (exact), and the flag is only set here, by SID and
  // untransmitted frames alike. b = 0 (digital silence) counts too; where
  // the history is all zero every gain row scores 0 and row 0 is chosen
  // anyway.
  if (MakeComfortExc(exc, fp, &cng->randSeed, cng->gain) < kComfortSignTie) cng->signTie = 1;

  cng->prevFrameType = type;
  fp->frameType = type;
  return type;
}

}  // namespace mervox
