// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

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

// The four windows' recursions run side by side on the faster paths, each
// lane stopping on its own: on every path, in every lane, the values of one
// SolveDurbin call, for the stop cases above and for full-order ones.
TEST(SolveDurbin, FourAtOnceMatchOneByOne) {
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
  // On the active path; tests/kernels checks the others against the plain one.
  {
    for (size_t first = 0; first < rs.size(); first++) {  // every case in every lane
      float r[4][11], a[4][10], refl2[4];
      for (size_t k = 0; k < 4; k++) std::copy(rs[(first + k) % rs.size()].begin(), rs[(first + k) % rs.size()].end(), r[k]);
      SolveDurbin4(a, r, refl2);
      for (size_t k = 0; k < 4; k++) {
        float want[10], wantRefl2;
        SolveDurbin(want, r[k], &wantRefl2);
        for (int j = 0; j < 10; j++)
          EXPECT_EQ(a[k][j], want[j]) << "case " << (first + k) % rs.size() << " a[" << j << "]";
        EXPECT_EQ(refl2[k], wantRefl2) << "case " << (first + k) % rs.size();
      }
    }
  }
}

TEST(AnalyzeLpc, SilentFrameAgesHistoryAndAddsZeroFlags) {
  float speech[360] = {};
  LpcAnalysisState an;
  float *cng = an.cngAutocorr;
  int16_t &sineDet = an.sineDet;
  for (int i = 0; i < 44; i++) cng[i] = 100.0f * (float)(i / 11) + (float)(i % 11);  // slot s holds 100s + i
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

// Slot 0 of the autocorrelation history is the sum over the four windows of
// r[0] with the white-noise correction and r[1..10] with the lag window, each
// window Hamming-weighted and centred on its subframe; and each window's
// filter is the recursion on its own r. Written out here from the
// definitions (the lag window's values are the table's, typed in).
TEST(AnalyzeLpc, AutocorrelationAndFiltersOfEachWindow) {
  const double lagFactor[11] = {1.0009765625, 0.999443, 0.997775, 0.995002, 0.991132, 0.986178,
                                0.980157,     0.973088, 0.964995, 0.955905, 0.945847};
  float speech[360];
  uint32_t s = 99;
  for (int n = 0; n < 360; n++) {
    s = s * 1664525u + 1013904223u;
    speech[n] = (float)((int32_t)(s >> 20) - 2048) + 1500.0f * (float)std::sin(0.3 * n);
  }
  LpcAnalysisState an = {};
  const float *cng = an.cngAutocorr;
  float lpc[4][10];
  AnalyzeLpc(lpc, &an, speech);
  double sum[11] = {};
  for (int k = 0; k < 4; k++) {
    double y[180];
    for (int n = 0; n < 180; n++) y[n] = (double)(float)(0.54 - 0.46 * std::cos(2 * M_PI * n / 179)) * speech[60 * k + n];
    float r[11];
    for (int i = 0; i <= 10; i++) {
      double acc = 0.0;
      for (int n = 0; n + i < 180; n++) acc += y[n] * y[n + i];
      r[i] = (float)(acc * lagFactor[i]);
      sum[i] += r[i];
    }
    float a[10], refl2;
    SolveDurbin(a, r, &refl2);
    for (int j = 0; j < 10; j++) EXPECT_NEAR(lpc[k][j], a[j], 2e-4) << "window " << k << " a" << j + 1;
  }
  for (int i = 0; i <= 10; i++) EXPECT_NEAR(cng[i], sum[i], 1e-4 * sum[0]) << "lag " << i;
}

// A second-order process x[n] = 0.5 x[n-1] + 0.25 x[n-2] + e[n]: its
// autocorrelation (r0 = 1, r1 = 2/3, then r[k] = 0.5 r[k-1] + 0.25 r[k-2])
// gives back exactly those two predictor coefficients, the others zero, and
// the error 1 - 0.5 r1 - 0.25 r2.
TEST(SolveDurbin, SecondOrderProcessGivesItsCoefficients) {
  double rd[11] = {1.0, 2.0 / 3.0};
  for (int k = 2; k <= 10; k++) rd[k] = 0.5 * rd[k - 1] + 0.25 * rd[k - 2];
  float r[11];
  for (int k = 0; k <= 10; k++) r[k] = (float)rd[k];
  float a[10], refl2;
  const float err = SolveDurbin(a, r, &refl2);
  EXPECT_NEAR(a[0], 0.5f, 1e-5f);
  EXPECT_NEAR(a[1], 0.25f, 1e-5f);
  for (int j = 2; j < 10; j++) EXPECT_NEAR(a[j], 0.0f, 1e-5f) << j;
  EXPECT_NEAR(refl2, 0.25f, 1e-5f);  // the last reflection of an order-2 process is its a2
  EXPECT_NEAR(err, 1.0 - 0.5 * rd[1] - 0.25 * rd[2], 1e-5);
}
