// SPDX-License-Identifier: BSD-3-Clause
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/encode_frame.h"
#include "lpc/high_pass.h"
#include "api/encoder_state.h"
#include "lpc/analyze_lpc.h"
#include "support/speech.h"
#include "tables/lsp_tables.h"
#include "weighting/open_loop_pitch.h"
#include "weighting/weight_filter.h"

using namespace mervox;

// Odd modes take lowRate 0 and even ones 1; modes 2 and 3 alone clear searchVariant, and modes 4
// and 5 alone set useVad.
TEST(Modes, TableAndOutOfRangeValues) {
  struct Case {
    int16_t mode;
    int32_t lowRate, searchVariant, useVad;
  } table[] = {{0, 1, 1, 0}, {1, 0, 1, 0}, {2, 1, 0, 0}, {3, 0, 0, 0}, {4, 1, 1, 1}, {5, 0, 1, 1}};
  for (const Case &c : table) {
    EncoderSettings s;
    DefaultSettings(&s);
    // Set by hand before ApplyMode, so that a mode change that resets the other settings too shows
    // up below.
    s.vadThrScale = 3.5f;
    ApplyMode(&s, c.mode);
    EXPECT_EQ(s.lowRate, c.lowRate) << c.mode;
    EXPECT_EQ(s.searchVariant, c.searchVariant) << c.mode;
    EXPECT_EQ(s.useVad, c.useVad) << c.mode;
    EXPECT_EQ(s.useHighPass, 1);
    EXPECT_EQ(s.vadThrScale, 3.5f);
  }
  EncoderSettings s;
  DefaultSettings(&s);
  ApplyMode(&s, 4);
  // No other row of the table has all three flags at 1 as mode 4 does, so falling back to a
  // different mode would fail here. s is not set up again between the values: each bad one has to
  // leave these flags standing for the next.
  for (int16_t bad : {int16_t{6}, int16_t{7}, int16_t{-1}, int16_t{-32768}, int16_t{32767}}) {
    ApplyMode(&s, bad);
    EXPECT_EQ(s.lowRate, 1);
    EXPECT_EQ(s.searchVariant, 1);
    EXPECT_EQ(s.useVad, 1);
  }
}

TEST(Reset, ValuesAndCngCountUntouched) {
  EncoderState st;
  // The fill makes every field the reset fails to write show up as garbage. A float of these bytes
  // is about 1.5e13, so a skipped history cannot pass for zero.
  std::memset(&st, 0x55, sizeof st);
  st.cng.count = 2;
  ResetEncoderState(&st);
  EXPECT_EQ(st.cng.count, 2);
  EXPECT_EQ(st.vad.hang, 3);
  EXPECT_EQ(st.vad.noise, 1024.0f);
  EXPECT_EQ(st.vad.prevEnergy, 1024.0f);
  EXPECT_EQ(st.cng.randSeed, 12345);
  EXPECT_EQ(st.cng.prevFrameType, 1);
  // Elements 2 and 3 are where the frame driver puts the current frame's two lags.
  const int32_t lags[4] = {1, 1, 60, 60};
  for (int i = 0; i < 4; i++) EXPECT_EQ(st.vad.lags[i], lags[i]);
  for (int i = 0; i < 10; i++) EXPECT_EQ(st.mem.prevLsp[i], LspMeanVector[i]);
  for (float v : st.hist.excHist) EXPECT_EQ(v, 0.0f);
  for (float v : st.analysis.cngAutocorr) EXPECT_EQ(v, 0.0f);
}

TEST(HighPass, DeadZoneThreshold) {
  // One step x: the first output is x itself (zero memories).
  struct Case {
    // The bound is 1/32 = 0.03125: a magnitude equal to it passes, one just below becomes zero.
    float x;
    float expect;
  } cases[] = {{0.03125f, 0.03125f}, {-0.03125f, -0.03125f}, {0.0312499f, 0.0f}, {-0.03f, 0.0f}, {1.0f, 1.0f}};
  for (const Case &c : cases) {
    EncoderState st;
    std::memset(&st, 0, sizeof st);
    ResetEncoderState(&st);
    // New samples start at element 120, after 120 of history, and end at 359.
    st.hist.speechHist[120] = c.x;
    ApplyHighPass(st.hist.speechHist, &st.mem.hpfPrevIn);
    EXPECT_EQ(st.hist.speechHist[120], c.expect) << c.x;
    EXPECT_EQ(st.mem.hpfPrevIn, 0.0f);  // last input sample of the frame is 0
  }
}

TEST(HighPass, DcDecaysToExactZero) {
  EncoderState st;
  std::memset(&st, 0, sizeof st);
  ResetEncoderState(&st);
  for (int n = 0; n < 240; n++) st.hist.speechHist[120 + n] = 1000.0f;
  ApplyHighPass(st.hist.speechHist, &st.mem.hpfPrevIn);
  EXPECT_EQ(st.hist.speechHist[120], 1000.0f);
  // A constant input cancels out of the difference, which leaves 127/128 of the last output:
  // 992.1875.
  EXPECT_FLOAT_EQ(st.hist.speechHist[121], 1000.0f * 127 / 128);
  // 1000 (127/128)^n falls below 1/32 after about 1325 samples: run six frames.
  for (int f = 0; f < 6; f++) {
    // The filter works in place and is handed only this buffer and the previous input. The last
    // output therefore has to move from element 359 to 119, or the decay would not carry over into
    // the next frame.
    std::memmove(st.hist.speechHist, st.hist.speechHist + 240, sizeof(float) * 120);
    for (int n = 0; n < 240; n++) st.hist.speechHist[120 + n] = 1000.0f;
    ApplyHighPass(st.hist.speechHist, &st.mem.hpfPrevIn);
  }
  // Seven frames make 1680 samples, where the bare decay would still leave about 0.002; the dead
  // zone makes it exactly zero.
  EXPECT_EQ(st.hist.speechHist[359], 0.0f);
  // The memory holds the unfiltered input, still 1000 when the output has died away.
  EXPECT_GT(st.mem.hpfPrevIn, 999.0f);
}

TEST(HighPass, ExtremeSamplesPassExactly) {
  EncoderState st;
  std::memset(&st, 0, sizeof st);
  ResetEncoderState(&st);
  st.hist.speechHist[120] = -32768.0f;
  st.hist.speechHist[121] = 32767.0f;
  ApplyHighPass(st.hist.speechHist, &st.mem.hpfPrevIn);
  EXPECT_EQ(st.hist.speechHist[120], -32768.0f);
  // 32767 + 32768 - 32768 * 127/128: beyond 16 bits, not clipped.
  EXPECT_EQ(st.hist.speechHist[121], (float)(32767.0 + 32768.0 - 0.9921875 * 32768.0));
  // The value is 65535 - 32512 = 33023.
  EXPECT_GT(st.hist.speechHist[121], 32767.0f);
}

// The driver estimates one open-loop lag per half frame, on the weighted
// speech from element 145 and from element 265, and keeps both for the
// detector. The reference runs the estimator on the weighted frame that the
// driver's own analysis gives.
TEST(FrameDriver, OpenLoopLagsComeFromEachHalfOfTheWeightedFrame) {
  std::vector<int16_t> pcm = mervox_test::LoadCodec2("hts1a.raw");
  if (pcm.size() < 240 * 40) GTEST_SKIP() << "codec2-examples not installed";
  static EncoderState st, probe;
  EncoderSettings set;
  StartEncoder(&st, &set, 1);
  int differ = 0;
  for (int f = 0; f < 40; f++) {
    // Copied before EncodeFrame moves st on, so that the probe starts each frame from the same
    // histories as the driver.
    probe = st;
    for (size_t n = 0; n < 240; n++) probe.hist.speechHist[120 + n] = pcm[240 * static_cast<size_t>(f) + n];
    ApplyHighPass(probe.hist.speechHist, &probe.mem.hpfPrevIn);
    float lpc[4][10];
    AnalyzeLpc(lpc, &probe.analysis, probe.hist.speechHist);
    WeightCoefs wc[4];
    CalcWeightCoefs(wc, lpc);
    // The weighted frame starts 60 samples before the new input at element 120, so it trails the
    // newest speech. Its halves are 120 samples each, hence 145 and 265.
    WeightSpeech(probe.hist.wspHist + 145, probe.hist.speechHist + 60, wc);
    const int32_t lag0 = FindOpenLoopPitch(probe.hist.wspHist + 145);
    const int32_t lag1 = FindOpenLoopPitch(probe.hist.wspHist + 265);
    differ += lag0 != lag1;

    uint8_t out[24];
    EncodeFrame(&st, set, &pcm[240 * static_cast<size_t>(f)], out, nullptr);
    EXPECT_EQ(st.vad.lags[2], lag0) << "frame " << f;
    EXPECT_EQ(st.vad.lags[3], lag1) << "frame " << f;
  }
  // If the two lags always agreed, a driver that swapped them or stored one twice would pass the
  // checks above.
  EXPECT_GT(differ, 10);  // the halves are told apart
}

// Each active frame restarts the comfort-noise generator and records that
// the last frame was speech, whatever came before.
TEST(FrameDriver, ActiveFrameRestartsTheComfortNoiseGenerator) {
  static EncoderState st;
  EncoderSettings set;
  StartEncoder(&st, &set, 5);
  std::vector<int16_t> pcm(240);
  // Scattered values from -10000 to 9999 (0, 1 and 2 give -10000, -2081 and 5838), loud enough for
  // the detector to call the frame active.
  for (size_t n = 0; n < 240; n++) pcm[n] = (int16_t)((static_cast<int>(n) * 7919) % 20000 - 10000);
  // Both fields get values other than those expected, after StartEncoder, so that only the frame
  // itself can bring them back.
  st.cng.randSeed = 777;
  st.cng.prevFrameType = 0;
  uint8_t out[24];
  // The full 24 bytes show that the frame was coded as speech; otherwise the checks below would
  // mean nothing.
  ASSERT_EQ(EncodeFrame(&st, set, pcm.data(), out, nullptr), 24);
  EXPECT_EQ(st.cng.randSeed, 12345);
  EXPECT_EQ(st.cng.prevFrameType, 1);
}
