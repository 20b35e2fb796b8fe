// SPDX-License-Identifier: BSD-3-Clause
#include "api/encoder.h"

#include <cmath>

#include "api/encode_frame.h"

namespace mervox {

// Runs EncodeFrame on an instance and converts its float reconstruction to 16 bits on request.
// ModeOf finds a mode by applying 0 to 5 to copies of the settings and comparing the fields
// ApplyMode writes.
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
  const double r = std::nearbyint(static_cast<double>(v));
  // NaN alone differs from itself; it would pass both clipping tests and reach an undefined cast.
  if (!(r == r)) return 0;
  return static_cast<int16_t>(r > 32767.0 ? 32767.0 : r < -32768.0 ? -32768.0 : r);
}

int32_t EncodeOnInstance(mervox_encoder *enc, const int16_t pcm[240], uint8_t out[24],
                         int16_t *preview) {
  float recon[kFrameLen];
  const EncoderSettings set = enc->set;
  const int32_t n = EncodeFrame(&enc->st, set, pcm, out, preview ? recon : nullptr);
  if (preview)
    for (int i = 0; i < kFrameLen; i++) preview[i] = PreviewSample(recon[i]);
  return n;
}

}  // namespace mervox
