// SPDX-License-Identifier: BSD-3-Clause
#include "bitstream/unpack_frame.h"

#include <cstring>

#include "tables/excitation_tables.h"

namespace mervox {

namespace {

struct BitReader {
  const uint8_t *bytes;
  int32_t pos;  // bits read so far
};

// Bits pos..pos+n-1, the first one the least significant, as PutBits wrote them.
int32_t GetBits(BitReader *br, int32_t n) {
  int32_t v = 0;
  for (int32_t i = 0; i < n; i++) {
    v |= ((br->bytes[br->pos >> 3] >> (br->pos & 7)) & 1) << i;
    br->pos++;
  }
  return v;
}

void GetLspIndices(BitReader *br, FrameParams *fp) {
  fp->lspIndex[2] = GetBits(br, 8);
  fp->lspIndex[1] = GetBits(br, 8);
  fp->lspIndex[0] = GetBits(br, 8);
}

// Splits the 12-bit gain field; false if the adaptive row is past its table.
bool SplitGain(SubframeParams *s, int32_t g, int32_t lowRate, int32_t pairLag) {
  int32_t rows = 170;
  if (lowRate == 0 && pairLag < 58) {
    // The 85-row table leaves bit 11 free for the pulse-train flag.
    s->train = g >> 11;
    g &= 0x7FF;
    rows = 85;
  }
  s->acbGainIndex = g / 24;
  s->fcbGainIndex = g % 24;
  return s->acbGainIndex < rows;
}

}  // namespace

int32_t FrameBytesOf(uint8_t firstByte) {
  static const int32_t kBytes[4] = {24, 20, 4, 1};
  return kBytes[firstByte & 3];
}

int32_t UnpackFrame(const uint8_t *in, int32_t len, FrameParams *fp, int32_t *lowRate,
                    int32_t *bytes) {
  std::memset(fp, 0, sizeof *fp);
  *lowRate = 0;
  *bytes = 0;
  if (len <= 0) return kUnpackShort;
  const int32_t type = in[0] & 3;
  *bytes = FrameBytesOf(in[0]);
  if (len < *bytes) return kUnpackShort;

  BitReader br = {in, 2};
  if (type == 3) {
    fp->frameType = kFrameUntransmitted;
    return kUnpackOk;
  }
  GetLspIndices(&br, fp);
  if (type == 2) {
    fp->frameType = kFrameSid;
    fp->sidGain = GetBits(&br, 6);
    return kUnpackOk;
  }

  fp->frameType = kFrameActive;
  const int32_t low = type == 1 ? 1 : 0;
  *lowRate = low;
  bool ok = true;
  const int32_t lagCode0 = GetBits(&br, 7);
  fp->sub[1].lagDelta = GetBits(&br, 2);
  const int32_t lagCode1 = GetBits(&br, 7);
  fp->sub[3].lagDelta = GetBits(&br, 2);
  fp->sub[0].lagDelta = fp->sub[2].lagDelta = 1;
  if (lagCode0 > 123 || lagCode1 > 123) ok = false;
  fp->lag[0] = lagCode0 + 18;
  fp->lag[1] = lagCode1 + 18;
  for (int k = 0; k < 4; k++)
    if (!SplitGain(&fp->sub[k], GetBits(&br, 12), low, fp->lag[k >> 1])) ok = false;
  for (int k = 0; k < 4; k++) fp->sub[k].grid = GetBits(&br, 1);

  if (low == 0) {
    GetBits(&br, 1);  // reserved
    int32_t c = GetBits(&br, 13);
    if (c > 8099) ok = false;
    // Mixed radix 10, 9, 10, 9: the high parts of the four position codes.
    const int32_t hi[4] = {c / 810, (c % 810) / 90, (c % 90) / 9, c % 9};
    static const int32_t kLowBits[4] = {16, 14, 16, 14};
    for (int k = 0; k < 4; k++) {
      const int32_t np = 6 - (k & 1);
      fp->sub[k].positions = (hi[k] << kLowBits[k]) + GetBits(&br, kLowBits[k]);
      // combTable[6 - np][0] = C(29, np - 1): the codes of sets that leave
      // slot 0 empty start there, and C(30, np) sets exist in all.
      const int32_t sets = combTable[6 - np][0] * 30 / np;
      if (fp->sub[k].positions >= sets) ok = false;
    }
    for (int k = 0; k < 4; k++) fp->sub[k].signs = GetBits(&br, 6 - (k & 1));
  } else {
    for (int k = 0; k < 4; k++) {
      fp->sub[k].positions = GetBits(&br, 12);
      for (int t = 0; t < 4; t++) {
        const int32_t j = 8 * ((fp->sub[k].positions >> (3 * t)) & 7) + 2 * t + fp->sub[k].grid;
        if (j >= 60) ok = false;
      }
    }
    for (int k = 0; k < 4; k++) fp->sub[k].signs = GetBits(&br, 4);
  }
  return ok ? kUnpackOk : kUnpackBadField;
}

}  // namespace mervox
