// SPDX-License-Identifier: BSD-3-Clause
#include "api/encoder.h"

#include "api/encode_frame.h"
#include "dsp/pcm16.h"

namespace mervox {

// Finds the mode behind a set of settings, and runs the frame driver on an instance with an
// optional 16-bit preview.
int32_t ModeOf(const EncoderSettings &set) {
  for (int16_t m = 0; m <= 5; m++) {
    EncoderSettings probe = set;
    ApplyMode(&probe, m);
    // vadThrScale is not compared; the lowest mode that agrees in these three fields wins.
    if (probe.lowRate == set.lowRate && probe.searchVariant == set.searchVariant &&
        probe.useVad == set.useVad)
      return m;
  }
  return -1;
}

int16_t PreviewSample(float v) { return Pcm16Sample(v); }

void PreviewFrame(const float v[240], int16_t pcm[240]) { Active(kPcm16Kernels).frame(v, pcm); }

int32_t EncodeOnInstance(mervox_encoder *enc, const int16_t pcm[240], uint8_t out[24],
                         int16_t *preview) {
  float recon[kFrameLen];
  const EncoderSettings set = enc->set;
  // Without a preview the driver gets null, so recon stays uninitialized and must not be read.
  const int32_t n = EncodeFrame(&enc->st, set, pcm, out, preview ? recon : nullptr);
  if (preview)
    PreviewFrame(recon, preview);
  return n;
}

}  // namespace mervox
