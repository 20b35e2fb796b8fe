#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "api/simd_path.h"
#include "lpc/analyze_lpc.h"

using namespace mervox;

namespace {

struct DurbinCase {
  const char *what;
  float r[11];
  float a0;  // the only coefficient that may be nonzero in these cases
  float refl2;
  float err;
};

const DurbinCase kDurbinCases[] = {
    {"|r1| == r0 stops at once", {1, 1, 0.5f, 0.25f}, 0, 0, 1},
    {"|r1| > r0 stops at once", {2, -3, 1, 1, 1}, 0, 0, 2},
    {"zero energy never divides", {0}, 0, 0, 0},
    {"stop at second order keeps the first", {1, 0.5f, 1}, 0.5f, 0, 0.75f},
    {"first-order process", {1, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.0078125f,
                             0.00390625f, 0.001953125f, 0.0009765625f},
     0.5f, 0, 0.75f},
};

TEST(SolveDurbin, StopRuleAndLowOrderCases) {
  for (const DurbinCase &c : kDurbinCases) {
    float a[10];
    for (float &v : a) v = 99.0f;
    float refl2 = 99.0f;
    const float err = SolveDurbin(a, c.r, &refl2);
    EXPECT_EQ(a[0], c.a0) << c.what;
    for (int j = 1; j < 10; j++) EXPECT_EQ(a[j], 0.0f) << c.what << " a[" << j << "]";
    EXPECT_EQ(refl2, c.refl2) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
  }
}

// The four windows' recursions run side by side on the faster paths, each
// lane stopping on its own: on every path, in every lane, the values of one
// SolveDurbin call, for the stop cases above and for full-order ones.
TEST(SolveDurbin, FourAtOnceMatchOneByOneOnEveryPath) {
  std::vector<std::array<float, 11>> rs;
  for (const DurbinCase &c : kDurbinCases) {
    std::array<float, 11> r{};
    std::copy(std::begin(c.r), std::end(c.r), r.begin());
    rs.push_back(r);
  }
  uint32_t seed = 3;
  for (int s = 0; s < 3; s++) {  // noise, a resonance, two tones: full order
    float x[180];
    for (int n = 0; n < 180; n++) {
      seed = seed * 1664525u + 1013904223u;
      const float noise = (float)((int32_t)(seed >> 16) % 2001 - 1000);
      x[n] = s == 0 ? noise
             : s == 1 ? (float)(3000.0 * std::sin(0.3 * n) * std::exp(-0.01 * n)) + 0.01f * noise
                      : (float)(2000.0 * std::sin(0.5 * n) + 1500.0 * std::sin(1.7 * n + 1.0));
    }
    std::array<float, 11> r{};
    for (int i = 0; i < 11; i++) {
      double acc = 0.0;
      for (int n = i; n < 180; n++) acc += (double)x[n] * x[n - i];
      r[(size_t)i] = (float)acc;
    }
    rs.push_back(r);
  }
  const SimdPath saved = ActiveSimdPath();
  for (int p = 0; p < kSimdPathCount; p++) {
    if (!ForceSimdPath(static_cast<SimdPath>(p))) continue;
    for (size_t first = 0; first < rs.size(); first++) {  // every case in every lane
      float r[4][11], a[4][10], refl2[4];
      for (int k = 0; k < 4; k++) std::copy(rs[(first + k) % rs.size()].begin(), rs[(first + k) % rs.size()].end(), r[k]);
      SolveDurbin4(a, r, refl2);
      for (int k = 0; k < 4; k++) {
        float want[10], wantRefl2;
        SolveDurbin(want, r[k], &wantRefl2);
        for (int j = 0; j < 10; j++)
          EXPECT_EQ(a[k][j], want[j]) << SimdPathName(static_cast<SimdPath>(p)) << " case " << (first + k) % rs.size() << " a[" << j << "]";
        EXPECT_EQ(refl2[k], wantRefl2) << SimdPathName(static_cast<SimdPath>(p)) << " case " << (first + k) % rs.size();
      }
    }
  }
  ForceSimdPath(saved);
}

TEST(AnalyzeLpc, SilentFrameAgesHistoryAndAddsZeroFlags) {
  float speech[360] = {};
  LpcAnalysisState an;
  float *cng = an.cngAutocorr;
  int16_t &sineDet = an.sineDet;
  for (int i = 0; i < 44; i++) cng[i] = 100.0f * (i / 11) + (i % 11);  // slot s holds 100s + i
  sineDet = 0x7FFF;  // 15 flags set, sineFlag clear
  float lpc[4][10];
  for (auto &set : lpc)
    for (float &v : set) v = 99.0f;

  AnalyzeLpc(lpc, &an, speech);

  for (int k = 0; k < 4; k++)
    for (int j = 0; j < 10; j++) EXPECT_EQ(lpc[k][j], 0.0f) << k << "," << j;
  // Four silent windows of r = (1, 0, ..., 0); the old slots moved up by one.
  EXPECT_EQ(cng[0], 4.0f);
  for (int i = 1; i < 11; i++) EXPECT_EQ(cng[i], 0.0f) << i;
  for (int s = 1; s < 4; s++)
    for (int i = 0; i < 11; i++) EXPECT_EQ(cng[11 * s + i], 100.0f * (s - 1) + i) << s << "," << i;
  // Four zero flags in: 11 of the last 15 set, so no sineFlag.
  EXPECT_EQ((uint16_t)sineDet, 0x7FF0);
}

// A 1 kHz tone of amplitude 1000, as four consecutive 360-sample buffers.
void ToneFrame(float s[360], int frame) {
  for (int n = 0; n < 360; n++)
    s[n] = (float)(1000.0 * std::sin(2.0 * M_PI * 1000.0 * (240.0 * frame + n) / 8000.0));
}

// Like ToneFrame, but loud noise over samples 0..59 spoils window 0 only.
void ToneWithBurst(float s[360], int frame) {
  ToneFrame(s, frame);
  uint32_t seed = 1;
  for (int n = 0; n < 60; n++) {
    seed = seed * 1103515245u + 12345u;
    s[n] = (float)((int32_t)(seed >> 16 & 0x7FFF) - 16384) * 2.0f;
  }
}

TEST(AnalyzeLpc, SineDetectorFiresOnSteadyTone) {
  float lpc[4][10], s[360];
  LpcAnalysisState an = {};
  int16_t &sineDet = an.sineDet;
  int frame = 0;

  for (; frame < 3; frame++) {
    ToneFrame(s, frame);
    AnalyzeLpc(lpc, &an, s);
  }
  EXPECT_EQ((uint16_t)sineDet, 0x0FFF) << "12 tone windows are not enough";

  ToneFrame(s, frame++);
  AnalyzeLpc(lpc, &an, s);
  EXPECT_EQ((uint16_t)sineDet, 0xFFFF) << "15 of 15 tone windows";

  ToneWithBurst(s, frame++);
  AnalyzeLpc(lpc, &an, s);
  EXPECT_EQ(sineDet & 0xF, 0x7) << "the burst must spoil exactly window 0";
  EXPECT_LT(sineDet, 0) << "one non-tone window among 15 keeps the flag";

  ToneFrame(s, frame++);
  AnalyzeLpc(lpc, &an, s);
  EXPECT_LT(sineDet, 0);

  ToneWithBurst(s, frame++);
  AnalyzeLpc(lpc, &an, s);
  EXPECT_GE(sineDet, 0) << "two non-tone windows clear the flag";
  EXPECT_EQ((uint16_t)sineDet, 0x77F7);
}

}  // namespace
