#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "lpc/analyze_lpc.h"
#include "lpc/solve_durbin.h"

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

TEST(AnalyzeLpc, SilentFrameAgesHistoryAndAddsZeroFlags) {
  float speech[360] = {};
  float cng[44];
  for (int i = 0; i < 44; i++) cng[i] = 100.0f * (float)(i / 11) + (float)(i % 11);  // slot s holds 100s + i
  int16_t sineDet = 0x7FFF;  // 15 flags set, sineFlag clear
  float lpc[4][10];
  for (auto &set : lpc)
    for (float &v : set) v = 99.0f;

  AnalyzeLpc(lpc, cng, speech, &sineDet);

  for (int k = 0; k < 4; k++)
    for (int j = 0; j < 10; j++) EXPECT_EQ(lpc[k][j], 0.0f) << k << "," << j;
  // Four silent windows of r = (1, 0, ..., 0); the old slots moved up by one.
  EXPECT_EQ(cng[0], 4.0f);
  for (int i = 1; i < 11; i++) EXPECT_EQ(cng[i], 0.0f) << i;
  for (int s = 1; s < 4; s++)
    for (int i = 0; i < 11; i++) EXPECT_EQ(cng[11 * s + i], 100.0f * (float)(s - 1) + (float)i) << s << "," << i;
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
  float lpc[4][10], cng[44] = {}, s[360];
  int16_t sineDet = 0;
  int frame = 0;

  for (; frame < 3; frame++) {
    ToneFrame(s, frame);
    AnalyzeLpc(lpc, cng, s, &sineDet);
  }
  EXPECT_EQ((uint16_t)sineDet, 0x0FFF) << "12 tone windows are not enough";

  ToneFrame(s, frame++);
  AnalyzeLpc(lpc, cng, s, &sineDet);
  EXPECT_EQ((uint16_t)sineDet, 0xFFFF) << "15 of 15 tone windows";

  ToneWithBurst(s, frame++);
  AnalyzeLpc(lpc, cng, s, &sineDet);
  EXPECT_EQ(sineDet & 0xF, 0x7) << "the burst must spoil exactly window 0";
  EXPECT_LT(sineDet, 0) << "one non-tone window among 15 keeps the flag";

  ToneFrame(s, frame++);
  AnalyzeLpc(lpc, cng, s, &sineDet);
  EXPECT_LT(sineDet, 0);

  ToneWithBurst(s, frame++);
  AnalyzeLpc(lpc, cng, s, &sineDet);
  EXPECT_GE(sineDet, 0) << "two non-tone windows clear the flag";
  EXPECT_EQ((uint16_t)sineDet, 0x77F7);
}

}  // namespace
