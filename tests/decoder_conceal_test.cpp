// SPDX-License-Identifier: BSD-3-Clause
// Lost frames: the concealment's voicing decision and level after speech,
// and a frame lost inside a pause, which must go on as the comfort noise an
// untransmitted frame would have made.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "api/decode_frame.h"
#include "decoder/conceal.h"
#include "dsp/frame.h"
#include "excitation/adaptive_cb.h"
#include "support/speech.h"

namespace {

using mervox::ConcealState;
using mervox::FrameParams;

// Sum of the five taps of a gain row.
double TapSum(int32_t lowRate, int32_t lag, int32_t row) {
  const float *r = mervox::AcbGainRow(lowRate, lag, row);
  double s = 0;
  for (int j = 0; j < 5; j++) s += r[j];
  return s;
}

// The row of the 170-row table (lag 60) whose tap sum is nearest to target.
int32_t RowNear(double target) {
  int32_t best = 1;
  for (int32_t r = 1; r < 170; r++)
    if (std::fabs(TapSum(0, 60, r) - target) < std::fabs(TapSum(0, 60, best) - target)) best = r;
  return best;
}

FrameParams SpeechFrame(const int32_t rows[4]) {
  FrameParams fp{};
  fp.frameType = mervox::kFrameActive;
  fp.lag[0] = fp.lag[1] = 60;
  for (int k = 0; k < 4; k++) {
    fp.sub[k].lagDelta = 1;
    fp.sub[k].acbGainIndex = rows[k];
  }
  return fp;
}

double Rms(const float *x, int n) {
  double e = 0;
  for (int i = 0; i < n; i++) e += (double)x[i] * x[i];
  return std::sqrt(e / n);
}

}  // namespace

// Voiced when the taps of the second half frame's two subframes average at
// least 0.7; the first half does not count.
TEST(Conceal, VoicingFollowsTheMeanOfTheLastHalfFramesPitchTaps) {
  const int32_t low = RowNear(0.4), mid = RowNear(0.55), high = RowNear(0.9);
  // The rows must bracket the bound as the cases' names say.
  ASSERT_LT(TapSum(0, 60, low), 0.45);
  ASSERT_GT(TapSum(0, 60, low) * 2, 0.7);
  ASSERT_GT(TapSum(0, 60, high), 0.85);
  ASSERT_GT((TapSum(0, 60, high) + TapSum(0, 60, mid)) / 2, 0.71);
  ASSERT_LT(TapSum(0, 60, mid), 0.7);
  ASSERT_LT((TapSum(0, 60, high) + TapSum(0, 60, low)) / 2, 0.69);
  const struct {
    const char *name;
    int32_t rows[4];
    bool voiced;
  } cases[] = {
      {"high taps throughout", {high, high, high, high}, true},
      {"low taps throughout: their sum would pass, their mean does not", {low, low, low, low}, false},
      {"high first half, low second half", {high, high, low, low}, false},
      {"low first half, high second half", {low, low, high, high}, true},
      {"second half high and middling: mean above", {low, low, high, mid}, true},
      {"second half middling and high: mean above", {low, low, mid, high}, true},
      {"second half high and low: mean below", {high, high, high, low}, false},
  };
  float exc[mervox::kFrameLen];
  for (int n = 0; n < mervox::kFrameLen; n++) exc[n] = (n & 1) ? 500.0f : -500.0f;
  for (const auto &c : cases) {
    ConcealState cs;
    mervox::ResetConceal(&cs);
    mervox::NoteGoodSpeech(&cs, SpeechFrame(c.rows), 0, exc);
    EXPECT_EQ(cs.voiced, c.voiced ? 1 : 0) << c.name;
  }
}

// Unvoiced speech is continued as noise at the level of the last good
// frame's second half, never above it, fading frame by frame; the first half
// frame's level does not count.
TEST(Conceal, UnvoicedSpeechContinuesAtTheLastLevelNeverAbove) {
  const int32_t low = RowNear(0.3);
  const int32_t rows[4] = {low, low, low, low};
  for (float level : {40.0f, 1000.0f, 8000.0f}) {
    // The frame's second half at the level, its first half four times louder.
    float good[mervox::kFrameLen];
    for (int n = 0; n < mervox::kFrameLen; n++) good[n] = ((n & 1) ? 1.0f : -1.0f) * (n < 120 ? 4 * level : level);
    ConcealState cs;
    mervox::ResetConceal(&cs);
    mervox::NoteGoodSpeech(&cs, SpeechFrame(rows), 0, good);
    ASSERT_EQ(cs.voiced, 0);
    std::vector<float> hist(mervox::kHistLen, 0.0f);
    double prev = level;
    for (int f = 0; f < 6; f++) {
      float *exc = hist.data() + mervox::kHistOffset;
      mervox::ConcealSpeechExc(&cs, exc);
      const double rms = Rms(exc, mervox::kFrameLen);
      EXPECT_LE(rms, prev) << "level " << level << ", lost frame " << f + 1;
      if (f == 0) {
        EXPECT_GT(rms, 0.85 * level) << "level " << level << ": the first lost frame";
      }
      prev = rms;
      std::memmove(hist.data(), hist.data() + mervox::kFrameLen, sizeof(float) * mervox::kHistOffset);
    }
    EXPECT_EQ(prev, 0.0) << "level " << level << ": the sixth lost frame is silent";
  }
}

// Inside a pause a lost or bad frame is an untransmitted one: the comfort
// noise goes on at its level, from the same generator, so the output is the
// same sample for sample, there and after.
TEST(Conceal, FrameLostInAPauseContinuesTheComfortNoise) {
  const std::vector<int16_t> pcm = mervox_test::SpeechWithPauses();
  if (pcm.size() < 48000) GTEST_SKIP() << "codec2-examples not installed";
  for (int mode : {4, 5}) {
    const mervox_test::Encoded e = mervox_test::EncodeWithRecon(pcm, mode);
    std::vector<size_t> offs;
    size_t off = 0;
    for (int b : e.frameBytes) {
      offs.push_back(off);
      off += static_cast<size_t>(b);
    }
    // Frames to replace: the first untransmitted frame right after a SID,
    // and one a few frames further into the same pause, in each pause.
    std::vector<size_t> targets;
    for (size_t f = 1; f + 3 < e.frameBytes.size(); f++)
      if (e.frameBytes[f - 1] == 4 && e.frameBytes[f] == 1 && e.frameBytes[f + 3] == 1) {
        targets.push_back(f);
        targets.push_back(f + 3);
      }
    ASSERT_GE(targets.size(), 4u) << "mode " << mode;
    static mervox::DecoderState ref, dec;
    for (int postfilter = 0; postfilter < 2; postfilter++) {
      mervox::ResetDecoderState(&ref);
      std::vector<float> refOut(e.frameBytes.size() * 240);
      for (size_t f = 0; f < e.frameBytes.size(); f++)
        mervox::DecodeFrame(&ref, &e.stream[offs[f]], e.frameBytes[f], postfilter, &refOut[f * 240]);
      for (size_t t : targets) {
        for (int bad = 0; bad < 2; bad++) {
          mervox::ResetDecoderState(&dec);
          const uint8_t speechType[1] = {0x00};  // a speech frame cut to one byte: bad
          size_t first = 0;
          for (size_t f = 0; f < e.frameBytes.size() && f < t + 20; f++) {
            float out[240];
            if (f != t)
              mervox::DecodeFrame(&dec, &e.stream[offs[f]], e.frameBytes[f], postfilter, out);
            else
              mervox::DecodeFrame(&dec, bad ? speechType : nullptr, 1, postfilter, out);
            if (std::memcmp(out, &refOut[f * 240], sizeof out) != 0 && !first) first = f;
          }
          EXPECT_EQ(first, 0u) << "mode " << mode << ", postfilter " << postfilter << ", "
                               << (bad ? "bad" : "lost") << " frame " << t << ": differs from frame " << first;
        }
      }
    }
  }
}
