// Position/sign codes of the pulse sets and the pitch repetition comb.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "excitation/fixed_cb.h"
#include "excitation/pulse_coding.h"
#include "tables/excitation_tables.h"

using namespace mervox;

namespace {

struct Pulse {
  // Only 1 or -1: it multiplies the gain to give the pulse amplitude.
  int pos;  // grid position 0..29
  int sign;
};

struct CodeCase {
  const char *name;
  int32_t lowRate;
  int grid;
  std::vector<Pulse> pulses;
  // At the high rate this is the lexicographic rank of the sorted position set: {0,1,2,3,4,29}
  // gives 29 - 5 = 24, and the last of the C(30,6) sets gives 593774. At the low rate it packs a
  // 3-bit index per track, track 0 lowest: 0 + 1*8 + 2*64 + 3*512 = 1672.
  int32_t positions;
  // The polarity depends on the rate. A set bit means a negative pulse at the high rate, with the
  // lowest position in the top bit, but a positive pulse in track t (bit t) at the low rate.
  int32_t signs;
};

}  // namespace

TEST(CodePulses, KnownCodes) {
  const CodeCase cases[] = {
      {"six first slots, odd grid", 0, 1, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}, 0, 0},
      {"five last slots, negative", 0, 0, {{25, -1}, {26, -1}, {27, -1}, {28, -1}, {29, -1}},
       142505, 31},
      {"six last slots", 0, 0, {{24, 1}, {25, 1}, {26, 1}, {27, 1}, {28, 1}, {29, 1}}, 593774, 0},
      {"lowest slot is the top sign bit", 0, 0,
       {{0, -1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {29, 1}}, 24, 32},
      // Track t at index m is grid position 4m + t.
      {"tracks, even grid", 1, 0, {{0, 1}, {5, -1}, {10, 1}, {15, -1}}, 1672, 5},
      {"tracks, odd grid", 1, 1, {{0, 1}, {5, -1}, {10, 1}, {15, -1}}, 1672, 5},
      {"tracks at their last samples", 1, 1, {{28, -1}, {29, -1}, {26, 1}, {27, 1}}, 06677, 12},
  };
  for (const CodeCase &tc : cases) {
    SCOPED_TRACE(tc.name);
    const int np = (int)tc.pulses.size();
    // The candidate's pulse positions and amplitudes stay zero, so the expected codes have to come
    // from the samples in c.
    PulseCandidate cand = {};
    cand.train = tc.lowRate ? 0 : 1;
    cand.grid = tc.grid;
    cand.gainIndex = 7;
    float c[60] = {};
    for (const Pulse &p : tc.pulses) c[2 * p.pos + tc.grid] = (float)p.sign * fcbGainTable[7];
    SubframeParams sp;
    // A nonzero fill exposes output fields left unwritten, including those expected to be 0.
    std::memset(&sp, 0x55, sizeof sp);
    CodePulses(&sp, c, cand, np, tc.lowRate);
    EXPECT_EQ(sp.positions, tc.positions);
    EXPECT_EQ(sp.signs, tc.signs);
    EXPECT_EQ(sp.grid, tc.grid);
    EXPECT_EQ(sp.train, cand.train);
    EXPECT_EQ(sp.fcbGainIndex, 7);
    EXPECT_EQ(sp.lagDelta, 0x55555555);  // not the coder's field
  }
}

// The comb runs upward in place, so sample 40 reads the already updated sample 20: 0.5 * 0.5 =
// 0.25. Lags of 60 or more change nothing.
TEST(AddPitchRepeat, RecursiveCombWithinTheSubframe) {
  struct Case {
    int32_t T;
    float g;
    std::vector<std::pair<int, float>> expected;  // nonzero samples after a unit pulse at 0
  };
  const Case cases[] = {
      {20, 1.0f, {{0, 1.0f}, {20, 1.0f}, {40, 1.0f}}},
      {20, 0.5f, {{0, 1.0f}, {20, 0.5f}, {40, 0.25f}}},
      {59, 0.75f, {{0, 1.0f}, {59, 0.75f}}},
      {60, 1.0f, {{0, 1.0f}}},
      {61, 1.0f, {{0, 1.0f}}},
      {143, 1.0f, {{0, 1.0f}}},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.T);
    float x[60] = {1.0f};
    AddPitchRepeat(x, tc.T, tc.g);
    float want[60] = {};
    for (auto &e : tc.expected) want[e.first] = e.second;
    // Exact comparison works because these gains and their products are exact in binary.
    for (int n = 0; n < 60; n++) EXPECT_EQ(x[n], want[n]) << "sample " << n;
  }
}
