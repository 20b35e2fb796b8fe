#include <gtest/gtest.h>

#include <cmath>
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

// The choice between octaves: a shorter octave's lag wins only if its
// normalised score is above 0.9375 times the longer one's. Two phase-0
// impulses a and a2 in the half frame; the short lag sees only a (one
// delayed sample, normalised score a^2), the long lag sees both (delayed
// copies of both, score a^2 + a2^2), so the scores' ratio is
// a^2 / (a^2 + a2^2). The positions keep every other correlation smaller
// and the two lags' delayed samples on different phases.
TEST(OpenLoopPitch, ShorterOctaveWinsAboveFifteenSixteenthsOfTheLonger) {
  struct Layout {
    const char *name;
    int n0, n1;        // the two impulses (phase 0)
    int shortLag, longLag;
  };
  const Layout layouts[] = {
      {"octave 1 against 2", 24, 117, 41, 100},
      {"octave 0 against 1", 24, 60, 20, 49},
  };
  const double a = 1000.0;
  for (const Layout &l : layouts) {
    for (double ratio : {0.95, 0.94, 0.935, 0.92}) {
      SCOPED_TRACE(testing::Message() << l.name << ", ratio " << ratio);
      const double a2 = a * std::sqrt(1.0 / ratio - 1.0);
      HalfFrame f;
      f.at(l.n0) = (float)a;
      f.at(l.n1) = (float)a2;
      f.at(l.n0 - l.shortLag) = (float)a;
      f.at(l.n0 - l.longLag) = (float)a;
      f.at(l.n1 - l.longLag) = (float)a2;
      EXPECT_EQ(FindOpenLoopPitch(f.w), ratio > 0.9375 ? l.shortLag : l.longLag);
    }
  }
}
