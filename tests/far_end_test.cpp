// Every stream must decode with an independent decoder, and what that
// decoder hears must be what the encoder believes it hears: the encoder's
// own reconstruction (float) and the decoder's output (fixed point) describe
// the same frames, so they agree closely. A bitstream fault or a missing
// contribution drops the agreement far below its floor.
//
// Quality floors: for every mode and speech file, the segmental SNR of the
// decoded speech against the input and the decoder/reconstruction agreement
// must stay at what the encoder achieves, less a stated margin. A stage that
// gets worse (a wrong sign in the pulse update costs 1.5 to 3 dB of
// segmental SNR) fails here by name, not only through the output hashes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/speech.h"

using namespace mervox_test;

namespace {

// Below the measured values by these margins. Segmental SNR moves by a few
// hundredths of a dB when the output changes bit-exactly elsewhere; the
// agreement is a ratio of small errors and moves more.
const double kSegSnrMarginDb = 0.4;
const double kAgreementMarginDb = 2.0;

struct Measured {
  int mode;
  const char *file;
  double segSnrDb;     // decoded speech vs input, segmental
  double agreementDb;  // decoder output vs the encoder's reconstruction
};

// Measured with ffmpeg's decoder, postfilter off (as printed, to 0.01 dB).
const Measured kMeasured[] = {
    {0, "hts1a.raw", 8.54, 52.04}, {0, "hts2a.raw", 10.72, 47.62}, {0, "morig.raw", 11.80, 41.30},
    {0, "forig.raw", 9.82, 51.98}, {0, "kristoff.raw", 9.41, 48.01},
    {1, "hts1a.raw", 9.97, 52.10}, {1, "hts2a.raw", 12.22, 48.28}, {1, "morig.raw", 13.29, 49.12},
    {1, "forig.raw", 11.35, 52.55}, {1, "kristoff.raw", 10.70, 48.60},
    {2, "hts1a.raw", 8.79, 51.53}, {2, "hts2a.raw", 10.77, 47.32}, {2, "morig.raw", 12.18, 45.77},
    {2, "forig.raw", 9.97, 48.73}, {2, "kristoff.raw", 9.60, 48.34},
    {3, "hts1a.raw", 10.45, 51.80}, {3, "hts2a.raw", 12.26, 46.76}, {3, "morig.raw", 13.45, 46.93},
    {3, "forig.raw", 11.93, 53.20}, {3, "kristoff.raw", 10.98, 48.20},
};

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

TEST_P(FarEnd, SpeechQualityAndDecoderAgreementStayAtTheirFloors) {
  const int mode = GetParam();
  int files = 0;
  for (const Measured &m : kMeasured) {
    if (m.mode != mode) continue;
    const std::vector<int16_t> pcm = LoadCodec2(m.file);
    if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
    const Encoded e = EncodeWithRecon(pcm, mode);
    EXPECT_EQ(ValidateStream(e, mode), "") << m.file;
    std::vector<int16_t> dec;
    if (!DecodeWithFfmpeg(e.stream, "far_end_m" + std::to_string(mode) + "_" + m.file, &dec))
      GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
    ASSERT_EQ(dec.size(), e.frameBytes.size() * 240) << m.file;
    const double agreement = SnrDb(e.recon, dec, 0, dec.size());
    const double seg = SegmentalSnr(pcm, dec);
    std::printf("mode %d %-14s decoder vs reconstruction %6.2f dB (floor %.2f), segmental SNR vs input "
                "%6.2f dB (floor %.2f)\n",
                mode, m.file, agreement, m.agreementDb - kAgreementMarginDb, seg, m.segSnrDb - kSegSnrMarginDb);
    EXPECT_GE(seg, m.segSnrDb - kSegSnrMarginDb) << m.file << ": segmental SNR against the input";
    EXPECT_GE(agreement, m.agreementDb - kAgreementMarginDb) << m.file << ": decoder vs reconstruction";
    files++;
  }
  EXPECT_GT(files, 0);
}

INSTANTIATE_TEST_SUITE_P(SpeechModes, FarEnd, ::testing::Values(0, 1, 2, 3));
