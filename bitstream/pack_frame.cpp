// SPDX-License-Identifier: BSD-3-Clause
#include "bitstream/pack_frame.h"

#include <cstring>

namespace mervox {

void PutBits(BitWriter *bw, int32_t value, int32_t n) {
  for (int32_t i = 0; i < n; i++) {
    // Arithmetic shift: a negative value contributes its two's-complement bits.
    const uint8_t bit = static_cast<uint8_t>((value >> (i < 31 ? i : 31)) & 1);
    bw->bytes[bw->pos >> 3] = static_cast<uint8_t>(bw->bytes[bw->pos >> 3] | (bit << (bw->pos & 7)));
    bw->pos++;
  }
}

// The 12-bit gain field: adaptive row and fixed level, and at 6.3 kbit/s the
// pulse-train flag in bit 11 (85 * 24 leaves bit 11 free whenever the flag can be set).
static int32_t GainField(const SubframeParams &s, int32_t lowRate) {
  int32_t g = s.acbGainIndex * 24 + s.fcbGainIndex;
  if (lowRate == 0) g += s.train * 2048;
  return g;
}

static void PutLspIndices(BitWriter *bw, const FrameParams &fp) {
  PutBits(bw, fp.lspIndex[2], 8);
  PutBits(bw, fp.lspIndex[1], 8);
  PutBits(bw, fp.lspIndex[0], 8);
}

int32_t PackFrame(const FrameParams &fp, uint8_t out[24], int32_t lowRate) {
  BitWriter bw;
  std::memset(&bw, 0, sizeof bw);

  if (fp.frameType == kFrameUntransmitted) {
    PutBits(&bw, 255, 8);
  } else if (fp.frameType == kFrameActive) {
    PutBits(&bw, lowRate == 0 ? 0 : 1, 2);
    PutLspIndices(&bw, fp);
    PutBits(&bw, fp.lag[0] - 18, 7);
    PutBits(&bw, fp.sub[1].lagDelta, 2);
    PutBits(&bw, fp.lag[1] - 18, 7);
    PutBits(&bw, fp.sub[3].lagDelta, 2);
    for (int k = 0; k < 4; k++) PutBits(&bw, GainField(fp.sub[k], lowRate), 12);
    for (int k = 0; k < 4; k++) PutBits(&bw, fp.sub[k].grid, 1);
    if (lowRate == 0) {
      PutBits(&bw, 0, 1);  // reserved
      // High parts of the four position codes in one mixed-radix field (at most 8099).
      const int32_t c = 810 * (fp.sub[0].positions >> 16) + 90 * (fp.sub[1].positions >> 14) +
                        9 * (fp.sub[2].positions >> 16) + (fp.sub[3].positions >> 14);
      PutBits(&bw, c, 13);
      PutBits(&bw, fp.sub[0].positions, 16);
      PutBits(&bw, fp.sub[1].positions, 14);
      PutBits(&bw, fp.sub[2].positions, 16);
      PutBits(&bw, fp.sub[3].positions, 14);
      PutBits(&bw, fp.sub[0].signs, 6);
      PutBits(&bw, fp.sub[1].signs, 5);
      PutBits(&bw, fp.sub[2].signs, 6);
      PutBits(&bw, fp.sub[3].signs, 5);
    } else {
      for (int k = 0; k < 4; k++) PutBits(&bw, fp.sub[k].positions, 12);
      for (int k = 0; k < 4; k++) PutBits(&bw, fp.sub[k].signs, 4);
    }
  } else {
    PutBits(&bw, 2, 2);
    PutLspIndices(&bw, fp);
    PutBits(&bw, fp.sidGain, 6);
  }

  const int32_t n = bw.pos >> 3;
  std::memcpy(out, bw.bytes, static_cast<size_t>(n));
  return n;
}

}  // namespace mervox
