// Every stream must decode with an independent decoder, and what that
// decoder hears must be what the encoder believes it hears: the encoder's
// own reconstruction (float) and the decoder's output (fixed point) describe
// the same frames, so they agree closely. A bitstream fault or a missing
// contribution drops the agreement far below the bound.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/speech.h"

using namespace mervox_test;

namespace {

const char *const kFiles[] = {"hts1a.raw", "hts2a.raw", "morig.raw", "forig.raw", "kristoff.raw"};

// Segmental SNR of the decoded speech against the input, which the coded
// speech lags by 60 samples; silent segments are left out.
double SegmentalSnr(const std::vector<int16_t> &input, const std::vector<int16_t> &dec) {
  double sum = 0;
  int count = 0;
  for (size_t s = 60; s + 240 <= dec.size() && s + 240 - 60 <= input.size(); s += 240) {
    double e = 0, n = 0;
    for (size_t i = s; i < s + 240; i++) {
      const double x = input[i - 60];
      e += x * x;
      n += (x - dec[i]) * (x - dec[i]);
    }
    if (e < 240.0 * 100.0 * 100.0) continue;
    double snr = n == 0 ? 40.0 : 10.0 * std::log10(e / n);
    sum += std::fmax(-10.0, std::fmin(40.0, snr));
    count++;
  }
  return count ? sum / count : 0.0;
}

class FarEnd : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(FarEnd, DecoderAgreesWithEncoderReconstruction) {
  const int mode = GetParam();
  double segTotal = 0;
  int files = 0;
  for (const char *name : kFiles) {
    const std::vector<int16_t> pcm = LoadCodec2(name);
    if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
    const Encoded e = EncodeWithRecon(pcm, mode);
    EXPECT_EQ(ValidateStream(e, mode), "") << name;
    std::vector<int16_t> dec;
    if (!DecodeWithFfmpeg(e.stream, "far_end_m" + std::to_string(mode) + "_" + name, &dec))
      GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
    ASSERT_EQ(dec.size(), e.frameBytes.size() * 240) << name;
    const double snr = SnrDb(e.recon, dec, 0, dec.size());
    const double seg = SegmentalSnr(pcm, dec);
    std::printf("mode %d %-14s decoder vs reconstruction %6.2f dB, segmental SNR vs input %6.2f dB\n", mode,
                name, snr, seg);
    EXPECT_GE(snr, 35.0) << name;
    segTotal += seg;
    files++;
  }
  std::printf("mode %d mean segmental SNR %.2f dB\n", mode, segTotal / files);
  RecordProperty("mean_segmental_snr_db", std::to_string(segTotal / files));
}

INSTANTIATE_TEST_SUITE_P(SpeechModes, FarEnd, ::testing::Values(0, 1, 2, 3));
