// SPDX-License-Identifier: BSD-3-Clause
// LSP vectors at the edge of stability at the far end. Where a frame's LSP
// indices decode to a vector that still fails the spacing check after the
// corrections, a decoder that falls back (mervox's does) plays the previous
// frame's vector and others keep the corrected one; an encoder that sends such indices is heard
// differently by each. A bell-like FM tone and a fast chirp reached that case
// (the bell's frames fell to -5 dB against the reconstruction, the chirp's
// decoder clipped at full scale where the reconstruction peaked at 12000):
// no frame of theirs may need the fallback now, in any mode, and every second
// agrees with the reconstruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bitstream/unpack_frame.h"
#include "lpc/dequant_lsp.h"
#include "support/speech.h"
#include "tables/lsp_tables.h"

using namespace mervox_test;

namespace {

constexpr int kRate = 8000;
const double kPi = std::acos(-1.0);

struct EdgeCase {
  std::string name;
  std::vector<int16_t> pcm;
};

// A struck bell, once a second: 1200 Hz modulated at 4200 Hz (index 6), both
// decaying with 0.3 s.
std::vector<int16_t> Bell(double dbfs) {
  std::vector<int16_t> v(3 * kRate);
  for (size_t n = 0; n < v.size(); n++) {
    const double t = (double)(n % kRate) / kRate, decay = std::exp(-t / 0.3);
    const double a = 32768.0 * std::pow(10.0, dbfs / 20.0) * decay;
    v[n] = (int16_t)std::lround(a * std::sin(2 * kPi * 1200 * t + 6.0 * decay * std::sin(2 * kPi * 4200 * t)));
  }
  return v;
}

// 100 to 3800 Hz, exponential, in 0.8 s, then 0.1 s of silence, repeated.
std::vector<int16_t> Chirp(double dbfs) {
  std::vector<int16_t> v(3 * kRate);
  const size_t len = 6400, period = 7200;
  double phase = 0.0;
  for (size_t n = 0; n < v.size(); n++) {
    const size_t m = n % period;
    if (m >= len) continue;
    phase += 2 * kPi * 100.0 * std::pow(38.0, (double)m / len) / kRate;
    v[n] = (int16_t)std::lround(32768.0 * std::pow(10.0, dbfs / 20.0) * std::sin(phase));
  }
  return v;
}

// Frames whose LSP decoding needs the fallback, followed as mervox's
// decoder does (the previous vector carried over a failure and an
// untransmitted frame).
int FallbackFrames(const Encoded &e) {
  float prev[10];
  for (int j = 0; j < 10; j++) prev[j] = mervox::LspMeanVector[j];
  int count = 0;
  size_t off = 0;
  for (int bytes : e.frameBytes) {
    mervox::FrameParams fp;
    int32_t lowRate, n;
    EXPECT_EQ(mervox::UnpackFrame(&e.stream[off], bytes, &fp, &lowRate, &n), mervox::kUnpackOk);
    off += (size_t)bytes;
    if (bytes == 1) continue;
    float lsp[10];
    if (!mervox::DequantLsp(lsp, prev, fp.lspIndex, 0)) count++;
    for (int j = 0; j < 10; j++) prev[j] = lsp[j];
  }
  return count;
}

class FarEndLsp : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(FarEndLsp, NoFrameNeedsTheLspFallback) {
  const int mode = GetParam();
  const EdgeCase cases[] = {
      {"bell-6dBFS", Bell(-6.0)}, {"bell-15dBFS", Bell(-15.0)},
      {"chirp-3dBFS", Chirp(-3.0)}, {"chirp-10dBFS", Chirp(-10.0)},
  };
  for (const EdgeCase &c : cases) {
    const Encoded e = EncodeWithRecon(c.pcm, mode);
    ASSERT_EQ(ValidateStream(e, mode), "") << c.name;
    EXPECT_EQ(FallbackFrames(e), 0) << c.name;

    std::vector<int16_t> dec;
    if (!DecodeWithFfmpeg(e.stream, "lsp_m" + std::to_string(mode) + "_" + c.name, &dec))
      GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
    ASSERT_EQ(dec.size(), e.frameBytes.size() * 240) << c.name;
    double worst = 1e9;
    for (size_t s = 0; s + kRate <= dec.size(); s += kRate) worst = std::fmin(worst, SnrDb(e.recon, dec, s, s + kRate));
    int decoderOnlyClips = 0;
    for (size_t i = 0; i < dec.size(); i++)
      decoderOnlyClips += (dec[i] == 32767 || dec[i] == -32768) && std::fabs(e.recon[i]) < 32767.0f;
    std::printf("mode %d %-13s agreement %5.1f dB (worst second), %d decoder-only clipped samples\n", mode,
                c.name.c_str(), worst, decoderOnlyClips);
    // Measured 47.4-54.6 dB (bell), 41.2-42.0 dB (chirp); 19-23 and 1.5-7.5
    // dB while the fallback frames were sent.
    EXPECT_GE(worst, 30.0) << c.name;
    EXPECT_EQ(decoderOnlyClips, 0) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, FarEndLsp, ::testing::Values(0, 1, 2, 3, 4, 5));
