// SPDX-License-Identifier: BSD-3-Clause
// The postfilter switched on and off mid-stream, and the pitch postfilter's
// weight at each rate. (Off, the output is the encoder's reconstruction:
// decoder_exact_test.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "api/decode_frame.h"
#include "decoder/pitch_postfilter.h"
#include "dsp/cpu.h"
#include "dsp/frame.h"
#include "support/speech.h"

namespace {

// Frames within which a decoder switched on joins, sample for sample, one
// that had the postfilter on throughout (mervox.h promises it; measured at
// most 23 on ten codec2 files at both rates, switched on every third frame).
constexpr size_t kJoinFrames = 30;

// The first frame after the switch agrees with the always-on output to at
// least this (signal over difference, on frames louder than -50 dBFS): the
// postfiltered path starts from the current signal, not from the one before
// the switch-off (measured at least 16.9 dB; a stale synthesis memory gives
// 8 dB or less).
constexpr double kFirstFrameAgreementDb = 14.0;

struct Stream {
  mervox_test::Encoded e;
  std::vector<size_t> offs;
};

Stream Encode(const char *name, int mode) {
  Stream s{mervox_test::EncodeWithRecon(mervox_test::LoadCodec2(name), mode), {}};
  size_t off = 0;
  for (int b : s.e.frameBytes) {
    s.offs.push_back(off);
    off += static_cast<size_t>(b);
  }
  return s;
}

// Decodes the whole stream with the postfilter set per frame by on(f).
template <typename On>
std::vector<float> Decode(const Stream &s, On on) {
  static mervox::DecoderState st;
  mervox::ResetDecoderState(&st);
  std::vector<float> out(s.e.frameBytes.size() * 240);
  for (size_t f = 0; f < s.e.frameBytes.size(); f++)
    mervox::DecodeFrame(&st, &s.e.stream[s.offs[f]], s.e.frameBytes[f], on(f) ? 1 : 0, &out[f * 240]);
  return out;
}

class PostfilterSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mervox_test::LoadCodec2("hts1a.raw").empty()) GTEST_SKIP() << "codec2-examples not installed";
  }
  void TearDown() override { mervox::ForceSimdPath(saved_); }
  template <typename Fn>
  void OnEveryPath(Fn fn) {
    for (int32_t p = 0; p < mervox::kSimdPathCount; p++) {
      const mervox::SimdPath path = static_cast<mervox::SimdPath>(p);
      if (mervox::ForceSimdPath(path)) fn(mervox::SimdPathName(path));
    }
  }
  const mervox::SimdPath saved_ = mervox::ActiveSimdPath();
};

}  // namespace

// Off for a stretch, then on: from the switch the output joins the
// always-on output within kJoinFrames, and its first frame is already close.
// (mmt1: a postfilter in single precision never joined after some switches
// there, its state an ulp from the always-on one for good.)
TEST_F(PostfilterSwitch, OnMidStreamJoinsTheAlwaysOnOutputWithoutTransient) {
  OnEveryPath([&](const char *path) {
    for (const char *name : {"hts1a.raw", "kristoff.raw", "mmt1.raw"})
      for (int mode : {1, 0}) {
        const Stream s = Encode(name, mode);
        const size_t frames = s.e.frameBytes.size();
        const std::vector<float> on = Decode(s, [](size_t) { return true; });
        for (size_t sw = 5; sw + kJoinFrames < frames; sw += 4) {
          // On at first, off for six frames, on again from sw.
          const std::vector<float> out = Decode(s, [&](size_t f) { return f < sw - 6 || f >= sw; });
          double es = 0, ed = 0;
          for (size_t n = sw * 240; n < sw * 240 + 240; n++) {
            es += (double)on[n] * on[n];
            ed += (double)(out[n] - on[n]) * (out[n] - on[n]);
          }
          if (es > 240 * 1e4) {
            EXPECT_GE(10 * std::log10(es / ed), kFirstFrameAgreementDb)
                << name << ", mode " << mode << ", on again at frame " << sw << ", " << path;
          }
          const size_t joined = sw + kJoinFrames;
          EXPECT_EQ(std::memcmp(&out[joined * 240], &on[joined * 240], sizeof(float) * (frames - joined) * 240), 0)
              << name << ", mode " << mode << ", on again at frame " << sw << ", " << path;
        }
      }
  });
}

// On, then off from frame sw: from sw on, the encoder's reconstruction.
TEST_F(PostfilterSwitch, OffMidStreamGivesTheReconstructionFromTheNextFrame) {
  OnEveryPath([&](const char *path) {
    for (int mode : {1, 0, 5}) {
      const Stream s = Encode("hts1a.raw", mode);
      const size_t frames = s.e.frameBytes.size();
      for (size_t sw : {size_t{1}, size_t{17}, frames / 2}) {
        const std::vector<float> out = Decode(s, [&](size_t f) { return f < sw; });
        EXPECT_EQ(std::memcmp(&out[sw * 240], &s.e.recon[sw * 240], sizeof(float) * (frames - sw) * 240), 0)
            << "mode " << mode << ", off from frame " << sw << ", " << path;
      }
    }
  });
}

// The postfiltered output, bytes of the floats before rounding, over
// hts1a at both rates with a lost frame every 37: the same on every path
// and host (the ARM64 and Windows builds run this too). The hashes move
// with any change to the postfilter's arithmetic; say why when they do.
TEST_F(PostfilterSwitch, PostfilteredOutputIsTheSameOnEveryPathAndHost) {
  const struct {
    int mode;
    uint64_t hash;
  } expected[] = {{1, 0x8171dba422708e37ull}, {0, 0x0eb8d808320b32daull}};
  OnEveryPath([&](const char *path) {
    for (const auto &c : expected) {
      const Stream s = Encode("hts1a.raw", c.mode);
      static mervox::DecoderState st;
      mervox::ResetDecoderState(&st);
      std::vector<uint8_t> bytes(s.e.frameBytes.size() * 240 * sizeof(float));
      for (size_t f = 0; f < s.e.frameBytes.size(); f++) {
        float out[240];
        mervox::DecodeFrame(&st, f % 37 == 20 ? nullptr : &s.e.stream[s.offs[f]], s.e.frameBytes[f], 1, out);
        std::memcpy(&bytes[f * sizeof out], out, sizeof out);
      }
      const uint64_t h = mervox_test::Fnv1a(bytes);
      EXPECT_EQ(h, c.hash) << "mode " << c.mode << ", " << path << ": now 0x" << std::hex << h;
    }
  });
}

// The pitch postfilter adds the best-matching copy one period back with the
// gain weight * min(1, optimal gain): 0.25 at 6.3 kbit/s, 0.3 at 5.3. The
// fixture's past subframe is half the current one plus an orthogonal part,
// so the optimal gain is above 1 and the added gain is the weight itself;
// the output is fitted as a * e + b * past, and b / a is that gain.
TEST(PitchPostfilter, WeightPerRate) {
  std::vector<float> hist(385, 0.0f);
  float *exc = hist.data() + 145;
  const int k = 3, lag = 60;
  float *e = exc + 60 * k, *past = e - lag;
  uint32_t r = 1;
  auto noise = [&r] {
    r = r * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(r >> 16) - 32768) / 16.0f;
  };
  for (int n = -145; n < 180 - lag; n++) exc[n] = noise();
  for (int n = 0; n < 60; n++) e[n] = noise();
  for (int n = 0; n < 60; n++) past[n] = 0.5f * e[n] + 0.25f * ((n & 1) ? e[n ^ 1] : -e[n ^ 1]);
  for (int lowRate = 0; lowRate < 2; lowRate++) {
    float out[60];
    mervox::PitchPostfilter(out, exc, k, lag, lowRate);
    // Least squares of out on (e, past).
    double ee = 0, pp = 0, ep = 0, oe = 0, op = 0;
    for (int n = 0; n < 60; n++) {
      ee += (double)e[n] * e[n];
      pp += (double)past[n] * past[n];
      ep += (double)e[n] * past[n];
      oe += (double)out[n] * e[n];
      op += (double)out[n] * past[n];
    }
    const double det = ee * pp - ep * ep;
    const double a = (oe * pp - op * ep) / det, b = (op * ee - oe * ep) / det;
    EXPECT_NEAR(b / a, lowRate ? 0.3 : 0.25, 1e-5) << (lowRate ? "5.3" : "6.3") << " kbit/s";
  }
}
