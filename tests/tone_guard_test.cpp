// SPDX-License-Identifier: BSD-3-Clause
// Tone guard: the damping flags of the gain rows, the tone test of a frame,
// and when the guard engages and releases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "api/encode_frame.h"
#include "lpc/high_pass.h"
#include "api/encoder_state.h"
#include "bitstream/unpack_frame.h"
#include "excitation/tone_guard.h"
#include "support/speech.h"
#include "tables/acb_gain_tables.h"
#include "tables/acb_row_damped.h"

using namespace mervox;

namespace {

// max over w of |sum_j b_j e^(-iwj)| on a dense grid with a local golden
// section refinement, straight from the float gains (no polynomial).
double PeakGain(const float *row) {
  auto gain = [row](double w) {
    std::complex<double> s = 0.0;
    for (int j = 0; j < 5; j++) s += (double)row[j] * std::polar(1.0, -w * j);
    return std::abs(s);
  };
  const int n = 4096;
  const double pi = std::acos(-1.0);
  int best = 0;
  for (int i = 1; i <= n; i++)
    if (gain(pi * i / n) > gain(pi * best / n)) best = i;
  double lo = pi * std::max(best - 1, 0) / n, hi = pi * std::min(best + 1, n) / n;
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  for (int it = 0; it < 80; it++) {
    const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    if (gain(a) < gain(b))
      lo = a;
    else
      hi = b;
  }
  return std::max(gain(0.5 * (lo + hi)), gain(pi * best / n));
}

// 360 high-passed samples of a sum of sinusoids (amplitude, Hz, phase),
// rounded to integers as the input would be.
struct Sine {
  double amp, hz, phase;
};
std::vector<float> Buffer(std::initializer_list<Sine> parts) {
  std::vector<float> x(360);
  for (int n = 0; n < 360; n++) {
    double s = 0.0;
    for (const Sine &p : parts) s += p.amp * std::sin(2.0 * std::acos(-1.0) * p.hz * n / 8000.0 + p.phase);
    x[(size_t)n] = (float)std::lround(s);
  }
  return x;
}

}  // namespace

// Every row of both tables, recomputed from its gains: a row is among the
// set's first rows exactly where the predictor's peak gain is at most the
// set's bound (0.9 for the damped rows, 0.945 for the periodic tier's). No
// row lies within 0.002 of either bound, far beyond the grid's error.
TEST(AcbRowDamped, LeadingRowsAreThoseWithPeakGainAtMostTheBound) {
  struct Table {
    const float (*rows)[20];
    int32_t count;
    int n;
    double bound;
  } tables[] = {{acbGainTable85, acbDampedRows85, 85, 0.9},
                {acbGainTable170, acbDampedRows170, 170, 0.9},
                {acbGainTable85, acbPeriodicRows85, 85, 0.945},
                {acbGainTable170, acbPeriodicRows170, 170, 0.945}};
  for (const Table &t : tables)
    for (int r = 0; r < t.n; r++) {
      const double peak = PeakGain(t.rows[r]);
      EXPECT_GT(std::fabs(peak - t.bound), 0.002) << t.n << " row " << r << " bound " << t.bound;
      EXPECT_EQ(r < t.count, peak <= t.bound) << t.n << " row " << r << " peak " << peak;
    }
  // A few by hand: the counts the comments name; the loudest rows are far above 1.
  EXPECT_EQ(acbDampedRows85, 36);
  EXPECT_EQ(acbDampedRows170, 65);
  EXPECT_EQ(acbPeriodicRows85, 41);
  EXPECT_EQ(acbPeriodicRows170, 76);
  EXPECT_NEAR(PeakGain(acbGainTable85[84]), 1.86, 0.01);
  EXPECT_NEAR(PeakGain(acbGainTable170[169]), 2.24, 0.01);
}

// A 700 Hz tone at amplitude 1000 plus uniform noise of the given peak,
// rounded: the noise sets where the predictor's residual falls.
std::vector<float> ToneWithNoise(double noisePeak) {
  std::vector<float> x(360);
  uint32_t seed = 7;
  for (int n = 0; n < 360; n++) {
    seed = seed * 1664525u + 1013904223u;
    const double u = ((seed >> 8) & 0xFFFF) / 65536.0 - 0.5;
    x[(size_t)n] = (float)std::lround(1000.0 * std::sin(2.0 * std::acos(-1.0) * 700.0 * n / 8000.0 + 0.4) +
                                      noisePeak * 2.0 * u);
  }
  return x;
}

// The tone test of one frame, where the encoder runs it: each buffer three
// times over into a new guard with the far-end loop rising, so that the
// tone tier (two frames) and the periodic tier (three) have both had their
// frames. Tones that cross zero 160 times or more in the 240 new samples
// (about 2670 Hz and up) are high tones. The noisy tones sit within 0.7 dB of each bound, on either side
// (residual 2^-15.64, 2^-14.27, 2^-9.49, 2^-8.50 of the energy).
TEST(ToneGuard, ToneTestOfOneFrame) {
  const double a10 = 32768.0 * std::pow(10.0, -10.0 / 20.0), a30 = a10 / 10.0;
  std::vector<float> noise(360);
  uint32_t seed = 1;
  for (float &v : noise) {
    seed = seed * 1664525u + 1013904223u;
    v = (float)(int32_t)((seed >> 16) % 2001) - 1000.0f;
  }
  std::vector<float> tail(360);  // what the high-pass leaves when the input stops
  for (int n = 0; n < 360; n++) tail[(size_t)n] = (float)(3000.0 * std::pow(127.0 / 128.0, n));
  std::vector<float> jump = Buffer({{a10, 1000.0, 0.0}});
  const std::vector<float> late = Buffer({{a10, 1000.0, 3.14159}});
  for (int n = 200; n < 360; n++) jump[(size_t)n] = late[(size_t)n];
  const int32_t tone = kToneGuardTone, high = kToneGuardHighTone, periodic = kToneGuardPeriodic,
                off = kToneGuardOff;
  struct Case {
    const char *what;
    std::vector<float> x;
    int32_t guard;
  } cases[] = {
      {"200 Hz, -10 dBFS", Buffer({{a10, 200.0, 0.3}}), tone},
      {"1000 Hz (period 8, exactly periodic)", Buffer({{a10, 1000.0, 0.0}}), tone},
      {"2000 Hz, -30 dBFS", Buffer({{a30, 2000.0, 1.0}}), tone},
      {"2600 Hz (about 156 zero crossings)", Buffer({{a10, 2600.0, 0.2}}), tone},
      {"2720 Hz (about 163 zero crossings), a high tone", Buffer({{a10, 2720.0, 0.2}}), high},
      {"3000 Hz, -20 dBFS", Buffer({{a10 / 3.16, 3000.0, 0.7}}), high},
      {"3400 Hz, -30 dBFS", Buffer({{a30, 3400.0, 0.5}}), high},
      {"DTMF 1 (697 + 1209 Hz)", Buffer({{a10 / 2, 697.0, 0.0}, {a10 / 2, 1209.0, 2.0}}), tone},
      {"ringback (440 + 480 Hz)", Buffer({{a10 / 2, 440.0, 0.0}, {a10 / 2, 480.0, 0.0}}), tone},
      {"DTMF D (941 + 1633 Hz)", Buffer({{a10 / 2, 941.0, 0.0}, {a10 / 2, 1633.0, 1.0}}), tone},
      {"tone, residual just below 2^-15", ToneWithNoise(4.0), tone},
      {"tone, residual just above 2^-15", ToneWithNoise(6.5), periodic},
      {"tone, residual just below 2^-9", ToneWithNoise(34.0), periodic},
      {"tone, residual just above 2^-9", ToneWithNoise(48.0), off},
      {"digital silence", std::vector<float>(360, 0.0f), off},
      {"white noise", noise, off},
      {"exponential tail", tail, off},
      {"1000 Hz with a phase jump", jump, off},
      {"three tones", Buffer({{a30, 400.0, 0.0}, {a30, 1100.0, 0.0}, {a30, 2500.0, 0.0}}), off},
  };
  for (const Case &c : cases) {
    ToneGuardState tg;
    ResetToneGuard(&tg);
    int32_t got = off;
    for (int f = 0; f < 3; f++) got = UpdateToneGuard(&tg, c.x.data(), 1);
    EXPECT_EQ(got, c.guard) << c.what;
  }
}

TEST(ToneGuard, EngagesOnTheSecondToneFrameAndReleasesOnTheFirstOther) {
  const std::vector<float> tone = Buffer({{10000.0, 700.0, 0.0}});
  const std::vector<float> other(360, 0.0f);
  ToneGuardState tg;
  tg.toneFrames = 77;
  ResetToneGuard(&tg);
  const struct {
    bool toneFrame;
    int32_t guard;
  } steps[] = {{true, kToneGuardOff},  {true, kToneGuardTone}, {true, kToneGuardTone},
               {false, kToneGuardOff}, {true, kToneGuardOff},  {true, kToneGuardTone}};
  int i = 0;
  for (const auto &s : steps) {
    EXPECT_EQ(UpdateToneGuard(&tg, (s.toneFrame ? tone : other).data(), 0), s.guard) << "step " << i;
    i++;
  }
}

// The periodic tier waits for three periodic frames and a rising far-end
// loop, then holds (latched) whatever the loop does until a frame is not
// periodic; the tone tier takes precedence.
TEST(ToneGuard, PeriodicTierNeedsTheLoopRisingThenHoldsUntilAFrameFails) {
  const std::vector<float> periodic = ToneWithNoise(34.0), tone = Buffer({{10000.0, 700.0, 0.0}});
  const std::vector<float> other(360, 0.0f);
  const struct {
    const std::vector<float> *x;
    int32_t rising, guard;
  } steps[] = {{&periodic, 1, kToneGuardOff},      {&periodic, 1, kToneGuardOff},
               {&periodic, 0, kToneGuardOff},      {&periodic, 0, kToneGuardOff},
               {&periodic, 1, kToneGuardPeriodic}, {&periodic, 0, kToneGuardPeriodic},
               {&tone, 0, kToneGuardPeriodic},     {&tone, 0, kToneGuardTone},
               {&periodic, 0, kToneGuardPeriodic}, {&other, 1, kToneGuardOff},
               {&periodic, 1, kToneGuardOff},      {&periodic, 1, kToneGuardOff},
               {&periodic, 1, kToneGuardPeriodic}};
  ToneGuardState tg;
  ResetToneGuard(&tg);
  int i = 0;
  for (const auto &s : steps) {
    EXPECT_EQ(UpdateToneGuard(&tg, s.x->data(), s.rising), s.guard) << "step " << i;
    i++;
  }
}

// On the encoder's own path: once the guard holds (from the third frame), a
// held 2000 Hz tone keeps to the damped rows, a 3000 Hz one to the looser
// rows of the periodic tier; at 5.3 kbit/s it uses some of the rows that
// only those allow (at 6.3 kbit/s it needs none: rows up to 29 of 85).
TEST(ToneGuard, HighTonesKeepToTheLooserRowsOnTheEncodersPath) {
  const struct {
    double hz;
    int32_t mode;
    bool high, usesLooseRows;
  } cases[] = {{2000.0, 0, false, false},
               {2000.0, 1, false, false},
               {3000.0, 0, true, true},
               {3000.0, 1, true, false},
               {3000.0, 2, true, true}};
  for (const auto &c : cases) {
    static EncoderState st;
    EncoderSettings set;
    StartEncoder(&st, &set, (int16_t)c.mode);
    int32_t most = 0, past = 0;
    for (int f = 0; f < 60; f++) {
      int16_t pcm[240];
      for (int n = 0; n < 240; n++)
        pcm[n] = (int16_t)std::lround(3277.0 * std::sin(2.0 * std::acos(-1.0) * c.hz * (240 * f + n) / 8000.0));
      uint8_t out[24];
      const int32_t bytes = EncodeFrame(&st, set, pcm, out, nullptr);
      if (f < 2) continue;
      FrameParams fp;
      int32_t lowRate = 0, got = 0;
      ASSERT_EQ(UnpackFrame(out, bytes, &fp, &lowRate, &got), kUnpackOk);
      for (int k = 0; k < 4; k++) {
        const bool big = lowRate != 0 || fp.lag[k / 2] >= 58;
        const int32_t row = fp.sub[k].acbGainIndex;
        const int32_t damped = big ? acbDampedRows170 : acbDampedRows85;
        const int32_t loose = big ? acbPeriodicRows170 : acbPeriodicRows85;
        ASSERT_LT(row, c.high ? loose : damped) << c.hz << " Hz mode " << c.mode << " frame " << f;
        past += row >= damped;
        most = std::max(most, row);
      }
    }
    if (c.usesLooseRows) {
      EXPECT_GT(past, 0) << c.hz << " Hz mode " << c.mode << ": highest row " << most;
    }
  }
}

// The guard must never engage on speech, or speech would not stay bit-exact:
// on no codec2 speech recording does either tier engage.
TEST(ToneGuard, NoSpeechFramePassesTheToneTest) {
  const char *const files[] = {"hts1a.raw", "hts2a.raw", "morig.raw", "forig.raw", "kristoff.raw",
                               "mmt1.raw", "hts.raw", "cq_ref.raw", "m2400.raw", "f2400.raw",
                               "vk5qi.raw", "ve9qrp.raw", "g3plx.raw", "big_dog.raw", "cross.raw"};
  int seen = 0;
  for (const char *name : files) {
    const std::vector<int16_t> pcm = mervox_test::LoadCodec2(name);
    if (pcm.empty()) continue;
    seen++;
    // The frame buffers as the encoder sees them: high-passed, 120 + 240.
    static EncoderState st;
    std::memset(&st, 0, sizeof st);
    ResetEncoderState(&st);
    ToneGuardState tg;
    ResetToneGuard(&tg);
    for (size_t f = 0; f + 240 <= pcm.size(); f += 240) {
      for (size_t n = 0; n < 240; n++) st.hist.speechHist[120 + n] = pcm[f + n];
      ApplyHighPass(st.hist.speechHist, &st.mem.hpfPrevIn);
      // The loop counted as rising throughout: neither tier may engage.
      ASSERT_EQ(UpdateToneGuard(&tg, st.hist.speechHist, 1), kToneGuardOff) << name << " frame " << f / 240;
      std::memmove(st.hist.speechHist, st.hist.speechHist + 240, sizeof(float) * 120);
    }
  }
  if (seen == 0) GTEST_SKIP() << "codec2-examples not installed";
}

// The sums of the tone test run in vector lanes on the faster paths: on every
// path the residual and the energy must be those of the rule computed plainly
// (each phi(i, j) one sum over n = 4..359), bit for bit. Noise and speech make
// the sums of one diagonal differ, so a sum in the wrong lane shows.
TEST(ToneGuard, ToneResidualFollowsTheRule) {
  auto reference = [](const float *x, double *residual, double *energy) {
    double e1 = 0.0, e2 = 0.0;
    for (int n = 0; n < 180; n++) e1 += (double)x[n] * x[n];
    for (int n = 180; n < 360; n++) e2 += (double)x[n] * x[n];
    if (e1 * 4.0 < e2 || e2 * 4.0 < e1) return false;
    double phi[5][5];
    for (int i = 0; i < 5; i++)
      for (int j = 0; j < 5; j++) {
        double acc = 0.0;
        for (int n = 4; n < 360; n++) acc += (double)x[n - i] * x[n - j];
        phi[i][j] = acc;
      }
    if (phi[0][0] == 0.0) return false;
    double a[5][5];
    for (int i = 0; i < 5; i++)
      for (int j = 0; j < 5; j++) a[i][j] = phi[(i + 1) % 5][(j + 1) % 5] + (i == j ? phi[0][0] / 1073741824.0 : 0.0);
    for (int k = 0; k < 4; k++)
      for (int i = k + 1; i < 5; i++) {
        const double l = a[i][k] / a[k][k];
        for (int j = k + 1; j <= i; j++) a[i][j] -= l * a[j][k];
      }
    *residual = a[4][4];
    *energy = phi[0][0];
    return true;
  };
  std::vector<std::vector<float>> frames = {Buffer({{9000.0, 300.0, 0.2}}),
                                            Buffer({{5000.0, 697.0, 0.0}, {5000.0, 1209.0, 2.0}})};
  uint32_t seed = 7;
  for (int f = 0; f < 4; f++) {  // noise, loud and quiet, and a half-loud frame the level check stops
    std::vector<float> x(360);
    for (int n = 0; n < 360; n++) {
      seed = seed * 1664525u + 1013904223u;
      x[(size_t)n] = (float)((int32_t)(seed >> 16) % 30001 - 15000) / (f == 3 && n >= 180 ? 1.0f : (float)(1 + 40 * f));
    }
    frames.push_back(x);
  }
  const std::vector<int16_t> pcm = mervox_test::LoadCodec2("hts1a.raw");
  for (size_t f = 0; f + 360 <= pcm.size(); f += 2400) frames.emplace_back(pcm.begin() + (long)f, pcm.begin() + (long)f + 360);
  // On the active path; tests/kernels checks the others against the plain one.
  for (size_t i = 0; i < frames.size(); i++) {
    double r = -1.0, e = -1.0, rr = -1.0, re = -1.0;
    const bool got = ToneResidual(frames[i].data(), &r, &e), want = reference(frames[i].data(), &rr, &re);
    ASSERT_EQ(got, want) << "frame " << i;
    if (want) {
      EXPECT_EQ(r, rr) << "frame " << i;
      EXPECT_EQ(e, re) << "frame " << i;
    }
  }
}
