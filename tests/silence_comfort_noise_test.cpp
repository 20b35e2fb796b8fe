#include <gtest/gtest.h>

#include <cstring>

#include "api/encoder_state.h"
#include "lpc/analyze_lpc.h"
#include "lpc/solve_durbin.h"
#include "silence/comfort_exc.h"
#include "silence/comfort_noise.h"
#include "tables/silence_tables.h"

using namespace mervox;

namespace {

// A white current-frame spectrum: its prediction error is r[0] itself, so the
// gain index is known exactly. Level 20 of the gain table is 48, and an
// average energy of 480 * 48^2 per frame lands on it.
const float kLevel20Energy = 480.0f * 48.0f * 48.0f;

class ComfortNoise : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetEncoderState(&st);
    std::memset(&fp, 0, sizeof fp);
    for (int j = 0; j < 10; j++) lsp[j] = -1.0f;
    st.analysis.cngAutocorr[0] = kLevel20Energy;
  }
  // A pause already under way: three equal energies average to level 20.
  void InPause(int32_t sidGainIndex) {
    st.cng.prevFrameType = kFrameUntransmitted;
    st.cng.count = 3;
    st.cng.energy[0] = st.cng.energy[1] = kLevel20Energy;
    st.cng.sidGainIndex = sidGainIndex;
  }
  int32_t Run() { return CodeComfortNoise(&st.cng, st.analysis.cngAutocorr, st.vad.adapt, st.vad.filter, st.hist.excHist + kHistOffset,
                                          &fp, lsp, st.mem.prevLsp); }

  EncoderState st;
  FrameParams fp;
  float lsp[10];
};

}  // namespace

TEST(QuantSidGainTest, NearestLevelTiesAndLimits) {
  struct Case {
    float mean;  // average energy per sample
    int32_t index;
  } cases[] = {
      {0.0f, 0},         {1.9f, 0},          {2.0f, 0},          // 2 ties between 0 and 2^2
      {2.5f, 1},         {10.0f, 1},         {10.5f, 2},         // 10 ties between 2^2 and 4^2
      {2304.0f, 20},     {115616.0f, 62},    {115617.0f, 63},    // 336^2 / 344^2 midpoint
      {118336.0f, 63},   {118337.0f, 63},    {1e9f, 63},
  };
  for (const Case &c : cases) {
    const float e[3] = {480.0f * c.mean, -1e30f, -1e30f};
    EXPECT_EQ(QuantSidGain(e, 1), c.index) << c.mean;
  }
  // Averages over the first n entries only: 200 is nearest 14^2, 150 nearest 12^2.
  const float e[3] = {480.0f * 100, 480.0f * 200, 480.0f * 300};
  EXPECT_EQ(QuantSidGain(e, 3), 7);
  EXPECT_EQ(QuantSidGain(e, 2), 6);
}

TEST_F(ComfortNoise, FirstInactiveFrameIsAlwaysSid) {
  st.cng.sidGainIndex = 20;  // same level as before the speech
  st.cng.count = 3;       // stale
  EXPECT_EQ(Run(), kFrameSid);
  EXPECT_EQ(fp.frameType, kFrameSid);
  EXPECT_EQ(st.cng.prevFrameType, kFrameSid);
  EXPECT_EQ(st.cng.count, 1);
  EXPECT_EQ(fp.sidGain, 20);
  EXPECT_EQ(st.cng.sidGainIndex, 20);
  EXPECT_EQ(st.cng.energy[0], kLevel20Energy);
  EXPECT_EQ(st.cng.gain, 48.0f);  // restarts at the quantized level
  EXPECT_EQ(fp.lag[0], 129);     // the generator starts from 12345
}

TEST_F(ComfortNoise, SidOnlyWhenLevelMovesFourSteps) {
  struct Case {
    int32_t lastIndex, type;
  } cases[] = {
      {16, kFrameSid}, {17, kFrameUntransmitted}, {20, kFrameUntransmitted},
      {23, kFrameUntransmitted}, {24, kFrameSid},
  };
  for (const Case &c : cases) {
    SetUp();
    InPause(c.lastIndex);
    fp.lspIndex[0] = fp.lspIndex[1] = fp.lspIndex[2] = 77;
    fp.sidGain = 77;
    st.cng.gain = 40.0f;
    EXPECT_EQ(Run(), c.type) << c.lastIndex;
    EXPECT_EQ(st.cng.prevFrameType, c.type);
    EXPECT_EQ(st.cng.count, 3);
    if (c.type == kFrameSid) {
      EXPECT_EQ(st.cng.sidGainIndex, 20);
      EXPECT_EQ(fp.sidGain, 20);
      EXPECT_EQ(st.cng.gain, 41.0f);  // 48/8 + 40*7/8
    } else {
      EXPECT_EQ(st.cng.sidGainIndex, c.lastIndex);
      EXPECT_EQ(fp.sidGain, 77);
      for (int i = 0; i < 3; i++) EXPECT_EQ(fp.lspIndex[i], 77);
      for (int j = 0; j < 10; j++) EXPECT_EQ(lsp[j], st.mem.prevLsp[j]);
      // Smoothing toward the last transmitted level.
      EXPECT_EQ(st.cng.gain, (float)(sidGainTable[c.lastIndex] * 0.125 + 40.0 * 0.875));
    }
  }
}

TEST_F(ComfortNoise, EnergyHistoryAndCountGrowDuringPause) {
  st.cng.prevFrameType = kFrameSid;
  st.cng.count = 1;
  st.cng.energy[0] = 1.0f;
  st.cng.energy[1] = 2.0f;
  st.cng.energy[2] = 3.0f;
  Run();
  EXPECT_EQ(st.cng.count, 2);
  EXPECT_EQ(st.cng.energy[0], kLevel20Energy);
  EXPECT_EQ(st.cng.energy[1], 1.0f);
  EXPECT_EQ(st.cng.energy[2], 2.0f);
}

TEST_F(ComfortNoise, SidFilterReachesDetectorOnlyWhileAdapting) {
  // A coloured spectrum spread over the four kept frames.
  const float slot[4][11] = {
      {kLevel20Energy, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {4096, 2048, 1024, 512, 256, 128, 64, 32, 16, 8, 4},
      {4096, 3072, 2048, 1024, 0, -1024, -2048, 0, 0, 0, 0},
      {4096, -1024, 512, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  float r[11];
  for (int k = 0; k < 11; k++) r[k] = ((slot[0][k] + slot[1][k]) + slot[2][k]) + slot[3][k];
  float expect[10], refl2;
  SolveDurbin(expect, r, &refl2);
  ASSERT_NE(expect[0], 0.0f);

  for (int32_t adapt : {0, 1}) {
    SetUp();
    std::memcpy(st.analysis.cngAutocorr, slot, sizeof slot);
    st.vad.adapt = adapt;
    for (int j = 0; j < 10; j++) st.vad.filter[j] = 0.5f;
    ASSERT_EQ(Run(), kFrameSid);
    for (int j = 0; j < 10; j++) EXPECT_EQ(st.vad.filter[j], adapt == 0 ? expect[j] : 0.5f) << j;
  }
}

TEST_F(ComfortNoise, ExcitationFollowsGainAndSeed) {
  InPause(20);
  st.cng.gain = 48.0f;
  st.cng.randSeed = 777;
  for (float &v : st.hist.excHist) v = 0.0f;

  FrameParams ref;
  std::memset(&ref, 0, sizeof ref);
  float exc[385] = {};
  int16_t seed = 777;
  MakeComfortExc(exc + kHistOffset, &ref, &seed, 48.0f);

  ASSERT_EQ(Run(), kFrameUntransmitted);
  EXPECT_EQ(st.cng.randSeed, seed);
  EXPECT_EQ(fp.lag[0], ref.lag[0]);
  EXPECT_EQ(fp.lag[1], ref.lag[1]);
  for (int n = 0; n < 385; n++) ASSERT_EQ(st.hist.excHist[n], exc[n]) << n;
}

// Over untransmitted frames the target gain moves 1/8 of the way to the last
// SID level (48) each frame: from 16 that is 16 + (48 - 16)/8 = 20, then 23.5,
// 26.5625, 29.2421875 (exact in single precision). The excitation follows the
// smoothed gain, not the SID level: with no past excitation a half frame's
// energy is 120 times its square.
TEST_F(ComfortNoise, GainIsSmoothedTowardTheLastSidLevel) {
  InPause(20);
  st.cng.prevFrameType = kFrameSid;
  st.cng.gain = 16.0f;
  const float expected[] = {20.0f, 23.5f, 26.5625f, 29.2421875f};
  for (int f = 0; f < 4; f++) {
    SCOPED_TRACE(f);
    st.analysis.cngAutocorr[0] = kLevel20Energy;
    ASSERT_EQ(Run(), kFrameUntransmitted);
    EXPECT_EQ(st.cng.sidGainIndex, 20);
    EXPECT_EQ(st.cng.gain, expected[f]);
    if (f == 0) {
      double e = 0.0;
      for (int n = 0; n < 120; n++) e += (double)st.hist.excHist[kHistOffset + n] * st.hist.excHist[kHistOffset + n];
      EXPECT_NEAR(e, 120.0 * 20.0 * 20.0, 1e-3 * 120.0 * 20.0 * 20.0);
    }
    // The pipeline's history shift, so that the next frame sees this one's excitation.
    std::memmove(st.hist.excHist, st.hist.excHist + 240, sizeof(float) * kHistOffset);
  }
}
