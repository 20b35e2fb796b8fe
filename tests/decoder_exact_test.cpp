// SPDX-License-Identifier: BSD-3-Clause
// The decoder's exact contract: with the postfilter off, decoding what the
// encoder wrote gives the encoder's own reconstruction, bit for bit (the
// float synthesis, before rounding), in every mode, across mode changes and
// across speech, SID and untransmitted frames, on every arithmetic path. It
// pins every decoder stage to the encoder's mirror of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/decode_frame.h"
#include "api/encode_frame.h"
#include "api/encoder.h"
#include "api/encoder_state.h"
#include "dsp/cpu.h"
#include "support/speech.h"

namespace {

struct Stream {
  std::vector<uint8_t> bytes;
  std::vector<int> frameBytes;
  std::vector<float> recon;  // 240 per frame
};

// Encodes pcm from a fresh state; modes[f % modes.size()] is set for frame f
// (a single entry: one mode throughout).
Stream Encode(const std::vector<int16_t> &pcm, const std::vector<int> &modes, int framesPerMode) {
  static mervox::EncoderState st;  // large: off the stack
  mervox::EncoderSettings set;
  mervox::StartEncoder(&st, &set, static_cast<int16_t>(modes[0]));
  Stream s;
  const size_t frames = pcm.size() / 240;
  s.recon.resize(frames * 240);
  for (size_t f = 0; f < frames; f++) {
    mervox::ApplyMode(&set, static_cast<int16_t>(modes[(f / static_cast<size_t>(framesPerMode)) % modes.size()]));
    uint8_t buf[24];
    const int32_t n = mervox::EncodeFrame(&st, set, &pcm[f * 240], buf, &s.recon[f * 240]);
    s.bytes.insert(s.bytes.end(), buf, buf + n);
    s.frameBytes.push_back(n);
  }
  return s;
}

// Decodes s and returns the index of the first frame whose synthesis differs
// from the reconstruction (or whose byte count is wrong), -1 if none.
long FirstMismatch(const Stream &s) {
  static mervox::DecoderState st;
  mervox::ResetDecoderState(&st);
  size_t off = 0;
  for (size_t f = 0; f < s.frameBytes.size(); f++) {
    float out[240];
    const int32_t r = mervox::DecodeFrame(&st, &s.bytes[off], static_cast<int32_t>(s.bytes.size() - off), 0, out);
    if (r != s.frameBytes[f] || std::memcmp(out, &s.recon[f * 240], sizeof out) != 0) return static_cast<long>(f);
    off += static_cast<size_t>(s.frameBytes[f]);
  }
  return -1;
}

struct Input {
  std::string name;
  std::vector<int16_t> pcm;
};

std::vector<Input> Corpus() {
  std::vector<Input> in;
  for (const char *n : {"hts1a.raw", "hts2a.raw", "morig.raw", "forig.raw", "kristoff.raw"}) {
    std::vector<int16_t> v = mervox_test::LoadCodec2(n);
    if (!v.empty()) in.push_back({n, v});
  }
  if (!in.empty()) in.push_back({"speech with pauses", mervox_test::SpeechWithPauses()});
  // The reference vectors: subnormal memories, long pauses, SID spectra.
  for (const char *n : {"click_then_silence", "long_pause_then_loud", "noise_burst_noise"}) {
    std::ifstream f(std::string(MERVOX_SOURCE_DIR) + "/tests/vectors/" + n + ".raw", std::ios::binary);
    std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Input v{n, std::vector<int16_t>(b.size() / 2)};
    for (size_t i = 0; i < v.pcm.size(); i++)
      v.pcm[i] = static_cast<int16_t>(static_cast<uint8_t>(b[2 * i]) | (static_cast<uint8_t>(b[2 * i + 1]) << 8));
    if (!v.pcm.empty()) in.push_back(v);
  }
  return in;
}

class DecoderExact : public ::testing::Test {
 protected:
  void SetUp() override {
    corpus_ = Corpus();
    if (corpus_.size() < 4) GTEST_SKIP() << "codec2-examples not installed";
  }
  void TearDown() override { mervox::ForceSimdPath(saved_); }

  // Runs fn on every path this machine has.
  template <typename Fn>
  void OnEveryPath(Fn fn) {
    for (int32_t p = 0; p < mervox::kSimdPathCount; p++) {
      const mervox::SimdPath path = static_cast<mervox::SimdPath>(p);
      if (!mervox::ForceSimdPath(path)) continue;
      fn(mervox::SimdPathName(path));
    }
  }

  std::vector<Input> corpus_;
  const mervox::SimdPath saved_ = mervox::ActiveSimdPath();
};

TEST_F(DecoderExact, EveryModeGivesTheEncodersReconstruction) {
  OnEveryPath([&](const char *path) {
    for (const Input &in : corpus_)
      for (int mode = 0; mode < 6; mode++)
        EXPECT_EQ(FirstMismatch(Encode(in.pcm, {mode}, 1)), -1) << in.name << ", mode " << mode << ", " << path;
  });
}

// Rate, search and silence compression change at frame boundaries the
// decoder only learns from the type codes; the periods put every kind of
// frame after every other.
TEST_F(DecoderExact, ModeChangesMidStream) {
  const std::vector<int16_t> pcm = mervox_test::SpeechWithPauses();
  OnEveryPath([&](const char *path) {
    for (int period : {1, 3, 7, 40})
      EXPECT_EQ(FirstMismatch(Encode(pcm, {4, 0, 5, 1, 2, 4, 3, 5}, period)), -1)
          << "mode changed every " << period << " frames, " << path;
  });
}

// The 16-bit samples both the preview and the decoder give: the float
// rounded to the nearest integer, ties to even, then clipped; NaN is 0.
// Each value once alone and once in a frame, at every position of it.
TEST(OutputSamples, RoundToNearestEvenThenClip) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float v;
    int16_t want;
  } cases[] = {
      {0.0f, 0},         {-0.0f, 0},           {0.5f, 0},           {1.5f, 2},           {2.5f, 2},
      {-0.5f, 0},        {-1.5f, -2},          {-2.5f, -2},         {0.49999997f, 0},    {-0.50000006f, -1},
      {1234.5f, 1234},   {-1235.5f, -1236},    {32766.5f, 32766},   {32767.49f, 32767},  {32767.5f, 32767},
      {40000.0f, 32767}, {-32767.5f, -32768},  {-32768.5f, -32768}, {-32769.0f, -32768}, {3e38f, 32767},
      {-3e38f, -32768},  {inf, 32767},         {-inf, -32768},      {std::nanf(""), 0},  {1e-40f, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(mervox::PreviewSample(c.v), c.want) << c.v;
  for (size_t at = 0; at < 240; at += 7)
    for (const auto &c : cases) {
      float frame[240];
      for (int i = 0; i < 240; i++) frame[i] = static_cast<float>(i) + 0.25f;
      frame[at] = c.v;
      int16_t pcm[240];
      mervox::PreviewFrame(frame, pcm);
      ASSERT_EQ(pcm[at], c.want) << c.v << " at " << at;
      ASSERT_EQ(pcm[(at + 1) % 240], static_cast<int16_t>((at + 1) % 240)) << c.v << " at " << at;
    }
}

}  // namespace
