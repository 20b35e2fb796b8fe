#include <gtest/gtest.h>

#include <vector>

#include "weighting/open_loop_pitch.h"

using namespace mervox;

namespace {

// 143 history samples and a half frame of 120; w points at the half frame.
struct HalfFrame {
  std::vector<float> buf = std::vector<float>(263, 0.0f);
  float *w = buf.data() + 143;
  float &at(int n) { return w[n]; }
};

}  // namespace

TEST(OpenLoopPitch, ImpulseTrains) {
  for (int period : {20, 50, 75}) {
    HalfFrame f;
    for (int n = -143; n < 120; n++)
      if ((n + 143) % period == 0) f.at(n) = 1000.0f;
    EXPECT_EQ(FindOpenLoopPitch(f.w), period) << "period " << period;
  }
}

TEST(OpenLoopPitch, ConstantSignalPrefersShortestLag) {
  HalfFrame f;
  for (float &v : f.buf) v = 1.0f;
  EXPECT_EQ(FindOpenLoopPitch(f.w), 18);
}

TEST(OpenLoopPitch, SilentHalfFrameGives108WhateverTheHistory) {
  HalfFrame f;
  EXPECT_EQ(FindOpenLoopPitch(f.w), 108);
  for (int n = -143; n < 0; n++) f.at(n) = (float)(n % 7) * 500.0f;
  f.at(5) = 0.5f;  // energy 0.75: below the silence threshold
  f.at(6) = 0.5f;
  f.at(7) = 0.5f;
  EXPECT_EQ(FindOpenLoopPitch(f.w), 108);
}

TEST(OpenLoopPitch, Lag143IsReportedAs142) {
  // One pair of impulses 143 apart: only lag 143 correlates.
  HalfFrame f;
  f.at(0) = 1000.0f;
  f.at(-143) = 1000.0f;
  EXPECT_EQ(FindOpenLoopPitch(f.w), 142);
}

// Three interleaved impulse trains, one per phase (periods are multiples of 3
// and of 9 with offsets that never line up across trains), two impulses of
// each in the half frame: each phase alone finds its own period, so the lag
// shows which phase was used.
TEST(OpenLoopPitch, PhaseChoiceAndTies) {
  const int period[3] = {45, 54, 63};
  const int offset[3] = {30, 13, 2};  // phase = offset mod 3
  struct Case {
    float amp[3];
    int expectedPhase;
  } cases[] = {
      {{1000, 1000, 1000}, 2},  // all equal: highest phase
      {{1000, 1000, 999}, 1},   // E0 = E1 > E2
      {{1000, 999, 1000}, 2},   // E0 = E2 > E1
      {{999, 1000, 1000}, 2},   // E1 = E2 > E0
      {{1000, 999, 999}, 0},
      {{999, 1000, 999}, 1},
      {{999, 999, 1000}, 2},
  };
  for (const Case &c : cases) {
    HalfFrame f;
    for (int t = 0; t < 3; t++)
      for (int n = offset[t]; n >= -143; n -= period[t]) {
        f.at(n) = c.amp[t];
        if (n + period[t] < 120) f.at(n + period[t]) = c.amp[t];
      }
    EXPECT_EQ(FindOpenLoopPitch(f.w), period[c.expectedPhase])
        << c.amp[0] << " " << c.amp[1] << " " << c.amp[2];
  }
}
