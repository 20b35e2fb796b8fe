// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "api/encode_frame.h"
#include "lpc/high_pass.h"
#include "api/encoder_state.h"
#include "lpc/analyze_lpc.h"
#include "tables/weighting_tables.h"
#include "weighting/weight_filter.h"

using namespace mervox;

namespace {

std::vector<float> LoadSpeech(const char *path, size_t count) {
  std::vector<float> out;
  FILE *f = std::fopen(path, "rb");
  if (!f) return out;
  int16_t s;
  while (out.size() < count && std::fread(&s, sizeof s, 1, f) == 1) out.push_back(s);
  std::fclose(f);
  return out;
}

}  // namespace

TEST(WeightFilter, ZeroLpcPassesSpeechThrough) {
  const float lpc[4][10] = {};
  WeightCoefs wc[4];
  CalcWeightCoefs(wc, lpc);
  std::vector<float> speech(250), wsp(250);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-30000.0f, 30000.0f);
  for (float &v : speech) v = d(rng);
  for (size_t i = 0; i < 10; i++) wsp[i] = d(rng);  // history must not leak in
  WeightSpeech(wsp.data() + 10, speech.data() + 10, wc);
  for (size_t n = 0; n < 240; n++) ASSERT_EQ(wsp[10 + n], speech[10 + n]) << n;
}

// Subframe 1 has a1 = 1, the others all-zero LPC. An impulse at the last
// sample of subframe 0 meets the new filter at once, with no restart:
// y[n] = x[n] - 0.9 x[n-1] + 0.5 y[n-1] gives -0.4, -0.2, -0.1, ... until
// subframe 2 passes its (zero) input through again.
TEST(WeightFilter, CoefficientsSwitchAtSubframeBoundaries) {
  float lpc[4][10] = {};
  lpc[1][0] = 1.0f;
  WeightCoefs wc[4];
  CalcWeightCoefs(wc, lpc);
  EXPECT_EQ(wc[1].zeroCoef[0], weightZeroFactor[0]);
  EXPECT_EQ(wc[1].poleCoef[0], 0.5f);
  std::vector<float> speech(250, 0.0f), wsp(250, 0.0f);
  speech[10 + 59] = 1.0f;
  WeightSpeech(wsp.data() + 10, speech.data() + 10, wc);

  float want[240] = {};
  want[59] = 1.0f;
  for (int n = 60; n < 120; n++)
    want[n] = (float)((n == 60 ? -(double)weightZeroFactor[0] : 0.0) + 0.5 * want[n - 1]);
  for (size_t n = 0; n < 240; n++) ASSERT_EQ(wsp[10 + n], want[n]) << n;
  EXPECT_FLOAT_EQ(want[60], -0.4f);
  EXPECT_FLOAT_EQ(want[61], -0.2f);
}

// Through the frame driver: what it keeps of the weighted speech between
// frames must be exactly the history that the filter needs, so the weighted
// speech of frame after frame equals one pass over the whole high-passed
// stream. The reference takes each frame's coefficients from the analysis of
// the driver's own state and filters the stream in one go.
TEST(WeightFilter, FrameDriverKeepsTheHistoryOfOneContinuousStream) {
  const int kFrames = 12;
  std::vector<float> input = LoadSpeech("/usr/share/codec2/raw/hts1a.raw", 240 * kFrames);
  if (input.size() < 240u * kFrames) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-8000.0f, 8000.0f);
    input.resize(240 * kFrames);
    for (float &v : input) v = d(rng);
  }
  static EncoderState st, probe;
  EncoderSettings set;
  StartEncoder(&st, &set, 1);

  // Stream: the coded frame f is hp[240f - 60 .. 240f + 179]; 70 leading zeros
  // stand for the reset history.
  std::vector<float> hp(70 + 240 * kFrames, 0.0f), wl(10 + 240 * kFrames, 0.0f);
  for (size_t f = 0; f < kFrames; f++) {
    int16_t pcm[240];
    for (size_t n = 0; n < 240; n++) pcm[n] = (int16_t)input[240 * f + n];
    // The frame's high-passed input and its weighting filters, as the driver will see them.
    probe = st;
    for (size_t n = 0; n < 240; n++) probe.hist.speechHist[120 + n] = pcm[n];
    ApplyHighPass(probe.hist.speechHist, &probe.mem.hpfPrevIn);
    float lpc[4][10];
    AnalyzeLpc(lpc, &probe.analysis, probe.hist.speechHist);
    WeightCoefs wc[4];
    CalcWeightCoefs(wc, lpc);
    std::memcpy(&hp[70 + 240 * f], probe.hist.speechHist + 120, sizeof(float) * 240);
    WeightSpeech(&wl[10 + 240 * f], &hp[10 + 240 * f], wc);

    uint8_t out[24];
    EncodeFrame(&st, set, pcm, out, nullptr);
    // Kept: the last 145 weighted samples of the frame, the last 120 speech samples.
    for (size_t n = 0; n < 145; n++) ASSERT_EQ(st.hist.wspHist[n], wl[10 + 240 * f + 95 + n]) << f << " " << n;
    for (size_t n = 0; n < 120; n++) ASSERT_EQ(st.hist.speechHist[n], hp[70 + 240 * f + 120 + n]) << f << " " << n;
  }
}
