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

namespace {

// Frames that end with the model engaged, per file, over modes 0..5: the
// share stated in far_end_model.cpp.
struct SpeechCount {
  const char *file;
  int most;  // in any mode
};

// Encodes x from a new stream in the mode; calls frame(f, st) after each frame.
template <typename F>
void EncodeFrames(const std::vector<int16_t> &x, int mode, F frame) {
  static EncoderState st;
  EncoderSettings set;
  StartEncoder(&st, &set, (int16_t)mode);
  uint8_t out[24];
  for (size_t f = 0; 240 * (f + 1) <= x.size(); f++) {
    EncodeFrame(&st, set, x.data() + 240 * f, out, nullptr);
    frame(f, st);
  }
}

}  // namespace

// On speech the model engages only on the two radio recordings (a few
// frames of vk5qi, ve9qrp's whistle) and for at most nine frames of three
// more; the tone guard's tiers never engage. Over the fifteen files, 0.8 to
// 1.4 % of the frames end engaged, depending on the mode.
TEST(FarEndModel, EngagesOnSpeechOnlyWhereStated) {
  const SpeechCount files[] = {{"hts1a.raw", 0},  {"hts2a.raw", 1},  {"morig.raw", 0}, {"forig.raw", 0},
                               {"kristoff.raw", 0}, {"mmt1.raw", 0},  {"hts.raw", 2},   {"cq_ref.raw", 0},
                               {"m2400.raw", 9},  {"f2400.raw", 0},  {"vk5qi.raw", 14}, {"ve9qrp.raw", 61},
                               {"g3plx.raw", 0},  {"big_dog.raw", 0}, {"cross.raw", 0}};
  int seen = 0;
  for (const SpeechCount &sc : files) {
    const std::vector<int16_t> pcm = mervox_test::LoadCodec2(sc.file);
    if (pcm.empty()) continue;
    seen++;
    for (int mode = 0; mode < 6; mode++) {
      int engaged = 0, guarded = 0;
      EncodeFrames(pcm, mode, [&](size_t, const EncoderState &st) {
        engaged += st.farEnd.engaged;
        guarded += st.toneGuard.periodicEngaged != 0 || st.toneGuard.toneFrames == 2;
      });
      EXPECT_LE(engaged, sc.most) << sc.file << " mode " << mode;
      EXPECT_EQ(guarded, 0) << sc.file << " mode " << mode;
    }
  }
  if (seen == 0) GTEST_SKIP() << "codec2-examples not installed";
}

// A runaway loop (a sawtooth, which the model engages on within half a
// second) and then voiced speech: the damped rows let go by the end of the
// third frame with speech in it (12 subframes) in every mode.
TEST(FarEndModel, ReleasesSoonAfterARunawayLoopGivesWayToSpeech) {
  const std::vector<int16_t> speech = mervox_test::LoadCodec2("hts1a.raw");
  if (speech.size() < 12000) GTEST_SKIP() << "codec2-examples not installed";
  for (double f0 : {100.0, 200.0}) {
    std::vector<int16_t> x(8000 * 2);
    const double a = 32768.0 * std::pow(10.0, -10.0 / 20.0);
    for (size_t n = 0; n < x.size(); n++)
      x[n] = (int16_t)std::lround(a * (2.0 * std::fmod(f0 * (double)n / 8000.0, 1.0) - 1.0));
    const size_t onset = x.size() / 240;  // the first frame with speech in it
    x.insert(x.end(), speech.begin() + 4000, speech.begin() + 12000);
    for (int mode = 0; mode < 6; mode++) {
      std::string trace;
      EncodeFrames(x, mode, [&](size_t f, const EncoderState &st) {
        if (f + 1 >= onset && f <= onset + 2) trace += st.farEnd.engaged ? 'E' : '.';
        if (f > onset + 2) {
          EXPECT_EQ(st.farEnd.engaged, 0) << f0 << " Hz, mode " << mode << ", frame " << f;
        }
      });
      // Engaged as the sawtooth ends; released three frames into the speech.
      EXPECT_EQ(trace.front(), 'E') << f0 << " Hz, mode " << mode;
      EXPECT_EQ(trace.back(), '.') << f0 << " Hz, mode " << mode << " " << trace;
    }
  }
}
