// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "weighting/hns.h"

using namespace mervox;

namespace {

// 145 history samples and one subframe; x points at the subframe.
struct Subframe {
  std::vector<float> buf = std::vector<float>(205, 0.0f);
  float *x = buf.data() + 145;
};

}  // namespace

TEST(Hns, ExactlyPeriodicSignalGetsFullGain) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-5000.0f, 5000.0f);
  // Periods at both ends of the searched range, olpLag - 3 and olpLag + 3.
  const std::pair<int, int> cases[] = {{18, -3}, {60, -3}, {100, -3}, {142, -3}, {18, 3}, {60, 3}, {142, 3}};
  for (const auto &[olpLag, offset] : cases) {
    const int period = olpLag + offset;
    std::vector<float> pattern(static_cast<size_t>(period));
    for (float &v : pattern) v = d(rng);
    Subframe s;
    for (int n = -145; n < 60; n++) s.x[n] = pattern[static_cast<size_t>((n + 145 * period) % period)];

    const HnsParams hns = FindHnsParams(s.x, olpLag);
    EXPECT_EQ(hns.lag, period) << olpLag;
    // At the top of the range the delayed energy has been slid there sample
    // by sample, so it can differ from the correlation in its last bit.
    if (offset > 0) {
      EXPECT_NEAR(hns.gain, 0.3125f, 1e-6f) << olpLag;
      continue;
    }
    EXPECT_EQ(hns.gain, 0.3125f) << olpLag;

    float target[60];
    ApplyHns(target, s.x, hns);
    for (int n = 0; n < 60; n++) ASSERT_EQ(target[n], (float)(0.6875 * s.x[n])) << olpLag << " " << n;
  }
}

// Sparse signals around olpLag 40 (candidates 37..43) whose correlations are
// small integers, so that the criteria are met exactly.
TEST(Hns, LagAndGainDecisions) {
  struct Case {
    const char *what;
    std::vector<std::pair<int, float>> samples;
    int32_t lag;
    float gain;
  } cases[] = {
      // C(40) = 6, E(40) = 12, Ex = 8: C^2 equals 0.375 Ex E exactly.
      {"at the threshold",
       {{10, 2}, {50, 2}, {-30, 1}, {-40, 2}, {-38, 1}, {-36, 1}, {-20, 1}},
       40, 0.0f},
      {"just above the threshold",
       {{10, 2}, {50, 2}, {-30, 1}, {-40, 2}, {-38, 1}, {-36, 1}, {-20, 0.5f}},
       40, (float)(0.3125 * 6.0 / 11.25)},
      {"correlation above the energy", {{50, 4}, {10, 1}}, 40, 0.3125f},
      {"negative correlation", {{50, 4}, {10, -1}}, 40, 0.0f},
      {"silence", {}, 40, 0.0f},
      // Raw C is larger at 40, but C^2/E is larger at 38.
      {"normalised correlation decides", {{50, 1}, {12, 1}, {10, 2}, {-40, 5}}, 38, 0.0f},
  };
  for (const Case &c : cases) {
    Subframe s;
    for (const auto &p : c.samples) s.x[p.first] = p.second;
    const HnsParams hns = FindHnsParams(s.x, 40);
    EXPECT_EQ(hns.lag, c.lag) << c.what;
    EXPECT_EQ(hns.gain, c.gain) << c.what;
    if (hns.gain == 0.0f) {
      float target[60];
      ApplyHns(target, s.x, hns);
      for (int n = 0; n < 60; n++) ASSERT_EQ(target[n], s.x[n]) << c.what;
    }
  }
}
