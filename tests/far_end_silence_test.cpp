// SPDX-License-Identifier: BSD-3-Clause
// Silence compression at the far end: streams with SID and untransmitted
// frames decode to the right length, speech frames still agree with the
// encoder's reconstruction, and over each comfort-noise stretch the decoder's
// noise has the energy the encoder generated. Energy, not waveforms: the
// decoder builds its comfort noise in fixed point and may resolve a near-tie
// of the pulse amplitude's root the other way, inverting the noise's sign.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/speech.h"

using namespace mervox_test;

namespace {

// The decoder's comfort-noise energy differs by at most 0.84 dB per stretch
// from the encoder's (measured, both modes); the bound leaves 0.66 dB.
const double kNoiseEnergyBoundDb = 1.5;

// Speech frames around the pauses, decoder vs reconstruction: measured per
// input and mode (with the far end's comfort-noise lag range); the floor is
// 2 dB below. Comfort noise that leaves the
// encoder's memories out of step with the decoder's shows here first.
const double kAgreementMarginDb = 2.0;

struct Input {
  const char *name;
  std::vector<int16_t> pcm;
  double agreementDb[2];  // modes 4, 5
};

std::vector<Input> Inputs() {
  auto join = [](std::initializer_list<std::vector<int16_t>> parts) {
    std::vector<int16_t> v;
    for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  return {
      {"speech+silence", join({LoadCodec2("hts1a.raw"), std::vector<int16_t>(16000, 0), LoadCodec2("morig.raw")}),
       {49.95, 50.98}},
      {"speech+noise-60", join({LoadCodec2("hts2a.raw"), LowNoise(16000, -60.0, 5), LoadCodec2("forig.raw")}),
       {47.70, 50.60}},
      {"speech+noise-40", join({LoadCodec2("morig.raw"), LowNoise(16000, -40.0, 9), LoadCodec2("kristoff.raw"),
                                LowNoise(16000, -40.0, 13)}),
       {45.70, 48.76}},
  };
}

double Energy(const std::vector<float> &v, size_t b, size_t e) {
  double s = 0;
  for (size_t i = b; i < e; i++) s += (double)v[i] * v[i];
  return s;
}

double Energy(const std::vector<int16_t> &v, size_t b, size_t e) {
  double s = 0;
  for (size_t i = b; i < e; i++) s += (double)v[i] * v[i];
  return s;
}

class FarEndSilence : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(FarEndSilence, SpeechAndComfortNoiseMatchTheDecoder) {
  const int mode = GetParam();
  if (LoadCodec2("hts1a.raw").empty()) GTEST_SKIP() << "codec2-examples not installed";
  for (const Input &in : Inputs()) {
    const Encoded e = EncodeWithRecon(in.pcm, mode);
    EXPECT_EQ(ValidateStream(e, mode), "") << in.name;
    std::vector<int16_t> dec;
    if (!DecodeWithFfmpeg(e.stream, "silence_m" + std::to_string(mode) + "_" + in.name, &dec))
      GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
    const size_t frames = e.frameBytes.size();
    ASSERT_EQ(dec.size(), frames * 240) << in.name;

    int counts[3] = {0, 0, 0};  // speech, SID, untransmitted
    double sigSpeech = 0, errSpeech = 0;
    int stretches = 0;
    for (size_t f = 0; f < frames;) {
      const int n = e.frameBytes[f];
      if (n >= 20) {
        counts[0]++;
        for (size_t i = f * 240; i < (f + 1) * 240; i++) {
          sigSpeech += (double)e.recon[i] * e.recon[i];
          errSpeech += ((double)e.recon[i] - dec[i]) * ((double)e.recon[i] - dec[i]);
        }
        f++;
        continue;
      }
      size_t g = f;  // a comfort-noise stretch: frames f..g-1
      while (g < frames && e.frameBytes[g] < 20) {
        counts[e.frameBytes[g] == 4 ? 1 : 2]++;
        g++;
      }
      // One LSB squared per sample keeps digital silence (both near zero) comparable.
      const double floor = 240.0 * (double)(g - f);
      const double db = 10.0 * std::log10((Energy(dec, f * 240, g * 240) + floor) /
                                          (Energy(e.recon, f * 240, g * 240) + floor));
      EXPECT_LE(std::fabs(db), kNoiseEnergyBoundDb) << in.name << ": comfort noise frames " << f << ".." << g - 1;
      stretches++;
      f = g;
    }
    const double snr = errSpeech == 0 ? 200.0 : 10.0 * std::log10(sigSpeech / errSpeech);
    std::printf("mode %d %-16s frames: %d speech, %d SID, %d untransmitted; %d noise stretches; "
                "speech frames decoder vs reconstruction %.2f dB\n",
                mode, in.name, counts[0], counts[1], counts[2], stretches, snr);
    EXPECT_GE(snr, in.agreementDb[mode - 4] - kAgreementMarginDb) << in.name;
    EXPECT_GT(counts[1], 0) << in.name << ": no SID frame";
    EXPECT_GT(counts[2], 0) << in.name << ": no untransmitted frame";
  }
}

INSTANTIATE_TEST_SUITE_P(SilenceModes, FarEndSilence, ::testing::Values(4, 5));
