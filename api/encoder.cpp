// SPDX-License-Identifier: BSD-3-Clause
#include "api/encoder.h"

#include "api/encode_frame.h"

namespace mervox {

int32_t ModeOf(const EncoderSettings &set) {
  for (int16_t m = 0; m <= 5; m++) {
    EncoderSettings probe = set;
    ApplyMode(&probe, m);
    if (probe.lowRate == set.lowRate && probe.searchVariant == set.searchVariant &&
        probe.useVad == set.useVad)
      return m;
  }
  return -1;
}

int16_t PreviewSample(float v) {
  // Clipped first, then rounded by adding and taking away 1.5 * 2^23: for
  // |c| <= 32768 the sum lies in [2^23, 2^24), where floats are the
  // integers, so the addition rounds c to the nearest integer, ties to even
  // (1.5 * 2^23 is even), and the subtraction is exact. The entry points
  // compute in round-to-nearest (dsp/fp_env.h). Same values as rounding
  // first and clipping after; no library call, and a loop of it vectorises.
  float c = v < 32767.0f ? v : 32767.0f;
  c = c > -32768.0f ? c : -32768.0f;
  constexpr float kMagic = 12582912.0f;  // (not folded: no reassociation without -ffast-math)
  const int32_t r = static_cast<int32_t>((c + kMagic) - kMagic);
  return static_cast<int16_t>(v == v ? r : 0);
}

void PreviewFrame(const float v[240], int16_t pcm[240]) {
  for (int i = 0; i < 240; i++) pcm[i] = PreviewSample(v[i]);
}

int32_t EncodeOnInstance(mervox_encoder *enc, const int16_t pcm[240], uint8_t out[24],
                         int16_t *preview) {
  float recon[kFrameLen];
  const EncoderSettings set = enc->set;
  const int32_t n = EncodeFrame(&enc->st, set, pcm, out, preview ? recon : nullptr);
  if (preview)
    PreviewFrame(recon, preview);
  return n;
}

}  // namespace mervox
