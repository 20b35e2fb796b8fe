// SPDX-License-Identifier: BSD-3-Clause
// Held tones at the far end: single tones across the band, dialling digits,
// call-progress and answer tones, four seconds each. The decoder's pitch loop
// must stay in step with the encoder's: its output agrees with the encoder's
// reconstruction over every second, never clips, keeps the tone's level and
// frequencies, and a decoder that joins the stream late catches up.
// Without the tone guard about a third of these cases drift until the
// decoder saturates (a 2000 Hz tone comes out as 1195 and 1602 Hz, 20 dB too
// loud).
//
// Periodic sounds that are not pure tones (tones with noise or after G.711,
// buzz, sustained vowels, organ-like tones, square waves): one or two cases
// of each family, the hardest of the sweep in scripts/farend_sweep.py. Before
// the far-end model and the excitation limit, 574 of the sweep's 1665 cases
// broke, most of them to full-scale DC or clipped noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/speech.h"

using namespace mervox_test;

namespace {

constexpr int kRate = 8000;
constexpr int kSeconds = 4;
constexpr int kDelay = 60;  // the coded frame lags the input

struct ToneCase {
  std::string name;
  std::vector<double> hz;  // one or two components
  double dbfs;             // level of each component
  int reversalEvery;       // samples between phase reversals, 0 for none
};

std::vector<ToneCase> Cases() {
  std::vector<ToneCase> c;
  for (double hz : {200.0, 250.0, 400.0, 700.0, 1000.0, 2000.0, 2400.0, 2800.0, 3000.0, 3400.0})
    for (double db : {-10.0, -20.0})
      c.push_back({std::to_string((int)hz) + "Hz" + std::to_string((int)db) + "dBFS", {hz}, db, 0});
  c.push_back({"dtmf1", {697.0, 1209.0}, -13.0, 0});
  c.push_back({"dtmf5", {770.0, 1336.0}, -13.0, 0});
  c.push_back({"dtmf9", {852.0, 1477.0}, -13.0, 0});
  c.push_back({"dtmfD", {941.0, 1633.0}, -13.0, 0});
  c.push_back({"dial", {350.0, 440.0}, -13.0, 0});
  c.push_back({"ringback", {440.0, 480.0}, -16.0, 0});
  c.push_back({"answer2100", {2100.0}, -10.0, 0});
  c.push_back({"answer2100-reversals", {2100.0}, -12.0, 3600});  // every 450 ms
  return c;
}

std::vector<int16_t> Make(const ToneCase &t) {
  const double pi = std::acos(-1.0);
  const double amp = 32768.0 * std::pow(10.0, t.dbfs / 20.0);
  std::vector<int16_t> v(kRate * kSeconds);
  for (int n = 0; n < (int)v.size(); n++) {
    double s = 0.0;
    const double flip = t.reversalEvery && (n / t.reversalEvery) % 2 ? pi : 0.0;
    for (double hz : t.hz) s += amp * std::sin(2.0 * pi * hz * n / kRate + flip);
    v[(size_t)n] = (int16_t)std::lround(s);
  }
  return v;
}

double Energy(const std::vector<int16_t> &x, size_t b, size_t e) {
  double s = 0.0;
  for (size_t i = b; i < e; i++) s += (double)x[i] * x[i];
  return s;
}

// Share of the energy of x[b, e) that lies at the given frequencies, in
// blocks of 400 samples (50 ms: phase reversals fall between blocks, and two
// components at least 40 Hz apart stay apart): per block, the sum over the
// components of the energy of x's projection on a sine and a cosine.
double ShareAt(const std::vector<int16_t> &x, size_t b, size_t e, const std::vector<double> &hz) {
  const double pi = std::acos(-1.0);
  double fit = 0.0;
  for (size_t s = b; s + 400 <= e; s += 400)
    for (double f : hz) {
      double c = 0.0, q = 0.0;
      for (size_t i = s; i < s + 400; i++) {
        c += x[i] * std::cos(2.0 * pi * f * (double)(i - s) / kRate);
        q += x[i] * std::sin(2.0 * pi * f * (double)(i - s) / kRate);
      }
      fit += 2.0 * (c * c + q * q) / 400.0;
    }
  return fit / Energy(x, b, b + (e - b) / 400 * 400);
}

class FarEndTone : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(FarEndTone, HeldTonesReachTheDecoderIntact) {
  const int mode = GetParam();
  for (const ToneCase &tc : Cases()) {
    const std::vector<int16_t> pcm = Make(tc);
    const Encoded e = EncodeWithRecon(pcm, mode);
    ASSERT_EQ(ValidateStream(e, mode), "") << tc.name;
    const std::string tag = "tone_m" + std::to_string(mode) + "_" + tc.name;
    std::vector<int16_t> dec;
    if (!DecodeWithFfmpeg(e.stream, tag, &dec)) GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
    ASSERT_EQ(dec.size(), e.frameBytes.size() * 240) << tc.name;

    double worst = 1e9, worstLevel = 0.0, worstShare = 1.0;
    int clipped = 0;
    for (int16_t v : dec) clipped += v == 32767 || v == -32768;
    for (size_t s = 0; s + kRate <= dec.size(); s += kRate) {
      worst = std::fmin(worst, SnrDb(e.recon, dec, s, s + kRate));
      // Level and frequencies against the input second the decoded one
      // stands for (the last one is 60 samples short).
      const size_t b = s + kDelay, end = std::min(b + kRate, dec.size());
      const double level = 10.0 * std::log10(Energy(dec, b, end) / Energy(pcm, s, end - kDelay));
      if (std::fabs(level) > std::fabs(worstLevel)) worstLevel = level;
      worstShare = std::fmin(worstShare, ShareAt(dec, b, end, tc.hz));
    }
    std::printf("mode %d %-22s agreement %5.1f dB (worst second), level %+4.1f dB, %4.1f%% at the tone\n", mode,
                tc.name.c_str(), worst, worstLevel, 100.0 * worstShare);
    EXPECT_GE(worst, 30.0) << tc.name;
    EXPECT_EQ(clipped, 0) << tc.name;
    // 3000 Hz at 5.3 kbit/s comes out 2.4 to 3.1 dB low on the high tones'
    // rows (4.6 to 5.8 dB on the damped ones; 2.5 to 3.1 with every row).
    const bool low3000 = mode % 2 == 0 && tc.hz.size() == 1 && tc.hz[0] == 3000.0;
    EXPECT_LE(std::fabs(worstLevel), low3000 ? 3.5 : 2.0) << tc.name;
    EXPECT_GE(worstShare, 0.9) << tc.name;

    // A decoder that starts at frame 20 agrees from frame 30 on.
    size_t off = 0;
    for (size_t f = 0; f < 20; f++) off += (size_t)e.frameBytes[f];
    const std::vector<uint8_t> tail(e.stream.begin() + (std::ptrdiff_t)off, e.stream.end());
    std::vector<int16_t> late;
    ASSERT_TRUE(DecodeWithFfmpeg(tail, tag + "_join20", &late)) << tc.name;
    std::vector<float> reconTail(e.recon.begin() + 20 * 240, e.recon.end());
    EXPECT_GE(SnrDb(reconTail, late, 10 * 240, late.size()), 30.0) << tc.name << ": late decoder";
  }
}

namespace {

const double kPi = std::acos(-1.0);

double Amp(double dbfs) { return 32768.0 * std::pow(10.0, dbfs / 20.0); }

std::vector<int16_t> ToPcm(const std::vector<double> &x) {
  std::vector<int16_t> v(x.size());
  for (size_t n = 0; n < x.size(); n++) v[n] = (int16_t)std::lround(std::fmax(-32768.0, std::fmin(32767.0, x[n])));
  return v;
}

// Scaled so that the peak sits at the level.
std::vector<int16_t> AtPeak(std::vector<double> x, double dbfs) {
  double p = 0.0;
  for (double v : x) p = std::fmax(p, std::fabs(v));
  for (double &v : x) v *= Amp(dbfs) / p;
  return ToPcm(x);
}

// Phase 0..1 of a period f0 at sample n.
double Phase(double f0, int n) { return std::fmod(f0 * n / kRate, 1.0); }

std::vector<double> Periodic(double f0, const std::function<double(double)> &shape) {
  std::vector<double> x(kRate * kSeconds);
  for (int n = 0; n < (int)x.size(); n++) x[(size_t)n] = shape(Phase(f0, n));
  return x;
}

// A tone with white Gaussian noise snr dB below it (Box-Muller on a fixed
// linear congruential generator, so the input is the same everywhere).
std::vector<int16_t> NoisyTone(double hz, double dbfs, double snr) {
  uint32_t seed = 12345;
  auto uniform = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return ((seed >> 8) + 0.5) / 16777216.0;
  };
  const double a = Amp(dbfs), sd = a / std::sqrt(2.0) * std::pow(10.0, -snr / 20.0);
  std::vector<double> x(kRate * kSeconds);
  for (int n = 0; n < (int)x.size(); n++) {
    const double g = std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * kPi * uniform());
    x[(size_t)n] = a * std::sin(2.0 * kPi * hz * n / kRate) + sd * g;
  }
  return ToPcm(x);
}

std::string WritePcm(const std::string &name, const std::vector<int16_t> &x) {
  std::vector<uint8_t> b(x.size() * 2);
  for (size_t i = 0; i < x.size(); i++) {
    b[2 * i] = (uint8_t)((uint16_t)x[i] & 0xff);
    b[2 * i + 1] = (uint8_t)((uint16_t)x[i] >> 8);
  }
  return WriteScratch(name, b);
}

std::vector<int16_t> ReadPcm(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<int16_t> v;
  uint8_t b[2];
  while (f.read(reinterpret_cast<char *>(b), 2)) v.push_back((int16_t)(uint16_t)(b[0] | b[1] << 8));
  return v;
}

// Runs a shell command of sox calls; out is read back as raw s16, empty if
// sox is missing or fails.
std::vector<int16_t> RunSox(const std::string &cmd, const std::string &out) {
  std::remove(out.c_str());
  if (std::system((cmd + " 2>/dev/null").c_str()) != 0) return {};
  return ReadPcm(out);
}

const std::string kRaw = " -t raw -r 8000 -c 1 ";

// x through G.711 ("u-law" or "a-law") and back with sox: what a gateway
// passes on from the telephone network. Plain quantisation (-D): sox would
// otherwise dither with a fresh random seed, and no two runs would agree.
std::vector<int16_t> G711(const std::vector<int16_t> &x, const std::string &law, const std::string &tag) {
  const std::string in = WritePcm(tag + ".lin.raw", x), mid = WriteScratch(tag + ".g711", {});
  const std::string out = WriteScratch(tag + ".back.raw", {});
  return RunSox("sox -D" + kRaw + "-e signed -b 16 '" + in + "'" + kRaw + "-e " + law + " -b 8 '" + mid + "' && sox -D" + kRaw +
                    "-e " + law + " -b 8 '" + mid + "'" + kRaw + "-e signed -b 16 '" + out + "'",
                out);
}

// The 2100 Hz answer tone from sox's synthesizer.
std::vector<int16_t> SoxAnswerTone(double dbfs, const std::string &tag) {
  const std::string out = WriteScratch(tag + ".synth.raw", {});
  return RunSox("sox -n" + kRaw + "-e signed -b 16 '" + out + "' synth " + std::to_string(kSeconds) +
                    " sine 2100 vol " + std::to_string(Amp(dbfs) / 32768.0),
                out);
}

std::vector<double> Sines(const std::vector<double> &hz, double dbfs) {
  std::vector<double> x(kRate * kSeconds);
  for (int n = 0; n < (int)x.size(); n++)
    for (double f : hz) x[(size_t)n] += Amp(dbfs) * std::sin(2.0 * kPi * f * n / kRate);
  return x;
}

// Rosenberg glottal pulses, differentiated, through three formant resonators.
std::vector<int16_t> Vowel(double f0, const double (&formants)[3][2], double dbfs) {
  std::vector<double> g = Periodic(f0, [](double p) {
    return p < 0.4 ? 0.5 * (1.0 - std::cos(kPi * p / 0.4)) : p < 0.56 ? std::cos(kPi * (p - 0.4) / 0.32) : 0.0;
  });
  std::vector<double> x(g.size());
  for (size_t n = 0; n < g.size(); n++) x[n] = g[n] - (n ? g[n - 1] : 0.0);
  for (const auto &f : formants) {
    const double r = std::exp(-kPi * f[1] / kRate), c1 = 2.0 * r * std::cos(2.0 * kPi * f[0] / kRate), c2 = -r * r;
    double y1 = 0.0, y2 = 0.0;
    for (double &v : x) {
      const double y = v + c1 * y1 + c2 * y2;
      y2 = y1;
      y1 = y;
      v = y;
    }
  }
  return AtPeak(x, dbfs);
}

const double kVowelA[3][2] = {{730, 90}, {1090, 110}, {2440, 170}};
const double kVowelU[3][2] = {{300, 60}, {870, 80}, {2240, 120}};

// Harmonics 1..8 (below 3800 Hz) with 1/k amplitudes.
std::vector<int16_t> Organ(double f0, double dbfs) {
  std::vector<double> x(kRate * kSeconds);
  for (int n = 0; n < (int)x.size(); n++)
    for (int k = 1; k <= 8 && k * f0 < 3800.0; k++) x[(size_t)n] += std::sin(2.0 * kPi * k * f0 * n / kRate + 0.3 * k) / k;
  return AtPeak(x, dbfs);
}

struct PeriodicCase {
  std::string name;
  double dbfs;     // level: of the tone, or of the peak
  double steadyHz; // a steady tone whose level must hold, or 0
  std::function<std::vector<int16_t>(const std::string &tag)> make;  // empty if a tool is missing
};

std::vector<PeriodicCase> PeriodicCases() {
  auto pcm = [](std::vector<int16_t> v) { return [v](const std::string &) { return v; }; };
  auto g711 = [](std::vector<double> x, std::string law) {
    return [x, law](const std::string &tag) { return G711(ToPcm(x), law, tag); };
  };
  std::vector<PeriodicCase> c;
  c.push_back({"tone300-10dB-noise30dB", -10, 300, pcm(NoisyTone(300, -10, 30))});
  c.push_back({"tone1000-20dB-noise20dB", -20, 1000, pcm(NoisyTone(1000, -20, 20))});
  c.push_back({"tone3000-20dB-noise40dB", -20, 3000, pcm(NoisyTone(3000, -20, 40))});
  c.push_back({"tone500-30dB-noise30dB", -30, 500, pcm(NoisyTone(500, -30, 30))});
  c.push_back({"ulaw-tone300-10dB", -10, 300, g711(Sines({300}, -10), "u-law")});
  c.push_back({"alaw-tone1000-30dB", -30, 1000, g711(Sines({1000}, -30), "a-law")});
  c.push_back({"ulaw-dial-10dB", -10, 0, g711(Sines({350, 440}, -16), "u-law")});
  c.push_back({"alaw-dtmf5-20dB", -20, 0, g711(Sines({770, 1336}, -26), "a-law")});
  c.push_back({"ulaw-ringback-20dB", -20, 0, g711(Sines({440, 480}, -26), "u-law")});  // mode 2: 26.7 dB before the periodic tier
  c.push_back({"ulaw-answer2100-10dB", -10, 2100, [](const std::string &tag) {
                 const std::vector<int16_t> t = SoxAnswerTone(-10, tag);
                 return t.empty() ? t : G711(t, "u-law", tag);
               }});
  c.push_back({"sawtooth100-10dB", -10, 0, pcm(AtPeak(Periodic(100, [](double p) { return 2.0 * p - 1.0; }), -10))});
  c.push_back({"sawtooth200-10dB", -10, 0, pcm(AtPeak(Periodic(200, [](double p) { return 2.0 * p - 1.0; }), -10))});
  c.push_back({"pulses150-20dB", -20, 0, pcm(AtPeak(Periodic(150, [](double p) { return p < 300.0 / kRate ? 1.0 : -0.04; }), -20))});
  c.push_back({"vowelA100-10dB", -10, 0, pcm(Vowel(100, kVowelA, -10))});
  c.push_back({"vowelU250-20dB", -20, 0, pcm(Vowel(250, kVowelU, -20))});
  c.push_back({"vowelA400-10dB", -10, 0, pcm(Vowel(400, kVowelA, -10))});
  c.push_back({"vowelU400-30dB", -30, 0, pcm(Vowel(400, kVowelU, -30))});  // modes 0, 4: 12.5 dB in the first second before it
  c.push_back({"organ220-10dB", -10, 0, pcm(Organ(220, -10))});
  c.push_back({"organ440-20dB", -20, 0, pcm(Organ(440, -20))});
  c.push_back({"square250-3dB", -3, 0, pcm(AtPeak(Periodic(250, [](double p) { return p < 0.5 ? 1.0 : -1.0; }), -3))});
  c.push_back({"square100-10dB", -10, 0, pcm(AtPeak(Periodic(100, [](double p) { return p < 0.5 ? 1.0 : -1.0; }), -10))});
  return c;
}

}  // namespace

// Every second agrees with the reconstruction by 30 dB at -20 dBFS and
// louder, by 20 dB at -30 dBFS (the decoder's own precision limits quiet
// inputs); the decoder never clips where the reconstruction stays 0.2 dB
// below full scale; a steady tone keeps its level within 2 dB.
TEST_P(FarEndTone, PeriodicSoundsReachTheDecoderIntact) {
  const int mode = GetParam();
  for (const PeriodicCase &pc : PeriodicCases()) {
    const std::string tag = "periodic_m" + std::to_string(mode) + "_" + pc.name;
    const std::vector<int16_t> pcm = pc.make(tag);
    if (pcm.empty()) GTEST_SKIP() << "sox is not installed";
    ASSERT_GE(pcm.size(), (size_t)kRate * kSeconds) << pc.name;
    const Encoded e = EncodeWithRecon(pcm, mode);
    ASSERT_EQ(ValidateStream(e, mode), "") << pc.name;
    std::vector<int16_t> dec;
    if (!DecodeWithFfmpeg(e.stream, tag, &dec)) GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
    ASSERT_EQ(dec.size(), e.frameBytes.size() * 240) << pc.name;

    double worst = 1e9, worstLevel = 0.0;
    int clipped = 0;
    for (size_t i = 0; i < dec.size(); i++)
      clipped += (dec[i] == 32767 || dec[i] == -32768) && std::fabs(e.recon[i]) < 32000.0f;
    for (size_t s = 0; s + kRate <= pcm.size(); s += kRate) {
      worst = std::fmin(worst, SnrDb(e.recon, dec, s + kDelay, s + kDelay + kRate));
      if (pc.steadyHz == 0.0) continue;
      const size_t b = s + kDelay, end = std::min(b + kRate, dec.size());
      const double level = 10.0 * std::log10(Energy(dec, b, end) / Energy(pcm, s, end - kDelay));
      if (std::fabs(level) > std::fabs(worstLevel)) worstLevel = level;
    }
    std::printf("mode %d %-26s agreement %5.1f dB (worst second), %d clipped, level %+4.1f dB\n", mode,
                pc.name.c_str(), worst, clipped, worstLevel);
    EXPECT_GE(worst, pc.dbfs >= -20.0 ? 30.0 : 20.0) << pc.name;
    EXPECT_EQ(clipped, 0) << pc.name;
    // At 5.3 kbit/s a 3000 Hz tone comes out low: with every row allowed
    // still 2.5 to 3.1 dB (the excitation's limit, not the damping's). The
    // noisy one here is held by the guard's periodic tier, on the rows damped
    // to 0.945, and comes out 2.5 dB low (4.9 dB on the 0.9 rows).
    const bool lowRate = mode % 2 == 0;
    EXPECT_LE(std::fabs(worstLevel), lowRate && pc.steadyHz == 3000.0 ? 3.0 : 2.0) << pc.name;
  }
}


namespace {

// Decaying notes, four seconds from the strike. Piano-like: harmonics 1..8
// (below 3800 Hz) with 1/k amplitudes, harmonic k decaying at 1.2 + 0.6 k
// per second. Bell-like: six inharmonic partials (0.5 to 2.66 times f0)
// decaying at 0.8 to 2.6 per second. Plucked: a burst of noise through a
// delay line whose loop filter is 0.999 (0.95 x[n] + 0.05 x[n + 1])
// (Karplus-Strong, lightly damped so that a 523 Hz string rings for about a
// second), the fraction of the period by a first-order all-pass.
std::vector<int16_t> PianoNote(double f0, double dbfs) {
  std::vector<double> x(kRate * kSeconds);
  for (int n = 0; n < (int)x.size(); n++)
    for (int k = 1; k <= 8 && k * f0 < 3800.0; k++)
      x[(size_t)n] += std::exp(-(double)n / kRate * (1.2 + 0.6 * k)) * std::sin(2.0 * kPi * k * f0 * n / kRate) / k;
  return AtPeak(x, dbfs);
}

std::vector<int16_t> BellNote(double f0, double dbfs) {
  const double parts[6][3] = {{0.5, 1.0, 0.8}, {1.0, 0.8, 1.0}, {1.19, 0.6, 1.3},
                              {1.56, 0.5, 1.6}, {2.0, 0.4, 2.0}, {2.66, 0.3, 2.6}};
  std::vector<double> x(kRate * kSeconds);
  for (int n = 0; n < (int)x.size(); n++)
    for (const auto &p : parts)
      if (p[0] * f0 < 3800.0) x[(size_t)n] += p[1] * std::exp(-(double)n / kRate * p[2]) * std::sin(2.0 * kPi * p[0] * f0 * n / kRate);
  return AtPeak(x, dbfs);
}

std::vector<int16_t> PluckedNote(double f0, double dbfs) {
  const double period = kRate / f0 - 0.05;  // the loop filter delays by 0.05 samples
  const int len = (int)period;
  const double frac = period - len, c = (1.0 - frac) / (1.0 + frac);
  std::vector<double> line((size_t)len);
  uint32_t seed = 4321;
  for (double &v : line) {
    seed = seed * 1664525u + 1013904223u;
    v = ((seed >> 8) + 0.5) / 8388608.0 - 1.0;
  }
  std::vector<double> x(kRate * kSeconds);
  double apIn = 0.0, apOut = 0.0;
  for (size_t n = 0, k = 0; n < x.size(); n++, k = (k + 1) % (size_t)len) {
    x[n] = line[k];
    const double avg = 0.999 * (0.95 * line[k] + 0.05 * line[(k + 1) % (size_t)len]);
    apOut = c * avg + apIn - c * apOut;
    apIn = avg;
    line[k] = apOut;
  }
  return AtPeak(x, dbfs);
}

}  // namespace

// Decaying notes at 200 to 1200 Hz: while the note is above about -41 dBFS
// (frames whose reconstruction has an RMS of 300 or more) the far end agrees
// with it by 30 dB (pooled over those frames; 31 dB and more measured), and
// the decoder never clips on its own. Below that the far end parts from the
// reconstruction as the note fades (far_end_model.cpp says why), so the
// quiet tail is not held to it.
TEST_P(FarEndTone, DecayingNotesAgreeWhileTheyAreLoud) {
  const int mode = GetParam();
  const struct {
    const char *name;
    std::vector<int16_t> pcm;
  } notes[] = {{"piano220-10dB", PianoNote(220, -10)},   {"piano440-20dB", PianoNote(440, -20)},
               {"piano1047-20dB", PianoNote(1047, -20)}, {"pluck200-10dB", PluckedNote(200, -10)},
               {"pluck523-10dB", PluckedNote(523, -10)}, {"bell784-20dB", BellNote(784, -20)},
               {"bell1200-20dB", BellNote(1200, -20)}};
  for (const auto &note : notes) {
    const Encoded e = EncodeWithRecon(note.pcm, mode);
    std::vector<int16_t> dec;
    const std::string tag = std::string("decay_") + note.name + "_m" + std::to_string(mode);
    if (!DecodeWithFfmpeg(e.stream, tag, &dec)) GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
    double sig = 0.0, err = 0.0;
    int clipped = 0, loud = 0;
    for (size_t f = 0; f < note.pcm.size() / 240; f++) {
      double fs = 0.0, fe = 0.0;
      for (size_t i = 240 * f; i < 240 * f + 240 && i < dec.size(); i++) {
        const double r = e.recon[i], d = dec[i];
        fs += r * r;
        fe += (r - d) * (r - d);
        if ((d >= 32767.0 || d <= -32768.0) && std::fabs(r) < 32000.0) clipped++;
      }
      if (fs >= 240.0 * 300.0 * 300.0) {
        sig += fs;
        err += fe;
        loud++;
      }
    }
    const double agree = err > 0.0 ? 10.0 * std::log10(sig / err) : 99.0;
    std::printf("mode %d %-16s agreement %5.1f dB over %3d loud frames, %d clipped\n", mode, note.name, agree, loud,
                clipped);
    EXPECT_GT(loud, 20) << note.name;
    EXPECT_GE(agree, 30.0) << note.name;
    EXPECT_EQ(clipped, 0) << note.name;
  }
}

// The far end's difference from the reconstruction on a decaying note does
// not fall with the note: per second it stays at about 3 to 36 in sample
// units (RMS) from the strike to the quiet tail, at the note's frequency
// (at 5.3 kbit/s about twice as much as at 6.3). That is the far end's
// integer arithmetic (far_end_model.cpp gives the measurements), not a loop
// that runs away: a second agrees by 30 dB only where its RMS is some 30
// times that floor, about -30 dBFS. Held here, for plucked and piano-like
// notes at 200 to 1200 Hz at both rates: in every second at least half
// coded as speech, over its speech frames (the pauses of modes 4 and 5 are
// comfort noise, a matter of their own), the RMS of the difference stays
// below 45 (largest measured 35.7, a plucked 330 Hz string in mode 2; with
// every gain row allowed it reaches 5393), and the decoder never clips on
// its own.
TEST_P(FarEndTone, DecayingNotesDifferenceStaysAtTheDecodersFloor) {
  const int mode = GetParam();
  const struct {
    const char *name;
    std::vector<int16_t> pcm;
  } notes[] = {{"piano200-20dB", PianoNote(200, -20)},   {"piano440-10dB", PianoNote(440, -10)},
               {"piano440-20dB", PianoNote(440, -20)},   {"piano659-20dB", PianoNote(659, -20)},
               {"piano1200-20dB", PianoNote(1200, -20)}, {"pluck200-10dB", PluckedNote(200, -10)},
               {"pluck330-20dB", PluckedNote(330, -20)}, {"pluck523-10dB", PluckedNote(523, -10)},
               {"pluck784-20dB", PluckedNote(784, -20)}, {"pluck1200-20dB", PluckedNote(1200, -20)}};
  for (const auto &note : notes) {
    const Encoded e = EncodeWithRecon(note.pcm, mode);
    std::vector<int16_t> dec;
    const std::string tag = std::string("floor_") + note.name + "_m" + std::to_string(mode);
    if (!DecodeWithFfmpeg(e.stream, tag, &dec)) GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
    ASSERT_EQ(dec.size(), e.recon.size()) << note.name;
    double worst = 0.0;
    int clipped = 0, held = 0;
    for (size_t i = 0; i < dec.size(); i++)
      clipped += (dec[i] >= 32767 || dec[i] <= -32768) && std::fabs(e.recon[i]) < 32000.0f;
    for (size_t s = 0; s + kRate <= dec.size(); s += kRate) {
      double d = 0.0;
      size_t n = 0;
      for (size_t i = s; i < s + kRate; i++) {
        const int bytes = e.frameBytes[i / 240];
        if (bytes != 24 && bytes != 20) continue;
        d += ((double)e.recon[i] - dec[i]) * ((double)e.recon[i] - dec[i]);
        n++;
      }
      if (2 * n < kRate) continue;
      worst = std::fmax(worst, std::sqrt(d / (double)n));
      held++;
    }
    std::printf("mode %d %-15s difference %5.1f RMS (largest of %d seconds), %d clipped\n", mode, note.name, worst,
                held, clipped);
    // With the pause detector on, a fast plucked 1200 Hz string is a pause
    // within half a second.
    if (mode < 4) {
      EXPECT_GE(held, 1) << note.name;
    }
    EXPECT_LT(worst, 45.0) << note.name;
    EXPECT_EQ(clipped, 0) << note.name;
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, FarEndTone, ::testing::Values(0, 1, 2, 3, 4, 5));
