#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "api/encoder_state.h"
#include "silence/vad.h"

using namespace mervox;

namespace {

class Vad : public ::testing::Test {
 protected:
  void SetUp() override { ResetEncoderState(&st); }
  // Fills the analysed 180 samples and the ten before them.
  void Fill(float v) {
    for (int i = 170; i < kSpeechHistLen; i++) st.hist.speechHist[i] = v;
  }
  int32_t Run(float scale = 1.0f, int32_t useVad = 1) {
    return DetectVoice(&st.vad, st.analysis.sineDet, st.hist.speechHist + 180, useVad, scale);
  }
  // Holds the noise level where it is: a tone keeps adaptation off, and a
  // previous energy at the noise level leaves it in place (below 2048).
  void FreezeNoise(float noise) {
    st.analysis.sineDet = -1;
    st.vad.noise = noise;
    st.vad.prevEnergy = noise;
  }
  EncoderState st;
};

const float kLoud = 10000.0f;  // E = 5e7, above every threshold
const float kQuiet = 0.0f;     // E = 0, below every positive threshold

}  // namespace

TEST_F(Vad, DisabledReturnsActiveAndFreezesState) {
  for (float v : {kQuiet, kLoud}) {
    Fill(v);
    EncoderState before;
    std::memcpy(&before, &st, sizeof st);
    EXPECT_EQ(Run(1.0f, 0), 1);
    EXPECT_EQ(std::memcmp(&before, &st, sizeof st), 0);
  }
}

TEST(VadThresholdTest, WorkedValues) {
  struct Case {
    int32_t noise, thr;
  } cases[] = {
      {128, 641},   {255, 1127},    {1024, 3633},   {1536, 5153},     {4096, 11544},
      {16384, 36680}, {65535, 146711}, {65536, 146720}, {131017, 293314},
  };
  for (const Case &c : cases) EXPECT_EQ(VadThreshold(c.noise), c.thr) << c.noise;
}

TEST_F(Vad, PeriodicityDrivesAdaptationCounter) {
  struct Case {
    int32_t lags[4];
    int16_t sineDet;
    int32_t adaptIn, adaptOut;
  } cases[] = {
      {{1, 1, 60, 60}, 0, 3, 2},       // reset lags: eight matches, not periodic
      {{40, 81, 40, 119}, 0, 3, 5},    // k = 1, 2, 1, 3: periodic
      {{40, 81, 40, 100}, 0, 3, 2},    // 100 is 20 away from 80 and 120
      {{40, 83, 40, 117}, 0, 3, 5},    // 3 away from 80 and from 120 still match
      {{40, 84, 40, 117}, 0, 3, 2},    // 4 away does not
      {{40, 81, 40, 100}, -1, 3, 5},   // a tone counts like voicing
      {{40, 81, 40, 119}, 0, 6, 6},    // upper limit
      {{40, 81, 40, 100}, 0, 0, 0},    // lower limit
  };
  for (const Case &c : cases) {
    SetUp();
    std::memcpy(st.vad.lags, c.lags, sizeof c.lags);
    st.analysis.sineDet = c.sineDet;
    st.vad.adapt = c.adaptIn;
    Run();
    EXPECT_EQ(st.vad.adapt, c.adaptOut) << c.lags[0] << "," << c.lags[1] << "," << c.lags[2] << ","
                                       << c.lags[3] << " sine " << c.sineDet;
    EXPECT_EQ(st.vad.lags[0], c.lags[2]);
    EXPECT_EQ(st.vad.lags[1], c.lags[3]);
    EXPECT_EQ(st.vad.lags[2], c.lags[2]);
    EXPECT_EQ(st.vad.lags[3], c.lags[3]);
  }
}

TEST_F(Vad, ResidualEnergyUsesFilterAndHistory) {
  const double k = (double)0.0027777778f;
  // Constant 100 everywhere; with a first-order difference filter only the
  // history decides whether the first residual is zero.
  struct Case {
    float a1, history, energy;
  } cases[] = {
      {0.0f, 100.0f, (float)(180 * 1e4 * k)},
      {1.0f, 100.0f, 0.0f},
      {1.0f, 0.0f, (float)(1e4 * k)},
  };
  for (const Case &c : cases) {
    SetUp();
    Fill(100.0f);
    for (int i = 170; i < 180; i++) st.hist.speechHist[i] = c.history;
    st.vad.filter[0] = c.a1;
    Run();
    EXPECT_EQ(st.vad.prevEnergy, c.energy) << c.a1 << " " << c.history;
  }
}

TEST_F(Vad, NoiseLevelUpdateAndLimits) {
  struct Case {
    float noise, prevEnergy;
    bool adapting;  // the adaptation counter reaches 0 in this frame
    float out;
  } cases[] = {
      {1000.0f, 200.0f, false, 400.0f},          // three quarters toward the last energy
      {1024.0f, 1024.0f, true, 1056.0f},         // slow rise
      {4096.0f, 4096.0f, false, 4094.0f},        // slow decay above 2048
      {1000.0f, 1000.0f, false, 1000.0f},        // no decay below 2048
      {200000.0f, 200000.0f, false, 131017.0f},  // upper limit
      {131000.0f, 131000.0f, true, 131017.0f},   // upper limit after the rise
      {100.0f, 100.0f, false, 128.0f},           // lower limit
      {130.0f, 0.0f, true, 128.0f},              // lower limit after the rise
  };
  for (const Case &c : cases) {
    SetUp();
    st.vad.noise = c.noise;
    st.vad.prevEnergy = c.prevEnergy;
    st.vad.adapt = c.adapting ? 1 : 4;
    st.vad.lags[0] = st.vad.lags[1] = 1;  // not periodic
    Run();
    EXPECT_EQ(st.vad.noise, c.out) << c.noise << " " << c.prevEnergy;
  }
}

TEST_F(Vad, EnergyAtThresholdIsActive) {
  // 2^2 + 176^2 + 1130^2 = 360 * 3633, the threshold of noise 1024.
  const float above = std::nextafter(1.0f, 2.0f);
  const float below = std::nextafter(1.0f, 0.0f);
  struct Case {
    float scale;
    int32_t active;
  } cases[] = {{1.0f, 1}, {below, 1}, {above, 0}};
  for (const Case &c : cases) {
    SetUp();
    FreezeNoise(1024.0f);
    st.vad.hang = 0;
    st.hist.speechHist[200] = 2.0f;
    st.hist.speechHist[250] = -176.0f;
    st.hist.speechHist[300] = 1130.0f;
    EXPECT_EQ(Run(c.scale), c.active) << c.scale;
    ASSERT_EQ(st.vad.prevEnergy, 3633.0f);
    ASSERT_EQ(st.vad.noise, 1024.0f);
  }
}

TEST_F(Vad, AnyScaleBitPattern) {
  // From an idle detector the result is the raw decision itself.
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float denorm = std::numeric_limits<float>::denorm_min();
  const float fmax = std::numeric_limits<float>::max();
  struct Case {
    float scale, level;
    int32_t active;
  } cases[] = {
      {nan, kLoud, 0},    {-nan, kQuiet, 0},  {inf, kLoud, 0},     {-inf, kQuiet, 1},
      {-1.0f, kQuiet, 1}, {0.0f, kQuiet, 1},  {-0.0f, kQuiet, 1},  {denorm, kQuiet, 0},
      {denorm, kLoud, 1}, {fmax, kLoud, 0},   {1e-30f, kLoud, 1},
  };
  for (const Case &c : cases) {
    SetUp();
    st.vad.hang = 0;
    Fill(c.level);
    EXPECT_EQ(Run(c.scale), c.active) << c.scale << " " << c.level;
  }
}

TEST_F(Vad, ZeroScaleMakesSilenceActive) {
  Fill(kQuiet);
  for (int f = 0; f < 20; f++) ASSERT_EQ(Run(0.0f), 1) << f;
  EXPECT_EQ(st.vad.cnt, 3);
  EXPECT_EQ(st.vad.hang, 6);
}

TEST_F(Vad, HangoverTimeline) {
  // L loud (raw active), S silent (raw inactive), from reset.
  struct Case {
    const char *input, *expect;
  } cases[] = {
      // Reset hangover: the first three frames are active whatever they hold.
      {"SSSSS", "11100"},
      // Eight frames after the last raw-active one stay active.
      {"LLLLLSSSSSSSSSSSS", "11111111111110000"},
      // One raw-active frame after silence gives two active frames.
      {"SSSSSSLSSSS", "11100011000"},
      // Two in a row start the full hangover.
      {"SSSSSSLLSSSSSSSSSSS", "1110001111111110000"},
  };
  for (const Case &c : cases) {
    SetUp();
    std::string got;
    for (const char *p = c.input; *p; p++) {
      Fill(*p == 'L' ? kLoud : kQuiet);
      got += Run() ? '1' : '0';
    }
    EXPECT_EQ(got, c.expect) << c.input;
  }
}
