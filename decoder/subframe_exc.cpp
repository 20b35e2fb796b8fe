// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/subframe_exc.h"

#include <cstring>

#include "dsp/frame.h"
#include "excitation/adaptive_cb.h"
#include "excitation/fixed_cb.h"
#include "excitation/limit_excitation.h"
#include "excitation/pulse_coding.h"
#include "tables/excitation_tables.h"

namespace mervox {

void BuildSubframeExc(float *exc, const FrameParams &fp, int32_t lowRate, int k) {
  const SubframeParams &sp = fp.sub[k];
  const int32_t pairLag = fp.lag[k >> 1];
  const int32_t lag = SubframeLag(fp, k);

  // Row 0 is silence, written as such (as the search does) rather than as
  // products with zero.
  if (sp.acbGainIndex == 0)
    std::memset(exc, 0, sizeof(float) * kSubLen);
  else
    BuildAcbVector(exc, lag, AcbGainRow(lowRate, pairLag, sp.acbGainIndex));

  float c[kSubLen];
  if (!lowRate) {
    DecodePulses(c, sp, 6 - (k & 1), lowRate);
    if (sp.train == 1) AddPitchRepeat(c, pairLag, 1.0f);
  } else {
    DecodePulses(c, sp, 4, lowRate);
    const int32_t sharpLag = lag + sharpLagDelta[sp.acbGainIndex];
    if (sharpLag < 58) AddPitchRepeat(c, sharpLag, sharpGain[sp.acbGainIndex]);
  }
  for (int n = 0; n < kSubLen; n++) exc[n] = (float)((double)exc[n] + c[n]);
  // Held in 16 bits as the encoder holds its own.
  LimitExcitation(exc, kSubLen);
}

}  // namespace mervox
