#include "api/encode_frame.h"

#include <cmath>
#include <cstring>

#include "bitstream/pack_frame.h"

namespace mervox {

void ApplyHighPass(EncoderState *st) {
  float *s = st->speechHist;
  for (int n = 0; n < kFrameLen; n++) {
    const float x = s[120 + n];
    const double t = ((double)x - st->hpfPrevIn) + 0.9921875 * s[119 + n];
    st->hpfPrevIn = x;
    // Dead zone: keeps filter memories out of tiny values in silence.
    s[120 + n] = std::fabs(t) < 0.03125 ? 0.0f : (float)t;
  }
}

int32_t EncodeFrame(EncoderState *st, const EncoderSettings &set, const int16_t pcm[240],
                    uint8_t out[24], float *recon) {
  FrameParams fp;
  std::memset(&fp, 0, sizeof fp);
  fp.erased = 0;

  for (int n = 0; n < kFrameLen; n++) st->speechHist[120 + n] = (float)pcm[n];
  if (set.useHighPass == 1) ApplyHighPass(st);

  fp.frameType = kFrameActive;
  st->randSeed = 12345;
  st->prevFrameType = fp.frameType;
  if (recon) std::memset(recon, 0, sizeof(float) * kFrameLen);

  std::memmove(st->speechHist, st->speechHist + 240, sizeof(float) * 120);
  std::memmove(st->wspHist, st->wspHist + 240, sizeof(float) * kHistOffset);
  std::memmove(st->wsynHist, st->wsynHist + 240, sizeof(float) * kHistOffset);
  std::memmove(st->excHist, st->excHist + 240, sizeof(float) * kHistOffset);

  return PackFrame(fp, out, set.lowRate);
}

}  // namespace mervox
