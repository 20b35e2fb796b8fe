// SPDX-License-Identifier: BSD-3-Clause
#include "api/decoder.h"

#include <cstring>

#include "api/decode_frame.h"
#include "api/encoder.h"

namespace mervox {

// Ties an instance's postfilter setting and stream state to the frame driver, and converts the
// driver's float output to 16-bit samples.
void StartDecoder(mervox_decoder *dec) {
  std::memset(dec, 0, sizeof *dec);
  dec->postfilter = 1;
  ResetDecoderState(&dec->st);
}

int32_t DecodeOnInstance(mervox_decoder *dec, const uint8_t *frame, int32_t len, int16_t pcm[240]) {
  float out[kFrameLen];
  const int32_t r = DecodeFrame(&dec->st, frame, len, dec->postfilter, out);
  PreviewFrame(out, pcm);
  // Only kDecodeBad is translated; byte counts and the 0 of a lost frame pass through.
  return r == kDecodeBad ? MERVOX_BAD_FRAME : r;
}

}  // namespace mervox
