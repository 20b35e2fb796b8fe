#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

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

// Small random predictors: A(z/0.5) stays far from instability.
void RandomLpc(std::mt19937 &rng, float lpc[4][10]) {
  std::uniform_real_distribution<float> d(-0.4f, 0.4f);
  for (int k = 0; k < 4; k++)
    for (int i = 0; i < 10; i++) lpc[k][i] = d(rng);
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
  for (int i = 0; i < 10; i++) wsp[i] = d(rng);  // history must not leak in
  WeightSpeech(wsp.data() + 10, speech.data() + 10, wc);
  for (int n = 0; n < 240; n++) ASSERT_EQ(wsp[10 + n], speech[10 + n]) << n;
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
  for (int n = 0; n < 240; n++) ASSERT_EQ(wsp[10 + n], want[n]) << n;
  EXPECT_FLOAT_EQ(want[60], -0.4f);
  EXPECT_FLOAT_EQ(want[61], -0.2f);
}

// The per-frame buffer shift keeps exactly the histories the filter needs,
// so frame-by-frame weighting equals one pass over the whole signal.
TEST(WeightFilter, FramesMatchOneContinuousStream) {
  const int kFrames = 12;
  std::vector<float> input = LoadSpeech("/usr/share/codec2/raw/hts1a.raw", 240 * kFrames);
  if (input.size() < 240u * kFrames) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-8000.0f, 8000.0f);
    input.resize(240 * kFrames);
    for (float &v : input) v = d(rng);
  }
  std::mt19937 rng(7);
  std::vector<WeightCoefs> coefs(4 * kFrames);
  for (int f = 0; f < kFrames; f++) {
    float lpc[4][10];
    RandomLpc(rng, lpc);
    CalcWeightCoefs(&coefs[4 * f], lpc);
  }

  // Stream: coded frame f is input[240f - 60 .. 240f + 179]; 70 leading zeros.
  std::vector<float> sp(70 + 240 * kFrames, 0.0f), wl(10 + 240 * kFrames, 0.0f);
  std::memcpy(sp.data() + 70, input.data(), sizeof(float) * input.size());
  for (int f = 0; f < kFrames; f++) WeightSpeech(&wl[10 + 240 * f], &sp[10 + 240 * f], &coefs[4 * f]);

  float speechHist[360] = {}, wspHist[385] = {};
  for (int f = 0; f < kFrames; f++) {
    std::memcpy(speechHist + 120, &input[240 * f], sizeof(float) * 240);
    WeightSpeech(wspHist + 145, speechHist + 60, &coefs[4 * f]);
    for (int n = 0; n < 240; n++) ASSERT_EQ(wspHist[145 + n], wl[10 + 240 * f + n]) << f << " " << n;
    std::memmove(speechHist, speechHist + 240, sizeof(float) * 120);
    std::memmove(wspHist, wspHist + 240, sizeof(float) * 145);
  }
}
