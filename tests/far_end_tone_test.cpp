// SPDX-License-Identifier: BSD-3-Clause
// Held tones at the far end: single tones across the band, dialling digits,
// call-progress and answer tones, four seconds each. The decoder's pitch loop
// must stay in step with the encoder's: its output agrees with the encoder's
// reconstruction over every second, never clips, keeps the tone's level and
// frequencies, and a decoder that joins the stream late catches up.
// Without the tone guard about a third of these cases drift until the
// decoder saturates (a 2000 Hz tone comes out as 1195 and 1602 Hz, 20 dB too
// loud).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/speech.h"

using namespace mervox_test;

namespace {

constexpr int kRate = 8000;
constexpr int kSeconds = 4;
constexpr int kDelay = 60;  // the coded frame lags the input

struct ToneCase {
  std::string name;
  std::vector<double> hz;  // one or two components
  double dbfs;             // level of each component
  int reversalEvery;       // samples between phase reversals, 0 for none
};

std::vector<ToneCase> Cases() {
  std::vector<ToneCase> c;
  for (double hz : {200.0, 250.0, 400.0, 700.0, 1000.0, 2000.0, 2400.0, 2800.0, 3400.0})
    for (double db : {-10.0, -20.0})
      c.push_back({std::to_string((int)hz) + "Hz" + std::to_string((int)db) + "dBFS", {hz}, db, 0});
  c.push_back({"dtmf1", {697.0, 1209.0}, -13.0, 0});
  c.push_back({"dtmf5", {770.0, 1336.0}, -13.0, 0});
  c.push_back({"dtmf9", {852.0, 1477.0}, -13.0, 0});
  c.push_back({"dtmfD", {941.0, 1633.0}, -13.0, 0});
  c.push_back({"dial", {350.0, 440.0}, -13.0, 0});
  c.push_back({"ringback", {440.0, 480.0}, -16.0, 0});
  c.push_back({"answer2100", {2100.0}, -10.0, 0});
  c.push_back({"answer2100-reversals", {2100.0}, -12.0, 3600});  // every 450 ms
  return c;
}

std::vector<int16_t> Make(const ToneCase &t) {
  const double pi = std::acos(-1.0);
  const double amp = 32768.0 * std::pow(10.0, t.dbfs / 20.0);
  std::vector<int16_t> v(kRate * kSeconds);
  for (int n = 0; n < (int)v.size(); n++) {
    double s = 0.0;
    const double flip = t.reversalEvery && (n / t.reversalEvery) % 2 ? pi : 0.0;
    for (double hz : t.hz) s += amp * std::sin(2.0 * pi * hz * n / kRate + flip);
    v[(size_t)n] = (int16_t)std::lround(s);
  }
  return v;
}

double Energy(const std::vector<int16_t> &x, size_t b, size_t e) {
  double s = 0.0;
  for (size_t i = b; i < e; i++) s += (double)x[i] * x[i];
  return s;
}

// Share of the energy of x[b, e) that lies at the given frequencies, in
// blocks of 400 samples (50 ms: phase reversals fall between blocks, and two
// components at least 40 Hz apart stay apart): per block, the sum over the
// components of the energy of x's projection on a sine and a cosine.
double ShareAt(const std::vector<int16_t> &x, size_t b, size_t e, const std::vector<double> &hz) {
  const double pi = std::acos(-1.0);
  double fit = 0.0;
  for (size_t s = b; s + 400 <= e; s += 400)
    for (double f : hz) {
      double c = 0.0, q = 0.0;
      for (size_t i = s; i < s + 400; i++) {
        c += x[i] * std::cos(2.0 * pi * f * (double)(i - s) / kRate);
        q += x[i] * std::sin(2.0 * pi * f * (double)(i - s) / kRate);
      }
      fit += 2.0 * (c * c + q * q) / 400.0;
    }
  return fit / Energy(x, b, b + (e - b) / 400 * 400);
}

class FarEndTone : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(FarEndTone, HeldTonesReachTheDecoderIntact) {
  const int mode = GetParam();
  for (const ToneCase &tc : Cases()) {
    const std::vector<int16_t> pcm = Make(tc);
    const Encoded e = EncodeWithRecon(pcm, mode);
    ASSERT_EQ(ValidateStream(e, mode), "") << tc.name;
    const std::string tag = "tone_m" + std::to_string(mode) + "_" + tc.name;
    std::vector<int16_t> dec;
    if (!DecodeWithFfmpeg(e.stream, tag, &dec)) GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
    ASSERT_EQ(dec.size(), e.frameBytes.size() * 240) << tc.name;

    double worst = 1e9, worstLevel = 0.0, worstShare = 1.0;
    int clipped = 0;
    for (int16_t v : dec) clipped += v == 32767 || v == -32768;
    for (size_t s = 0; s + kRate <= dec.size(); s += kRate) {
      worst = std::fmin(worst, SnrDb(e.recon, dec, s, s + kRate));
      // Level and frequencies against the input second the decoded one
      // stands for (the last one is 60 samples short).
      const size_t b = s + kDelay, end = std::min(b + kRate, dec.size());
      const double level = 10.0 * std::log10(Energy(dec, b, end) / Energy(pcm, s, end - kDelay));
      if (std::fabs(level) > std::fabs(worstLevel)) worstLevel = level;
      worstShare = std::fmin(worstShare, ShareAt(dec, b, end, tc.hz));
    }
    std::printf("mode %d %-22s agreement %5.1f dB (worst second), level %+4.1f dB, %4.1f%% at the tone\n", mode,
                tc.name.c_str(), worst, worstLevel, 100.0 * worstShare);
    EXPECT_GE(worst, 30.0) << tc.name;
    EXPECT_EQ(clipped, 0) << tc.name;
    EXPECT_LE(std::fabs(worstLevel), 2.0) << tc.name;
    EXPECT_GE(worstShare, 0.9) << tc.name;

    // A decoder that starts at frame 20 agrees from frame 30 on.
    size_t off = 0;
    for (size_t f = 0; f < 20; f++) off += (size_t)e.frameBytes[f];
    const std::vector<uint8_t> tail(e.stream.begin() + (std::ptrdiff_t)off, e.stream.end());
    std::vector<int16_t> late;
    ASSERT_TRUE(DecodeWithFfmpeg(tail, tag + "_join20", &late)) << tc.name;
    std::vector<float> reconTail(e.recon.begin() + 20 * 240, e.recon.end());
    EXPECT_GE(SnrDb(reconTail, late, 10 * 240, late.size()), 30.0) << tc.name << ": late decoder";
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, FarEndTone, ::testing::Values(0, 1, 2, 3, 4, 5));
