// SPDX-License-Identifier: BSD-3-Clause
// The far end across pauses, frame by frame: speech with pauses of noise at
// several levels, and a tone interrupted by pauses, in the two modes with
// silence compression. The encoder keeps the comfort noise it generates in
// its excitation history, so the noise must be the far end's: SID frames
// agree with the decoder, and the first speech frames after a pause start
// from the decoder's state. With a comfort-noise lag range that the far end
// does not use (21 lags for the second half frame), SID frames agreed at a
// median of 11-12 dB and the loudest first frames fell to 17 dB.
//
// The agreement stays well short of exact: the decoder builds its comfort
// noise in fixed point, and the pulse amplitude, the smaller root of a
// quadratic whose two roots nearly always have almost the same magnitude,
// takes the sign of a small sum that rounds differently there. Where the
// signs part, the decoder's noise is the encoder's inverted (-6 dB) until
// another near-tie brings them back, and a pause that ends inverted costs
// the first speech frames after it 3 dB against unrelated noise, and more
// where a pitch loop carries it on. The encoder therefore codes the first
// speech frame after a pause with such a near-tie without a pitch
// contribution from the noise; before it did, the loudest first frames
// fell to 28.8-30.0 dB on speech and to 15.2 dB on the tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/speech.h"

using namespace mervox_test;

namespace {

std::vector<int16_t> Join(std::initializer_list<std::vector<int16_t>> parts) {
  std::vector<int16_t> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Five speech files, each followed by two seconds of pink noise at dbfs.
std::vector<int16_t> SpeechWithNoisePauses(double dbfs) {
  return Join({LoadCodec2("hts1a.raw"), LowNoise(16000, dbfs, 5), LoadCodec2("morig.raw"), LowNoise(16000, dbfs, 9),
               LoadCodec2("hts2a.raw"), LowNoise(16000, dbfs, 13), LoadCodec2("forig.raw"), LowNoise(16000, dbfs, 17),
               LoadCodec2("kristoff.raw"), LowNoise(8000, dbfs, 21)});
}

// Speech and two-second gaps, all in white noise at dbfs.
std::vector<int16_t> SpeechInWhiteNoise(double dbfs) {
  std::vector<int16_t> v = Join({LoadCodec2("hts1a.raw"), std::vector<int16_t>(16000, 0), LoadCodec2("morig.raw"),
                                 std::vector<int16_t>(16000, 0), LoadCodec2("forig.raw"), std::vector<int16_t>(16000, 0)});
  const double amp = 32768.0 * std::pow(10.0, dbfs / 20.0) * std::sqrt(3.0);
  uint32_t seed = 3;
  for (int16_t &x : v) {
    seed = seed * 1664525u + 1013904223u;
    const double n = amp * (((seed >> 8) / 16777216.0) * 2.0 - 1.0);
    x = (int16_t)std::lround(std::fmax(-32768.0, std::fmin(32767.0, x + n)));
  }
  return v;
}

// 400 Hz at -20 dBFS for a second, then a second of pink noise at -60 dBFS,
// four times.
std::vector<int16_t> ToneWithPauses() {
  const double pi = std::acos(-1.0), amp = 32768.0 * 0.1;
  std::vector<int16_t> v;
  for (int k = 0; k < 4; k++) {
    for (int n = 0; n < 8000; n++) v.push_back((int16_t)std::lround(amp * std::sin(2.0 * pi * 400.0 * n / 8000.0)));
    const std::vector<int16_t> z = LowNoise(8000, -60.0, 3 + (uint32_t)k);
    v.insert(v.end(), z.begin(), z.end());
  }
  return v;
}

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Decoder against the reconstruction over one frame.
double FrameSnrDb(const Encoded &e, const std::vector<int16_t> &dec, size_t f) {
  return std::fmin(100.0, SnrDb(e.recon, dec, f * 240, (f + 1) * 240));
}

double FrameRms(const Encoded &e, size_t f) {
  double s = 0.0;
  for (size_t i = f * 240; i < (f + 1) * 240; i++) s += (double)e.recon[i] * e.recon[i];
  return std::sqrt(s / 240.0);
}

struct ByType {
  std::vector<double> sid, untransmitted, firstAfterPause;  // per-frame agreement, dB
  double worstLoudFirst = 200.0;  // the worst of the first three at RMS 300 or more
  double speechDb = 0.0;          // all speech frames together
};

ByType Measure(const Encoded &e, const std::vector<int16_t> &dec) {
  ByType m;
  double sig = 0.0, err = 0.0;
  int sincePause = 3;
  for (size_t f = 0; f < e.frameBytes.size(); f++) {
    const int n = e.frameBytes[f];
    if (n < 20) {
      (n == 4 ? m.sid : m.untransmitted).push_back(FrameSnrDb(e, dec, f));
      sincePause = 0;
      continue;
    }
    for (size_t i = f * 240; i < (f + 1) * 240; i++) {
      sig += (double)e.recon[i] * e.recon[i];
      err += ((double)e.recon[i] - dec[i]) * ((double)e.recon[i] - dec[i]);
    }
    if (sincePause < 3) {
      const double db = FrameSnrDb(e, dec, f);
      m.firstAfterPause.push_back(db);
      if (FrameRms(e, f) >= 300.0) m.worstLoudFirst = std::fmin(m.worstLoudFirst, db);
      sincePause++;
    }
  }
  m.speechDb = 10.0 * std::log10(sig / err);
  return m;
}

struct Input {
  const char *name;
  std::vector<int16_t> pcm;
  bool pooled;             // in the pooled speech figures
  double speechDb[2];      // measured agreement over speech frames, modes 4, 5
  double sidMedianDb[2];   // measured median over SID frames
  double loudFirstDb[2];   // measured worst of the first three at RMS 300 or more
};

// Measured with the decoder's postfilter off; floors below by the margins.
// Before the far end's lag range: SID medians 8.7-15.9 dB everywhere.
const double kSpeechMarginDb = 2.0, kSidMarginDb = 4.0, kLoudFirstMarginDb = 4.0;

std::vector<Input> Inputs() {
  return {
      {"pink-60dBFS", SpeechWithNoisePauses(-60.0), true, {48.58, 49.76}, {22.9, 28.7}, {43.3, 46.7}},
      {"pink-50dBFS", SpeechWithNoisePauses(-50.0), true, {48.52, 49.45}, {23.4, 23.7}, {43.3, 47.7}},
      {"pink-40dBFS", SpeechWithNoisePauses(-40.0), true, {48.06, 49.53}, {22.2, 24.0}, {43.3, 47.7}},
      {"white-45dBFS", SpeechInWhiteNoise(-45.0), true, {52.91, 53.60}, {46.2, 45.9}, {49.4, 49.9}},
      {"tone400+pauses", ToneWithPauses(), false, {34.07, 38.52}, {28.2, 29.4}, {36.5, 39.6}},
  };
}

class FarEndPause : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(FarEndPause, ComfortNoiseAndTheFramesAfterItAgreeWithTheDecoder) {
  const int mode = GetParam();
  if (LoadCodec2("hts1a.raw").empty()) GTEST_SKIP() << "codec2-examples not installed";
  ByType pool;
  for (const Input &in : Inputs()) {
    const Encoded e = EncodeWithRecon(in.pcm, mode);
    ASSERT_EQ(ValidateStream(e, mode), "") << in.name;
    std::vector<int16_t> dec;
    if (!DecodeWithFfmpeg(e.stream, "pause_m" + std::to_string(mode) + "_" + in.name, &dec))
      GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
    ASSERT_EQ(dec.size(), e.frameBytes.size() * 240) << in.name;
    const ByType m = Measure(e, dec);
    std::printf("mode %d %-15s SID %3zu frames median %5.1f dB, untransmitted %3zu median %5.1f dB, first three "
                "after a pause %3zu median %5.1f dB (worst at RMS 300+ %5.1f), speech frames %5.2f dB\n",
                mode, in.name, m.sid.size(), Median(m.sid), m.untransmitted.size(), Median(m.untransmitted),
                m.firstAfterPause.size(), Median(m.firstAfterPause), m.worstLoudFirst, m.speechDb);
    ASSERT_GT(m.sid.size(), 2u) << in.name;
    ASSERT_GT(m.firstAfterPause.size(), 5u) << in.name;
    EXPECT_GE(Median(m.sid), in.sidMedianDb[mode - 4] - kSidMarginDb) << in.name;
    EXPECT_GE(m.speechDb, in.speechDb[mode - 4] - kSpeechMarginDb) << in.name;
    EXPECT_GE(m.worstLoudFirst, in.loudFirstDb[mode - 4] - kLoudFirstMarginDb) << in.name;
    if (!in.pooled) continue;
    pool.sid.insert(pool.sid.end(), m.sid.begin(), m.sid.end());
    pool.firstAfterPause.insert(pool.firstAfterPause.end(), m.firstAfterPause.begin(), m.firstAfterPause.end());
    pool.worstLoudFirst = std::fmin(pool.worstLoudFirst, m.worstLoudFirst);
  }
  // Pooled over the speech inputs, measured: SID 26.7 / 28.7 dB (mode 4 / 5),
  // first three 37.3 / 37.8 dB, worst loud first frame 43.3 / 46.7 dB; with
  // the pitch contribution from the noise allowed after every pause: 27.4 /
  // 28.3, 35.8 / 36.7, 30.0 / 28.8; before the far end's lag range as well:
  // 11.4 / 11.9, 33.5 / 34.9, 17.3 / 18.4.
  std::printf("mode %d pooled: SID median %.1f dB, first three after a pause median %.1f dB, worst at RMS 300+ "
              "%.1f dB\n",
              mode, Median(pool.sid), Median(pool.firstAfterPause), pool.worstLoudFirst);
  EXPECT_GE(Median(pool.sid), 20.0);
  EXPECT_GE(Median(pool.firstAfterPause), 36.0);
  EXPECT_GE(pool.worstLoudFirst, 40.0);
}

INSTANTIATE_TEST_SUITE_P(SilenceModes, FarEndPause, ::testing::Values(4, 5));
