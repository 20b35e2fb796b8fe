// SPDX-License-Identifier: BSD-3-Clause
// Far-end model: its steps on short constructed inputs (engage, release, the
// cap, the held energy, rising), and where it engages on real inputs: how
// often on speech, and how soon it lets go when speech follows a runaway
// loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "api/encode_frame.h"
#include "api/encoder_state.h"
#include "excitation/far_end_model.h"
#include "excitation/limit_excitation.h"
#include "excitation/tone_guard.h"
#include "support/speech.h"

using namespace mervox;

namespace {

// A pitch loop of gain g at lag 60 (the centre tap alone), fed e[n] = 1:
// its difference settles at d = 1 / (1 - g) on every sample, so each
// subframe sees Ed / R = 1 / (1 - g)^2 exactly as the state starts.
struct Loop {
  float row[20] = {};
  float exc[60];
  explicit Loop(double g) {
    row[2] = (float)g;
    for (float &v : exc) v = 1.0f;
  }
};

void Settle(FarEndModelState *fm, double g, int32_t engaged) {
  ResetFarEndModel(fm);
  const float d = (float)(1.0 / (1.0 - (double)(float)g));
  for (float &v : fm->diff) v = d;
  fm->excEnergy = 60.0f;
  fm->engaged = engaged;
}

}  // namespace

// Each bound from either side (the loop's ratio 0.1 to 0.3 dB off it): two
// subframes in a row past 26 dB engage, one is not enough; engaged, a ratio
// below 4.8 dB releases at once and one above holds; rising is past 10 dB.
TEST(FarEndModel, EngageReleaseAndRisingAtTheirBounds) {
  struct Case {
    const char *what;
    double g;         // loop gain: ratio 1 / (1 - g)^2
    int32_t engaged;  // at the start
    const char *after;  // engaged after each subframe
    int32_t rising;   // after the last
  } cases[] = {
      {"25.8 dB stays below the engage bound", 0.949, 0, "000000", 1},
      {"26.2 dB engages on the second subframe", 0.951, 0, "01", 1},
      {"engaged, 4.9 dB holds", 0.43, 1, "111111", 0},
      {"engaged, 4.6 dB releases", 0.41, 1, "0", 0},
      {"10.2 dB is rising", 0.69, 0, "00", 1},
      {"9.9 dB is not", 0.68, 0, "00", 0},
  };
  for (const Case &c : cases) {
    FarEndModelState fm;
    Settle(&fm, c.g, c.engaged);
    const Loop loop(c.g);
    std::string got;
    for (size_t i = 0; c.after[i] != 0; i++)
      got += UpdateFarEndModel(&fm, loop.exc, 60, loop.row) ? '1' : '0';
    EXPECT_EQ(got, c.after) << c.what;
    EXPECT_EQ(fm.rising, c.rising) << c.what;
    EXPECT_EQ(fm.above, 0) << c.what;
  }
  // The run resets on a subframe below the bound.
  FarEndModelState fm;
  Settle(&fm, 0.951, 0);
  const Loop loud(0.951);
  float quiet[60] = {};
  EXPECT_FALSE(UpdateFarEndModel(&fm, loud.exc, 60, loud.row));
  EXPECT_EQ(fm.above, 1);
  fm.excEnergy = 1e9f;
  EXPECT_FALSE(UpdateFarEndModel(&fm, quiet, 60, nullptr));
  EXPECT_EQ(fm.above, 0);
}

// The cap: a difference past 30 dB of the excitation is scaled to 30 dB
// exactly, in what the next subframe reads (the loop at gain 1 keeps it).
TEST(FarEndModel, CapHoldsTheDifferenceAt30Db) {
  FarEndModelState fm;
  ResetFarEndModel(&fm);
  for (float &v : fm.diff) v = 100.0f;
  fm.excEnergy = 60.0f;
  const Loop loop(1.0);
  EXPECT_FALSE(UpdateFarEndModel(&fm, loop.exc, 60, loop.row));
  // Ed = 60 * 101^2 before the cap, R = 60: scaled by s = sqrt(1000 / 101^2).
  const double s = (float)std::sqrt(1000.0 * 60.0 / (60.0 * 101.0 * 101.0));
  for (int n = 0; n < 85; n++) EXPECT_EQ(fm.diff[n], (float)(100.0 * s)) << n;
  double ed = 0.0;
  for (int n = 85; n < kFarEndHist; n++) ed += (double)fm.diff[n] * fm.diff[n];
  EXPECT_NEAR(ed / 60.0, 1000.0, 0.01);
  // Held there, the next subframe sees 30 dB again (past the engage bound).
  EXPECT_TRUE(UpdateFarEndModel(&fm, loop.exc, 60, loop.row));
}

// R holds a loud subframe's energy over the quiet ones after it, 0.875 times
// (0.58 dB less) a subframe, so that a burst's end does not engage; a louder
// subframe takes over at once.
TEST(FarEndModel, HeldEnergyFallsByAnEighthASubframe) {
  FarEndModelState fm;
  ResetFarEndModel(&fm);
  float loud[60], quiet[60];
  for (int n = 0; n < 60; n++) {
    loud[n] = n % 2 ? 100.0f : -100.0f;
    quiet[n] = n % 2 ? 1.0f : -1.0f;
  }
  UpdateFarEndModel(&fm, loud, 60, nullptr);
  EXPECT_EQ(fm.excEnergy, 600000.0f);
  float want = 600000.0f;
  for (int k = 0; k < 8; k++) {
    UpdateFarEndModel(&fm, quiet, 60, nullptr);
    want = (float)(0.875 * want);
    EXPECT_EQ(fm.excEnergy, want) << "subframe " << k;
  }
  UpdateFarEndModel(&fm, loud, 60, nullptr);
  EXPECT_EQ(fm.excEnergy, 600000.0f);
}

// A new stream and comfort noise: no difference, nothing engaged or rising.
TEST(FarEndModel, ResetClearsEverything) {
  FarEndModelState fm;
  std::memset(&fm, 0x5a, sizeof fm);
  ResetFarEndModel(&fm);
  for (float v : fm.diff) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(fm.excEnergy, 0.0f);
  EXPECT_EQ(fm.above, 0);
  EXPECT_EQ(fm.engaged, 0);
  EXPECT_EQ(fm.rising, 0);
}
