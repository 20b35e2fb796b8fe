// SPDX-License-Identifier: BSD-3-Clause
// The decoder's handle API as a host sees it, through the shared library:
// argument checks, the frame sizes, the preview given back, caller-owned
// memory copied mid-stream, frames that cannot be decoded (one per invalid
// field), lost frames and pauses without a descriptor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mervox.h"
#include "support/caller_block.h"
#include "support/speech.h"

using namespace mervox_test;

namespace {

// Caller-owned memory for one decoder.
struct DecBlock : CallerBlock {
  explicit DecBlock(size_t misalign = 0)
      : CallerBlock(mervox_decoder_get_size(), MERVOX_DECODER_ALIGN, misalign) {}
  mervox_decoder *dec() { return static_cast<mervox_decoder *>(mem); }
};

struct Coded {
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int16_t> preview;  // 240 per frame
};

Coded Encode(const std::vector<int16_t> &pcm, int mode) {
  Coded c;
  mervox_encoder *enc = mervox_encoder_create(mode, nullptr);
  for (size_t f = 0; (f + 1) * 240 <= pcm.size(); f++) {
    uint8_t buf[24];
    int16_t prev[240];
    const int n = mervox_encode_preview(enc, &pcm[f * 240], buf, prev);
    c.frames.emplace_back(buf, buf + n);
    c.preview.insert(c.preview.end(), prev, prev + 240);
  }
  mervox_encoder_destroy(enc);
  return c;
}

double Energy(const int16_t *x, size_t n) {
  double e = 0;
  for (size_t i = 0; i < n; i++) e += (double)x[i] * x[i];
  return e / (double)n;
}

// Writes value into bits [first, first + width) of a frame, LSB first.
void SetField(std::vector<uint8_t> *f, int first, int width, int32_t value) {
  for (int i = 0; i < width; i++) {
    const int b = first + i;
    (*f)[static_cast<size_t>(b >> 3)] = static_cast<uint8_t>(((*f)[static_cast<size_t>(b >> 3)] & ~(1 << (b & 7))) | (((value >> i) & 1) << (b & 7)));
  }
}

}  // namespace

TEST(DecoderApi, RejectedCallsReturnBadArgAndWriteNothing) {
  EXPECT_EQ(mervox_decoder_init(nullptr), MERVOX_BAD_ARG);
  DecBlock misaligned(4);
  std::memset(misaligned.mem, 0x5A, 64);
  EXPECT_EQ(mervox_decoder_init(misaligned.mem), MERVOX_BAD_ARG);
  EXPECT_EQ(static_cast<unsigned char *>(misaligned.mem)[0], 0x5A);

  DecBlock b;
  ASSERT_EQ(mervox_decoder_init(b.mem), MERVOX_OK);
  const uint8_t untransmitted = 0xFF;
  int16_t pcm[240];
  for (int16_t &x : pcm) x = 77;
  EXPECT_EQ(mervox_decode(nullptr, &untransmitted, 1, pcm), MERVOX_BAD_ARG);
  EXPECT_EQ(mervox_decode(b.dec(), &untransmitted, 1, nullptr), MERVOX_BAD_ARG);
  EXPECT_EQ(pcm[0], 77);
  EXPECT_EQ(mervox_decoder_reset(nullptr), MERVOX_BAD_ARG);
  EXPECT_EQ(mervox_decoder_set_postfilter(nullptr, 0), MERVOX_BAD_ARG);
  int on = 5;
  EXPECT_EQ(mervox_decoder_get_postfilter(nullptr, &on), MERVOX_BAD_ARG);
  EXPECT_EQ(mervox_decoder_get_postfilter(b.dec(), nullptr), MERVOX_BAD_ARG);
  EXPECT_EQ(on, 5);
  mervox_decoder_destroy(nullptr);

  int err = 123;
  mervox_decoder *d = mervox_decoder_create(&err);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(err, MERVOX_OK);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d) % MERVOX_DECODER_ALIGN, 0u);
  mervox_decoder_destroy(d);
  d = mervox_decoder_create(nullptr);
  ASSERT_NE(d, nullptr);
  mervox_decoder_destroy(d);
}

TEST(DecoderApi, PostfilterOnByDefaultKeptByReset) {
  mervox_decoder *d = mervox_decoder_create(nullptr);
  int on = -1;
  ASSERT_EQ(mervox_decoder_get_postfilter(d, &on), MERVOX_OK);
  EXPECT_EQ(on, 1);
  ASSERT_EQ(mervox_decoder_set_postfilter(d, 0), MERVOX_OK);
  ASSERT_EQ(mervox_decoder_reset(d), MERVOX_OK);
  ASSERT_EQ(mervox_decoder_get_postfilter(d, &on), MERVOX_OK);
  EXPECT_EQ(on, 0);
  ASSERT_EQ(mervox_decoder_set_postfilter(d, 7), MERVOX_OK);
  ASSERT_EQ(mervox_decoder_get_postfilter(d, &on), MERVOX_OK);
  EXPECT_EQ(on, 1);
  mervox_decoder_destroy(d);
}

TEST(DecoderApi, FrameBytesFromTheTypeCode) {
  for (int b = 0; b < 256; b++) {
    static const int kBytes[4] = {24, 20, 4, 1};
    EXPECT_EQ(mervox_frame_bytes(static_cast<uint8_t>(b)), kBytes[b & 3]) << b;
  }
}

// The exported contract: postfilter off, the stream decodes to the preview;
// a longer len reads only the frame; a byte copy of the instance mid-stream
// continues it; reset starts the stream again.
TEST(DecoderApi, PreviewGivenBackCopiedInstanceContinuesResetRestarts) {
  const std::vector<int16_t> pcm = SpeechWithPauses();
  if (pcm.size() < 48000) GTEST_SKIP() << "codec2-examples not installed";
  for (int mode : {1, 4}) {
    const Coded c = Encode(pcm, mode);
    DecBlock a, copy;
    ASSERT_EQ(mervox_decoder_init(a.mem), MERVOX_OK);
    mervox_decoder_set_postfilter(a.dec(), 0);
    const size_t half = c.frames.size() / 2;
    std::vector<int16_t> outA, outCopy;
    for (int pass = 0; pass < 2; pass++) {
      outA.clear();
      outCopy.clear();
      for (size_t f = 0; f < c.frames.size(); f++) {
        if (f == half) std::memcpy(copy.mem, a.mem, static_cast<size_t>(mervox_decoder_get_size()));
        std::vector<uint8_t> buf = c.frames[f];
        buf.resize(24 + 7, 0x33);  // room past the frame
        int16_t out[240];
        ASSERT_EQ(mervox_decode(a.dec(), buf.data(), static_cast<int>(buf.size()), out),
                  static_cast<int>(c.frames[f].size()));
        outA.insert(outA.end(), out, out + 240);
        if (f >= half) {
          ASSERT_EQ(mervox_decode(copy.dec(), buf.data(), static_cast<int>(buf.size()), out),
                    static_cast<int>(c.frames[f].size()));
          outCopy.insert(outCopy.end(), out, out + 240);
        }
      }
      EXPECT_TRUE(outA == c.preview) << "mode " << mode << ", pass " << pass;
      EXPECT_TRUE(std::vector<int16_t>(outA.begin() + static_cast<long>(half * 240), outA.end()) == outCopy)
          << "mode " << mode;
      ASSERT_EQ(mervox_decoder_reset(a.dec()), MERVOX_OK);
    }
  }
}

// One case per field that can hold a value the decoder cannot use: its last
// valid value decodes, the next one is a bad frame, concealed exactly as a
// lost frame is.
TEST(DecoderApi, BadFramesOnePerInvalidField) {
  const std::vector<int16_t> pcm = LoadCodec2("hts1a.raw");
  if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
  const Coded hi = Encode(pcm, 1), lo = Encode(pcm, 0);
  struct Edit {
    int first, width;
    int32_t value;
  };
  struct Case {
    const char *name;
    int lowRate;
    std::vector<Edit> setup;  // makes the rest of the frame valid around the field
    Edit field;               // the field at its last valid value
    int32_t invalid;
  };
  const Edit lags70[] = {{26, 7, 52}, {35, 7, 52}};  // both pair lags 70: the 170-row table
  const Edit lags38[] = {{26, 7, 20}, {35, 7, 20}};  // both 38: the 85-row table at 6.3
  const Case cases[] = {
      {"6.3 first lag code", 0, {}, {26, 7, 123}, 124},
      {"6.3 second lag code", 0, {}, {35, 7, 123}, 127},
      {"6.3 gain, 170 rows", 0, {lags70[0], lags70[1]}, {44, 12, 169 * 24 + 23}, 170 * 24},
      {"6.3 gain of subframe 3, 170 rows", 0, {lags70[0], lags70[1]}, {80, 12, 169 * 24}, 4095},
      {"6.3 gain, 85 rows", 0, {lags38[0], lags38[1], {56, 12, 0}}, {44, 12, 84 * 24 + 23}, 85 * 24},
      {"6.3 gain, 85 rows, train bit set", 0, {lags38[0], lags38[1], {44, 12, 0}}, {56, 12, 2048 + 84 * 24}, 2048 + 85 * 24},
      {"6.3 combined position field", 0, {{110, 16, 0}, {126, 14, 0}, {140, 16, 0}, {156, 14, 0}}, {97, 13, 8099}, 8100},
      {"6.3 position code, 6 pulses", 0, {{97, 13, 9 * 810}}, {110, 16, 593775 - 9 * 65536 - 1}, 593775 - 9 * 65536},
      {"6.3 position code, 5 pulses", 0, {{97, 13, 8 * 90}}, {126, 14, 142506 - 8 * 16384 - 1}, 142506 - 8 * 16384},
      {"5.3 first lag code", 1, {}, {26, 7, 123}, 125},
      {"5.3 gain", 1, {}, {68, 12, 169 * 24 + 23}, 170 * 24},
      // Track 2 at index 7, grid 0: sample 60.
      {"5.3 track position", 1, {{92, 1, 0}}, {96, 12, 6 << 6}, 7 << 6},
  };
  for (const Case &c : cases) {
    const Coded &src = c.lowRate ? lo : hi;
    std::vector<uint8_t> frame = src.frames[40];
    for (const Edit &e : c.setup) SetField(&frame, e.first, e.width, e.value);
    SetField(&frame, c.field.first, c.field.width, c.field.value);
    mervox_decoder *d = mervox_decoder_create(nullptr);
    int16_t out[240], lost[240];
    for (size_t f = 0; f < 40; f++)
      mervox_decode(d, src.frames[f].data(), static_cast<int>(src.frames[f].size()), out);
    DecBlock ref, valid;
    std::memcpy(ref.mem, d, static_cast<size_t>(mervox_decoder_get_size()));
    std::memcpy(valid.mem, d, static_cast<size_t>(mervox_decoder_get_size()));
    EXPECT_EQ(mervox_decode(valid.dec(), frame.data(), static_cast<int>(frame.size()), out),
              static_cast<int>(frame.size()))
        << c.name << ": the last valid value";
    SetField(&frame, c.field.first, c.field.width, c.invalid);
    EXPECT_EQ(mervox_decode(d, frame.data(), static_cast<int>(frame.size()), out), MERVOX_BAD_FRAME) << c.name;
    EXPECT_EQ(mervox_decode(ref.dec(), nullptr, 99, lost), 0) << c.name;
    EXPECT_EQ(std::memcmp(out, lost, sizeof out), 0) << c.name << ": not concealed as lost";
    mervox_decoder_destroy(d);
  }
}

// A frame shorter than its type needs is bad whatever the type; len <= 0 too.
TEST(DecoderApi, ShortFramesAreBadAndWriteTheSamples) {
  const uint8_t frame[24] = {0x00, 0x11, 0x22};
  const struct {
    uint8_t type;
    int len;
  } cases[] = {{0x00, 23}, {0x00, 1}, {0x01, 19}, {0x02, 3}, {0x00, 0}, {0x03, 0}, {0x03, -5}};
  for (const auto &c : cases) {
    uint8_t f[24];
    std::memcpy(f, frame, sizeof f);
    f[0] = c.type;
    mervox_decoder *d = mervox_decoder_create(nullptr);
    int16_t out[240];
    for (int16_t &x : out) x = 1234;
    EXPECT_EQ(mervox_decode(d, f, c.len, out), MERVOX_BAD_FRAME) << "type " << int(c.type) << " len " << c.len;
    EXPECT_EQ(out[0], 0) << "a fresh decoder conceals with silence";
    mervox_decoder_destroy(d);
  }
}

// Losses after speech fade to silence within a few frames and speech rejoins;
// a pause whose SID never arrived makes no burst: silence before the first
// SID of the stream, the last SID's noise level after one.
TEST(DecoderApi, LossesFadeAndPausesWithoutDescriptorMakeNoBurst) {
  const std::vector<int16_t> pcm = SpeechWithPauses();
  if (pcm.size() < 48000) GTEST_SKIP() << "codec2-examples not installed";
  const Coded c = Encode(pcm, 5);
  mervox_decoder *d = mervox_decoder_create(nullptr);
  int16_t out[240];

  // A stream that starts in a pause: untransmitted frames decode to silence.
  for (int f = 0; f < 5; f++) {
    const uint8_t ff = 0xFF;
    ASSERT_EQ(mervox_decode(d, &ff, 1, out), 1);
    EXPECT_EQ(Energy(out, 240), 0.0) << "frame " << f;
  }

  // Speech, then lost frames: the first continues at about the speech's
  // level, the sixth has faded by more than 20 dB, the eighth is silent.
  mervox_decoder_reset(d);
  for (size_t f = 0; f < 30; f++) mervox_decode(d, c.frames[f].data(), 24, out);
  const double speech = Energy(out, 240);
  std::vector<double> lostEnergy;
  for (int f = 0; f < 8; f++) {
    EXPECT_EQ(mervox_decode(d, nullptr, 0, out), 0);
    lostEnergy.push_back(Energy(out, 240));
  }
  EXPECT_GT(speech, 1e4);
  EXPECT_GT(lostEnergy[0], speech * 0.1);
  EXPECT_LT(lostEnergy[5], lostEnergy[0] * 0.01);
  EXPECT_EQ(lostEnergy[7], 0.0);

  // Every SID but the first dropped: each later pause opens on untransmitted
  // frames and continues the first pause's (silent) level: no burst of the
  // speech before it, nor of noise.
  mervox_decoder_reset(d);
  bool firstSidSeen = false;
  double loudest = 0;
  std::vector<double> pauseEnergy;
  for (size_t f = 0; f < c.frames.size(); f++) {
    const std::vector<uint8_t> &fr = c.frames[f];
    if (fr.size() == 4 && firstSidSeen) {
      const uint8_t ff = 0xFF;
      mervox_decode(d, &ff, 1, out);
    } else {
      if (fr.size() == 4) firstSidSeen = true;
      mervox_decode(d, fr.data(), static_cast<int>(fr.size()), out);
    }
    if (fr.size() <= 4 && firstSidSeen) loudest = std::fmax(loudest, Energy(out, 240));
  }
  ASSERT_TRUE(firstSidSeen);
  // The first pause is digital silence; the loudest pause of the input is
  // noise at -40 dBFS (about 1e5 in mean square). Speech frames reach 1e7.
  EXPECT_LT(loudest, 1e6);
  mervox_decoder_destroy(d);
}
