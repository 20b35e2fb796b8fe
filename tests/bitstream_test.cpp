// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitstream/pack_frame.h"
#include "bitstream/unpack_frame.h"
#include "support/speech.h"

using namespace mervox;

namespace {

// Lag 18 is the lowest one packed, since the lag field holds lag - 18. Setting both lags to it
// makes a high-rate frame all zero bits, so a test sees just the fields it sets itself.
FrameParams ZeroSpeech() {
  FrameParams fp;
  std::memset(&fp, 0, sizeof fp);
  fp.frameType = kFrameActive;
  fp.lag[0] = fp.lag[1] = 18;
  return fp;
}

// Returns the whole 24-byte buffer whatever the frame's length, which goes to n. The 0xAA fill
// lets a caller tell bytes the packer wrote from those it left alone.
std::vector<uint8_t> Pack(const FrameParams &fp, int32_t lowRate, int32_t *n) {
  uint8_t out[24];
  std::memset(out, 0xAA, sizeof out);
  *n = PackFrame(fp, out, lowRate);
  return std::vector<uint8_t>(out, out + 24);
}

// Reads bits [first, first + width) of a frame, LSB-first like the packer.
int32_t Field(const std::vector<uint8_t> &b, int first, int width) {
  // Bit i of the value is bit (first + i) & 7 of byte (first + i) >> 3, so a field may straddle
  // bytes: bits 10 to 17 are the top six of byte 1 and the low two of byte 2.
  int32_t v = 0;
  for (int i = 0; i < width; i++) v |= ((b[static_cast<size_t>((first + i) >> 3)] >> ((first + i) & 7)) & 1) << i;
  return v;
}

}  // namespace

TEST(PutBits, DropsHighBitsAndWritesTwosComplement) {
  BitWriter bw;
  std::memset(&bw, 0, sizeof bw);
  PutBits(&bw, 0x1FF, 4);  // only 1111
  PutBits(&bw, -1, 3);     // 111
  PutBits(&bw, 5, 0);      // nothing
  PutBits(&bw, 0, -3);     // nothing
  PutBits(&bw, -2, 2);     // 01 -> bit 7 = 1
  // 4 + 3 + 2 bits; the widths 0 and -3 do not move the position. In two bits -2 is binary 10, and
  // the low bit goes first: bit 7 stays 0, giving 0x7F, and bit 8 is 1, giving 0x01.
  EXPECT_EQ(bw.pos, 9);
  EXPECT_EQ(bw.bytes[0], 0x7F);
  EXPECT_EQ(bw.bytes[1], 0x01);
}

TEST(PackFrame, WorkedExamples) {
  struct Case {
    const char *name;
    FrameParams fp;
    int32_t lowRate;
    std::vector<uint8_t> expect;
  };
  // Type 2 takes bits 0 and 1, then come lspIndex[2], [1] and [0] with 8 bits each and the gain
  // with 6, 32 bits in all. Byte 0 is 2 | (0x56 << 2) cut to 8 bits, 0x5A; byte 1 is (0x56 >> 6) |
  // (0x34 << 2), 0xD1; byte 3 is 5 << 2, 0x14.
  FrameParams sid = ZeroSpeech();
  sid.frameType = kFrameSid;
  sid.lspIndex[0] = 0x12;
  sid.lspIndex[1] = 0x34;
  sid.lspIndex[2] = 0x56;
  sid.sidGain = 5;
  FrameParams untx = ZeroSpeech();
  untx.frameType = kFrameUntransmitted;
  std::vector<uint8_t> zeros20(20, 0);
  // The low rate has type field 1, so even a frame of zero parameters starts with a set bit.
  zeros20[0] = 0x01;
  const Case cases[] = {
      {"sid", sid, 0, {0x5A, 0xD1, 0x48, 0x14}},
      {"sid ignores rate", sid, 1, {0x5A, 0xD1, 0x48, 0x14}},
      {"untransmitted", untx, 0, {0xFF}},
      {"zero 6.3 frame", ZeroSpeech(), 0, std::vector<uint8_t>(24, 0)},
      {"zero 5.3 frame", ZeroSpeech(), 1, zeros20},
  };
  for (const Case &c : cases) {
    int32_t n;
    std::vector<uint8_t> got = Pack(c.fp, c.lowRate, &n);
    ASSERT_EQ(n, (int32_t)c.expect.size()) << c.name;
    for (size_t i = 0; i < c.expect.size(); i++) EXPECT_EQ(got[i], c.expect[i]) << c.name << " byte " << i;
    for (size_t i = c.expect.size(); i < 24; i++) EXPECT_EQ(got[i], 0xAA) << c.name << " wrote beyond the frame";
  }
}

TEST(PackFrame, AnyOtherFrameTypeIsSid) {
  FrameParams fp = ZeroSpeech();
  fp.frameType = 7;
  int32_t n;
  std::vector<uint8_t> b = Pack(fp, 0, &n);
  EXPECT_EQ(n, 4);
  // The packer must choose type 2 outright: 7 cut to two bits would read 3, the untransmitted
  // type.
  EXPECT_EQ(Field(b, 0, 2), 2);
}

TEST(PackFrame, GainFieldAndTrainBit) {
  FrameParams fp = ZeroSpeech();
  fp.sub[2].train = 1;
  fp.sub[2].acbGainIndex = 84;
  fp.sub[2].fcbGainIndex = 23;
  int32_t n;
  // Subframe 2's gain field starts at 44 + 12 * 2 = 68 and holds 84 * 24 + 23 = 2039. At the high
  // rate with a lag below 58 the train bit adds 2048, making 4087; at the low rate it is left out.
  EXPECT_EQ(Field(Pack(fp, 0, &n), 68, 12), 4087);
  EXPECT_EQ(Field(Pack(fp, 1, &n), 68, 12), 2039);
}

TEST(PackFrame, HighRateFieldLayout) {
  FrameParams fp = ZeroSpeech();
  fp.lspIndex[0] = 0xA1;
  fp.lspIndex[1] = 0xB2;
  fp.lspIndex[2] = 0xC3;
  fp.lag[0] = 141;
  fp.lag[1] = 60;
  fp.sub[1].lagDelta = 3;
  fp.sub[3].lagDelta = 2;
  // These are the largest position indices for six and for five pulses, so the combined high part
  // below reaches its maximum too.
  const int32_t pos[4] = {593774, 142505, 593774, 142505};
  const int32_t signs[4] = {0x2A, 0x15, 0x3F, 0x01};
  for (int k = 0; k < 4; k++) {
    fp.sub[k].positions = pos[k];
    fp.sub[k].signs = signs[k];
    fp.sub[k].grid = k & 1;
    fp.sub[k].acbGainIndex = 10 + k;
    fp.sub[k].fcbGainIndex = k;
  }
  int32_t n;
  std::vector<uint8_t> b = Pack(fp, 0, &n);
  ASSERT_EQ(n, 24);
  EXPECT_EQ(Field(b, 0, 2), 0);
  EXPECT_EQ(Field(b, 2, 8), 0xC3);
  EXPECT_EQ(Field(b, 10, 8), 0xB2);
  EXPECT_EQ(Field(b, 18, 8), 0xA1);
  // Lags are sent less 18: 141 - 18 = 123 here and 60 - 18 = 42 for the second half frame.
  EXPECT_EQ(Field(b, 26, 7), 123);
  EXPECT_EQ(Field(b, 33, 2), 3);
  EXPECT_EQ(Field(b, 35, 7), 42);
  EXPECT_EQ(Field(b, 42, 2), 2);
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(Field(b, 44 + 12 * k, 12), (10 + k) * 24 + k);
    EXPECT_EQ(Field(b, 92 + k, 1), k & 1);
  }
  EXPECT_EQ(Field(b, 96, 1), 0);
  // The high parts of the four position indices share one mixed-radix number. 593774 >> 16 is 9
  // and 142505 >> 14 is 8, so it is ((9 * 9 + 8) * 10 + 9) * 9 + 8 = 8099, the last of 10 * 9 * 10
  // * 9 values, which fit in 13 bits. The low 16 or 14 bits follow separately.
  EXPECT_EQ(Field(b, 97, 13), 8099);
  EXPECT_EQ(Field(b, 110, 16), 593774 & 0xFFFF);
  EXPECT_EQ(Field(b, 126, 14), 142505 & 0x3FFF);
  EXPECT_EQ(Field(b, 140, 16), 593774 & 0xFFFF);
  EXPECT_EQ(Field(b, 156, 14), 142505 & 0x3FFF);
  EXPECT_EQ(Field(b, 170, 6), 0x2A);
  EXPECT_EQ(Field(b, 176, 5), 0x15);
  EXPECT_EQ(Field(b, 181, 6), 0x3F);
  EXPECT_EQ(Field(b, 187, 5), 0x01);
}

TEST(PackFrame, LowRateFieldLayout) {
  FrameParams fp = ZeroSpeech();
  for (int k = 0; k < 4; k++) {
    fp.sub[k].positions = 0xABC + k;
    fp.sub[k].signs = 0x9 + k;
    fp.sub[k].train = 1;  // not sent at 5.3 kbit/s
  }
  int32_t n;
  std::vector<uint8_t> b = Pack(fp, 1, &n);
  ASSERT_EQ(n, 20);
  EXPECT_EQ(Field(b, 0, 2), 1);
  for (int k = 0; k < 4; k++) {
    // Both gain indices are 0, so any set bit here would be the train flag leaking into the
    // low-rate frame.
    EXPECT_EQ(Field(b, 44 + 12 * k, 12), 0);
    EXPECT_EQ(Field(b, 96 + 12 * k, 12), 0xABC + k);
    EXPECT_EQ(Field(b, 144 + 4 * k, 4), 0x9 + k);
  }
}

// ---- UnpackFrame: the exact inverse of PackFrame ---------------------------

namespace {

// Random parameters within every field's range, as the encoder may write them.
FrameParams RandomFrame(uint32_t *seed, int32_t type, int32_t lowRate) {
  // Steps the caller's seed, so successive frames differ while a run stays repeatable. The shift
  // drops the generator's low bits, which have short periods.
  auto next = [seed](int32_t n) {
    *seed = *seed * 1664525u + 1013904223u;
    return static_cast<int32_t>((*seed >> 8) % static_cast<uint32_t>(n));
  };
  FrameParams fp;
  std::memset(&fp, 0, sizeof fp);
  fp.frameType = type;
  for (int i = 0; i < 3; i++) fp.lspIndex[i] = next(256);
  if (type == kFrameSid) fp.sidGain = next(64);
  if (type != kFrameActive) return fp;
  // Short and long lags alike: the gain table and the train bit follow them.
  for (int h = 0; h < 2; h++) fp.lag[h] = next(2) ? 18 + next(40) : 18 + next(124);
  for (int k = 0; k < 4; k++) {
    SubframeParams &s = fp.sub[k];
    // With a short lag at the high rate the gain index has 85 rows, not 170: 85 * 24 = 2040 stays
    // below 2048 and leaves the field's top bit for train. The 170 rows need 4080 values, so train
    // must be 0 there.
    const bool shortLag = lowRate == 0 && fp.lag[k >> 1] < 58;
    // Even subframes send no lag delta; 1 is the value UnpackFrame must fill in for them.
    s.lagDelta = (k & 1) ? next(4) : 1;
    s.acbGainIndex = next(shortLag ? 85 : 170);
    s.fcbGainIndex = next(24);
    s.train = shortLag ? next(2) : 0;
    s.grid = next(2);
    if (lowRate == 0) {
      const int np = 6 - (k & 1);
      s.positions = next(np == 6 ? 593775 : 142506);
      s.signs = next(1 << np);
    } else {
      int32_t pos = 0;
      // Three bits per pulse, pulse 0 lowest. The bound counts the places 2 * t + grid + 8 * j
      // below 60: 8 for pulses 0 and 1, 7 for pulses 2 and 3, since 2 * 3 + 8 * 7 = 62 would fall
      // outside the subframe.
      for (int t = 3; t >= 0; t--) pos = 8 * pos + next((60 - 2 * t - s.grid + 7) / 8);
      s.positions = pos;
      s.signs = next(16);
    }
  }
  return fp;
}

}  // namespace

TEST(UnpackFrame, InvertsPackFrameOnEveryField) {
  uint32_t seed = 12345;
  const struct {
    int32_t type, lowRate, bytes;
  } kinds[] = {{kFrameActive, 0, 24}, {kFrameActive, 1, 20}, {kFrameSid, 0, 4}, {kFrameUntransmitted, 0, 1}};
  for (const auto &kind : kinds) {
    for (int i = 0; i < 3000; i++) {
      const FrameParams fp = RandomFrame(&seed, kind.type, kind.lowRate);
      uint8_t bytes[24];
      ASSERT_EQ(PackFrame(fp, bytes, kind.lowRate), kind.bytes);
      FrameParams back;
      int32_t lowRate = -1, n = 0;
      ASSERT_EQ(UnpackFrame(bytes, kind.bytes, &back, &lowRate, &n), kUnpackOk) << "type " << kind.type << " #" << i;
      EXPECT_EQ(n, kind.bytes);
      EXPECT_EQ(lowRate, kind.type == kFrameActive ? kind.lowRate : 0);
      FrameParams want = fp;
      // RandomFrame draws LSP indices for this type as well, but the single byte does not carry
      // them, so they must read back as 0.
      if (kind.type == kFrameUntransmitted) std::memset(want.lspIndex, 0, sizeof want.lspIndex);
      // Compares the whole struct, so fields a frame type does not send must also come back with
      // the values RandomFrame gives them.
      ASSERT_EQ(std::memcmp(&back, &want, sizeof want), 0) << "type " << kind.type << " rate " << kind.lowRate << " #" << i;
    }
  }
}

// Every frame the encoder writes, in every mode, reads back to its own bytes.
TEST(UnpackFrame, EncoderFramesRepackToTheirBytes) {
  const std::vector<int16_t> pcm = mervox_test::SpeechWithPauses();
  if (pcm.size() < 48000) GTEST_SKIP() << "codec2-examples not installed";
  for (int mode = 0; mode < 6; mode++) {
    const mervox_test::Encoded e = mervox_test::EncodeWithRecon(pcm, mode);
    size_t off = 0;
    for (size_t f = 0; f < e.frameBytes.size(); f++) {
      FrameParams fp;
      int32_t lowRate = 0, n = 0;
      ASSERT_EQ(UnpackFrame(&e.stream[off], e.frameBytes[f], &fp, &lowRate, &n), kUnpackOk) << "mode " << mode << " frame " << f;
      uint8_t again[24];
      ASSERT_EQ(PackFrame(fp, again, lowRate), e.frameBytes[f]);
      ASSERT_EQ(std::memcmp(again, &e.stream[off], static_cast<size_t>(n)), 0) << "mode " << mode << " frame " << f;
      // The length UnpackFrame reports, not the encoder's, finds the next frame, so a wrong one
      // would throw off the frames after it.
      off += static_cast<size_t>(n);
    }
  }
}
