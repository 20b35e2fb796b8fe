// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "api/encoder_state.h"
#include "excitation/adaptive_cb.h"
#include "silence/comfort_exc.h"
#include "tables/acb_gain_tables.h"

using namespace mervox;

namespace {

FrameParams Blank() {
  FrameParams fp;
  std::memset(&fp, 0, sizeof fp);
  return fp;
}

double HalfFrameEnergy(const float *u) {
  double e = 0.0;
  for (int n = 0; n < 120; n++) e += (double)u[n] * u[n];
  return e;
}

}  // namespace

TEST(NextRandomTest, SeedSequenceAndRange) {
  int16_t seed = 12345;
  const int16_t seeds[] = {9476, 22055, 22114, -12683, 11552};  // the fourth wraps past 32767
  for (int16_t s : seeds) {
    NextRandom(1, &seed);
    EXPECT_EQ(seed, s);
  }
  // The next seeds are 32767 and 65535: the largest results, never n itself.
  struct Case {
    int16_t seed;
    int32_t n, result;
  } cases[] = {
      {(int16_t)38428, 8192, 8191}, {5660, 8192, 8191}, {5660, 21, 20},
      {5660, 1, 0}, {12345, 21, 6}, {12345, 8192, 2369},
  };
  for (const Case &c : cases) {
    int16_t s = c.seed;
    EXPECT_EQ(NextRandom(c.n, &s), c.result) << c.seed << " " << c.n;
  }
}

TEST(ComfortExc, FirstFrameAfterSpeech) {
  // Zero history and zero gain: no pitch contribution, no pulses.
  float exc[kHistLen] = {};
  for (int n = kHistOffset; n < kHistLen; n++) exc[n] = 123.0f;
  FrameParams fp = Blank();
  int16_t seed = 12345;
  MakeComfortExc(exc + kHistOffset, &fp, &seed, 0.0f);

  EXPECT_EQ(fp.lag[0], 129);
  EXPECT_EQ(fp.lag[1], 135);  // 19 lags: the far end's 135, not 137
  const int32_t rows[4] = {34, 31, 18, 35};
  const int32_t deltas[4] = {1, 0, 1, 3};
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(fp.sub[k].acbGainIndex, rows[k]) << k;
    EXPECT_EQ(fp.sub[k].lagDelta, deltas[k]) << k;
  }
  for (int n = 0; n < kHistLen; n++) ASSERT_EQ(exc[n], 0.0f) << n;

  // Thirty draws in all.
  int16_t ref = 12345;
  for (int i = 0; i < 30; i++) NextRandom(1, &ref);
  EXPECT_EQ(seed, ref);
}

TEST(ComfortExc, PulsePositionsDistinctOnOneGrid) {
  int16_t seed = 12345;
  for (int frame = 0; frame < 300; frame++) {
    FrameParams fp = Blank();
    ComfortPulses p;
    DrawComfortParams(&fp, &p, &seed);
    for (int k = 0; k < 4; k++) {
      const int32_t *pos = p.pos[k >> 1] + ((k & 1) ? 6 : 0);
      const int count = (k & 1) ? 5 : 6;
      const int32_t first = (k & 1) ? 60 : 0;
      for (int i = 0; i < count; i++) {
        ASSERT_GE(pos[i], first) << frame << " " << k;
        ASSERT_LT(pos[i], first + 60) << frame << " " << k;
        ASSERT_EQ(pos[i] % 2, pos[0] % 2) << frame << " " << k;
        for (int j = 0; j < i; j++) ASSERT_NE(pos[i], pos[j]) << frame << " " << k;
      }
    }
    for (int h = 0; h < 2; h++)
      for (int i = 0; i < 11; i++) ASSERT_EQ(std::fabs(p.sign[h][i]), 1.0f);
    for (int k = 0; k < 4; k++) {
      ASSERT_GE(fp.sub[k].acbGainIndex, 1);
      ASSERT_LE(fp.sub[k].acbGainIndex, 50);
    }
    for (int h = 0; h < 2; h++) ASSERT_GE(fp.lag[h], 123);
  }
}

// With 21 lags for the second half frame its last subframe reached 145,
// beyond what a frame can carry, and the far end (which draws from 19 there)
// built other noise: every subframe's lag stays within 122..143, and all 19
// second-half lags occur.
TEST(ComfortExc, ComfortNoiseLagsStayWithinTheCodableRange) {
  int16_t seed = 12345;
  int seen[2][21] = {};
  for (int frame = 0; frame < 2000; frame++) {
    FrameParams fp = Blank();
    ComfortPulses p;
    DrawComfortParams(&fp, &p, &seed);
    for (int k = 0; k < 4; k++) {
      ASSERT_GE(SubframeLag(fp, k), 122) << frame << " " << k;
      ASSERT_LE(SubframeLag(fp, k), 143) << frame << " " << k;
    }
    for (int h = 0; h < 2; h++) seen[h][fp.lag[h] - 123]++;
  }
  for (int i = 0; i < 21; i++) EXPECT_GT(seen[0][i], 0) << "first half, lag " << 123 + i;
  for (int i = 0; i < 19; i++) EXPECT_GT(seen[1][i], 0) << "second half, lag " << 123 + i;
}

TEST(ComfortExc, PulseAmplitude) {
  struct Case {
    float b, c, x;
  } cases[] = {
      {0.0f, 0.0f, 0.0f},          // double root at 0
      {3.0f, 9.0f, -3.0f},         // b^2 == c: -b
      {1.0f, 10.0f, -1.0f},        // no real root: -b
      {3.0f, 5.0f, -1.0f},         // roots -5, -1
      {-3.0f, 5.0f, 1.0f},         // roots 1, 5
      {0.0f, -4.0f, -2.0f},        // roots -2, 2: equal magnitudes keep -(b + s)
      {0.0f, -1e8f, -5000.0f},     // clamped
      {6000.0f, 1e8f, -5000.0f},   // -b, clamped
      {-6000.0f, 1e8f, 5000.0f},   // -b, clamped
  };
  for (const Case &c : cases) EXPECT_EQ(ComfortPulseAmp(c.b, c.c), c.x) << c.b << " " << c.c;
}

TEST(ComfortExc, PulsesMeetTargetEnergy) {
  // Zero history: the first half frame holds the eleven pulses alone.
  struct Case {
    float gain, amp;
  } cases[] = {
      {100.0f, (float)std::sqrt(120.0 / 11.0) * 100.0f},
      {2000.0f, 5000.0f},  // would be 6606: clamped
  };
  for (const Case &c : cases) {
    float exc[kHistLen] = {};
    FrameParams fp = Blank();
    int16_t seed = 12345;
    MakeComfortExc(exc + kHistOffset, &fp, &seed, c.gain);
    const float *u = exc + kHistOffset;
    int nonzero = 0;
    for (int n = 0; n < 120; n++) {
      if (u[n] == 0.0f) continue;
      nonzero++;
      EXPECT_NEAR(std::fabs(u[n]), c.amp, c.amp * 1e-6) << n;
    }
    EXPECT_EQ(nonzero, 11);
  }

  // With a pitch contribution from a quiet history, both half frames still
  // land on 120 * gain^2 (the root exists because the contribution is weaker).
  float exc[kHistLen] = {};
  uint32_t r = 1;
  for (int n = 0; n < kHistOffset; n++) {
    r = r * 1103515245u + 12345u;
    exc[n] = (float)((int32_t)(r >> 16 & 0xFF) - 128) * 0.05f;
  }
  FrameParams fp = Blank();
  int16_t seed = 12345;
  const float gain = 30.0f;
  MakeComfortExc(exc + kHistOffset, &fp, &seed, gain);
  for (int h = 0; h < 2; h++)
    EXPECT_NEAR(HalfFrameEnergy(exc + kHistOffset + 120 * h), 120.0 * gain * gain,
                1e-4 * 120.0 * gain * gain)
        << h;
}

TEST(ComfortExc, SecondHalfFrameRepeatsCompletedFirst) {
  // The pitch part of half frame 1 reaches back into half frame 0, which must
  // already carry its pulses.
  float exc[kHistLen] = {};
  FrameParams fp = Blank();
  int16_t seed = 12345;
  MakeComfortExc(exc + kHistOffset, &fp, &seed, 100.0f);

  FrameParams drawn = Blank();
  ComfortPulses p;
  seed = 12345;
  DrawComfortParams(&drawn, &p, &seed);

  float ref[kHistLen];
  std::memcpy(ref, exc, sizeof ref);
  for (int k = 2; k < 4; k++)
    BuildAcbVector(ref + kHistOffset + 60 * k, fp.lag[1] + fp.sub[k].lagDelta - 1,
                   acbGainTable170[fp.sub[k].acbGainIndex]);
  bool pulse[120] = {};
  for (int i = 0; i < 11; i++) pulse[p.pos[1][i]] = true;
  int compared = 0;
  for (int n = 0; n < 120; n++) {
    if (pulse[n]) continue;
    EXPECT_EQ(exc[kHistOffset + 120 + n], ref[kHistOffset + 120 + n]) << n;
    if (ref[kHistOffset + 120 + n] != 0.0f) compared++;
  }
  EXPECT_GT(compared, 20);
}

// The sign word of each half frame (the 7th and 8th of a frame's 30 draws):
// bit 0 is the grid of its first subframe, bit 1 that of its second, bits
// 2..12 the signs of its 11 pulses (1 positive). The generator is written
// out here: seed = seed * 521 + 259 mod 2^16, result (n * (seed & 32767)) >> 15.
TEST(ComfortExc, SignWordGivesGridsAndSigns) {
  uint32_t ref = 12345;
  int16_t seed = 12345;
  for (int frame = 0; frame < 20; frame++) {
    uint32_t words[2] = {0, 0};
    for (int draw = 0; draw < 30; draw++) {
      ref = (ref * 521u + 259u) & 0xFFFFu;
      if (draw == 6 || draw == 7) words[draw - 6] = (8192u * (ref & 32767u)) >> 15;
    }
    FrameParams fp = Blank();
    ComfortPulses p;
    DrawComfortParams(&fp, &p, &seed);
    for (int h = 0; h < 2; h++) {
      SCOPED_TRACE(testing::Message() << "frame " << frame << " half " << h);
      for (int i = 0; i < 11; i++) EXPECT_EQ(p.sign[h][i], ((words[h] >> (i + 2)) & 1) ? 1.0f : -1.0f) << i;
      for (int i = 0; i < 11; i++) EXPECT_EQ(p.pos[h][i] % 2, (int)((words[h] >> (i < 6 ? 0 : 1)) & 1)) << i;
    }
  }
}
