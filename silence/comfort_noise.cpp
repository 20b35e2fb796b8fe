#include "silence/comfort_noise.h"

#include <cmath>

#include "lpc/solve_durbin.h"
#include "lpc/lpc_to_lsp.h"
#include "lpc/dequant_lsp.h"
#include "lpc/quant_lsp.h"
#include "silence/comfort_exc.h"
#include "tables/silence_tables.h"

namespace mervox {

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

int32_t CodeComfortNoise(EncoderState *st, float *exc, FrameParams *fp, float lsp[10],
                         const float prevLsp[10]) {
  float coef[kLpcOrder];
  float refl2;
  st->cngEnergy[2] = st->cngEnergy[1];
  st->cngEnergy[1] = st->cngEnergy[0];
  st->cngEnergy[0] = SolveDurbin(coef, st->cngAutocorr, &refl2);

  // A descriptor opens every pause; after that only a clear level change sends one.
  int32_t type;
  int32_t gain;
  if (st->prevFrameType == kFrameActive) {
    type = kFrameSid;
    st->cngCount = 1;
    gain = QuantSidGain(st->cngEnergy, 1);
  } else {
    if (st->cngCount < 3) st->cngCount++;
    gain = QuantSidGain(st->cngEnergy, st->cngCount);
    const int32_t diff = gain - st->sidGainIndex;
    type = (diff > 3 || diff < -3) ? kFrameSid : kFrameUntransmitted;
  }

  if (type == kFrameSid) {
    // Spectrum of the last four frames, summed in the order they were kept.
    float r[kLpcOrder + 1];
    // Three single-precision additions, slot 0 + 1, then + 2, then + 3: one
    // rounding per addition. Rounding once at the end moves R by an ulp, which
    // changes the SID indices and, through the detector's filter, later frames.
    for (int k = 0; k <= kLpcOrder; k++) {
      float s = st->cngAutocorr[k];
      for (int slot = 1; slot < 4; slot++) s = (float)((double)s + st->cngAutocorr[11 * slot + k]);
      r[k] = s;
    }
    float sid[kLpcOrder];
    SolveDurbin(sid, r, &refl2);
    if (st->vadAdapt == 0)
      for (int j = 0; j < kLpcOrder; j++) st->vadFilter[j] = sid[j];
    LpcToLsp(lsp, prevLsp, sid);
    QuantLsp(fp->lspIndex, lsp, prevLsp);
    DequantLsp(lsp, prevLsp, fp->lspIndex, fp->erased);
    st->sidGainIndex = gain;
    fp->sidGain = gain;
  } else {
    for (int j = 0; j < kLpcOrder; j++) lsp[j] = prevLsp[j];
  }

  // The decoder's target gain: reset on the first inactive frame, smoothed after.
  const float level = sidGainTable[st->sidGainIndex];
  if (st->prevFrameType == kFrameActive)
    st->cngGain = level;
  else
    st->cngGain = (float)((double)level * 0.125 + (double)st->cngGain * 0.875);

  MakeComfortExc(exc, fp, &st->randSeed, st->cngGain);

  st->prevFrameType = type;
  fp->frameType = type;
  return type;
}

}  // namespace mervox
