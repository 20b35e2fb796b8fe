// SPDX-License-Identifier: BSD-3-Clause
// The first speech frame after a pause whose comfort noise may have the
// other sign at the far end: where a comfort-noise half frame decided its
// pulses' sign by |b| < kComfortSignTie, the subframes of the next speech
// frame whose lags can reach into the noise take no pitch contribution
// (gain row 0); otherwise the frame is coded as usual.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "api/encode_frame.h"
#include "api/encoder_state.h"
#include "bitstream/unpack_frame.h"
#include "support/speech.h"

using namespace mervox;
using namespace mervox_test;

namespace {

// A 100 Hz buzz (lag 80: subframes 0 and 1 reach back into the previous
// frame), so that a usual search takes a pitch contribution at once.
std::vector<int16_t> Buzz(size_t n) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; i++) {
    const double t = (double)(i % 80);
    v[i] = (int16_t)std::lround(6000.0 * std::exp(-t / 12.0) * std::cos(0.6 * t));
  }
  return v;
}

std::vector<int16_t> BuzzPauseBuzz() {
  std::vector<int16_t> v = Buzz(8000);
  const std::vector<int16_t> noise = LowNoise(16000, -60.0, 7);
  v.insert(v.end(), noise.begin(), noise.end());
  const std::vector<int16_t> again = Buzz(8000);
  v.insert(v.end(), again.begin(), again.end());
  return v;
}

std::vector<int16_t> ReadRaw(const std::string &path) {
  std::vector<int16_t> v;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    int16_t buf[240];
    size_t n;
    while ((n = std::fread(buf, sizeof buf[0], 240, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
  }
  while (v.size() % 240) v.push_back(0);
  return v;
}

FrameParams Unpack(const uint8_t *bytes, int32_t n) {
  FrameParams fp{};
  int32_t lowRate = 0, len = 0;
  UnpackFrame(bytes, n, &fp, &lowRate, &len);
  return fp;
}

struct Case {
  const char *name;
  std::vector<int16_t> pcm;
  int mode;
  bool tie;  // a near-tie in the pause before the first speech frame after it
};

}  // namespace

TEST(PauseOnset, FirstSpeechFrameAfterANearTieTakesNoPitchFromTheNoise) {
  // noise_burst_noise: the one comfort-noise frame before its burst decides
  // its signs by |b| of 1.12 and 4.84, above the bound, so the burst's first
  // frame is coded as usual (and its reference stream stays as it is).
  const Case cases[] = {
      {"buzz, -60 dBFS pause, buzz", BuzzPauseBuzz(), 4, true},
      {"buzz, -60 dBFS pause, buzz", BuzzPauseBuzz(), 5, true},
      {"noise_burst_noise", ReadRaw(MERVOX_VECTORS_DIR "/noise_burst_noise.raw"), 5, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + ", mode " + std::to_string(c.mode));
    ASSERT_FALSE(c.pcm.empty());
    auto st = std::make_unique<EncoderState>();
    EncoderSettings set;
    StartEncoder(st.get(), &set, (int16_t)c.mode);
    int onsets = 0;
    bool inPause = false;
    for (size_t f = 0; f + 240 <= c.pcm.size(); f += 240) {
      const EncoderState before = *st;
      uint8_t out[24];
      const int32_t n = EncodeFrame(st.get(), set, &c.pcm[f], out, nullptr);
      if (n < 20) {
        inPause = true;
        continue;
      }
      if (!inPause) continue;
      inPause = false;
      onsets++;
      EXPECT_EQ(before.cng.signTie != 0, c.tie) << "frame " << f / 240;
      EXPECT_EQ(st->cng.signTie, 0) << "frame " << f / 240 << ": the flag outlives the frame";
      const FrameParams fp = Unpack(out, n);
      // The same frame from the same state, the flag cleared: coded as usual.
      auto usual = std::make_unique<EncoderState>(before);
      usual->cng.signTie = 0;
      uint8_t outUsual[24];
      const int32_t nUsual = EncodeFrame(usual.get(), set, &c.pcm[f], outUsual, nullptr);
      const FrameParams fpUsual = Unpack(outUsual, nUsual);
      if (!c.tie) {
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), std::vector<uint8_t>(outUsual, outUsual + nUsual));
        continue;
      }
      // Subframe 0 always; 1 for a lag of 57 or more; 2 for 117 or more
      // (the lag a row-0 subframe codes is the one the search received).
      const bool reaches[4] = {true, fp.lag[0] >= 57, fp.lag[1] >= 117, false};
      ASSERT_TRUE(reaches[1] && !reaches[2]) << "lags " << fp.lag[0] << ", " << fp.lag[1];
      for (int k = 0; k < 4; k++) {
        if (reaches[k]) {
          EXPECT_EQ(fp.sub[k].acbGainIndex, 0) << "subframe " << k;
        } else {
          EXPECT_NE(fp.sub[k].acbGainIndex, 0) << "subframe " << k << " cannot reach the noise";
        }
      }
      // Usually these subframes do take a pitch contribution.
      EXPECT_NE(fpUsual.sub[0].acbGainIndex, 0);
      EXPECT_NE(fpUsual.sub[1].acbGainIndex, 0);
    }
    EXPECT_GE(onsets, 1);
  }
}
