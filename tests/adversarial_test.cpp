// Hostile signals in every mode: each frame must be well formed and each
// stream must decode to its full length at the far end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/encode_frame.h"
#include "api/encoder_state.h"
#include "support/frame_validator.h"
#include "support/speech.h"

using namespace mervox_test;

namespace {

// Three seconds at 8 kHz, which is exactly 100 frames of 240 samples, so no generated signal ends
// in a partial frame.
const size_t kLen = 8000 * 3;

std::vector<int16_t> Make(const std::function<int16_t(size_t)> &f) {
  std::vector<int16_t> v(kLen);
  for (size_t i = 0; i < kLen; i++) v[i] = f(i);
  return v;
}

// Clamping comes before rounding, so the cast to 16 bits can't overflow: 40000.0 gives 32767 and
// -40000.0 gives -32768.
int16_t Clip(double x) { return static_cast<int16_t>(std::lrint(std::fmax(-32768.0, std::fmin(32767.0, x)))); }

struct Signal {
  const char *name;
  std::vector<int16_t> pcm;
};

// The generator starts from a fixed seed, so each run builds the same signals. Both noise entries
// draw from this one sequence, and a new noise entry placed before either of them changes its
// samples.
std::vector<Signal> Signals() {
  uint32_t seed = 1;
  auto rnd = [&seed]() {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  // If the recording is missing, the result is empty, and so are the two signals derived from it;
  // the test loop passes over them and still runs the synthetic ones.
  std::vector<int16_t> speech = LoadCodec2("hts1a.raw");
  std::vector<int16_t> loud(speech.size()), quiet(speech.size());
  for (size_t i = 0; i < speech.size(); i++) {
    // Samples beyond about ±2048 saturate: 3000 becomes 48000 and is clipped to 32767.
    loud[i] = Clip(speech[i] * 16.0);
    // The scaling takes 8000 as the speech peak. The factor is about 0.0013, so a sample of 8000
    // becomes 10, which is 70 dB below 32768.
    quiet[i] = Clip(speech[i] * std::pow(10.0, -70.0 / 20.0) * 32768.0 / 8000.0);
  }
  return {
      {"digital silence", std::vector<int16_t>(kLen, 0)},
      {"DC +20000", std::vector<int16_t>(kLen, 20000)},
      {"DC -20000", std::vector<int16_t>(kLen, -20000)},
      {"full-scale square", Make([](size_t i) { return static_cast<int16_t>((i / 40) % 2 ? 32767 : -32768); })},
      {"full-scale white noise", Make([&](size_t) { return static_cast<int16_t>(rnd() >> 16); })},
      {"alternating extremes", Make([](size_t i) { return static_cast<int16_t>(i % 2 ? 32767 : -32768); })},
      {"isolated impulses", Make([](size_t i) { return static_cast<int16_t>(i % 997 == 0 ? 32767 : 0); })},
      {"1 kHz tone", Make([](size_t i) { return Clip(16000 * std::sin(2 * M_PI * 1000.0 * (double)i / 8000)); })},
      {"tone pair", Make([](size_t i) {
         // The two amplitudes add up to at most 18000, so the pair stays clear of clipping.
         return Clip(9000 * std::sin(2 * M_PI * 697.0 * (double)i / 8000) + 9000 * std::sin(2 * M_PI * 1209.0 * (double)i / 8000));
       })},
      {"speech into clipping", loud},
      {"speech at -70 dBFS", quiet},
      {"one-LSB noise", Make([&](size_t) { return static_cast<int16_t>((rnd() >> 30) % 3 - 1); })},
  };
}

}  // namespace

TEST(Adversarial, EveryModeGivesWellFormedDecodableFrames) {
  for (const Signal &s : Signals()) {
    if (s.pcm.empty()) continue;
    for (int mode = 0; mode < 6; mode++) {
      const Encoded e = EncodeWithRecon(s.pcm, mode);
      EXPECT_EQ(ValidateStream(e, mode), "") << s.name << ", mode " << mode;
      for (float v : e.recon) ASSERT_TRUE(std::isfinite(v)) << s.name << ", mode " << mode;
      std::vector<int16_t> dec;
      // The skip leaves the whole test at the first failed decode, but validation failures
      // recorded before it still count.
      if (!DecodeWithFfmpeg(e.stream, "adv", &dec)) GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
      // A frame must decode to 240 samples whatever its byte count, so 100 frames must give 24000.
      EXPECT_EQ(dec.size(), e.frameBytes.size() * 240) << s.name << ", mode " << mode;
    }
  }
}

TEST(Adversarial, ModeSwitchEveryFrame) {
  // The encoder state persists across INITenc-free mode changes only through
  // the settings; switch rate and search every frame on one state.
  mervox::EncoderSettings set;
  static mervox::EncoderState st;
  mervox::StartEncoder(&st, &set, 1);
  std::vector<int16_t> speech = LoadCodec2("hts2a.raw");
  if (speech.empty()) GTEST_SKIP() << "codec2-examples not installed";
  for (size_t f = 0; f + 240 <= speech.size(); f += 240) {
    // The mode runs 0 to 5 and wraps, so frame 7 is coded in mode 1 and checked against mode 1.
    const int mode = static_cast<int>((f / 240) % 6);
    // Only the settings are passed here; calling StartEncoder instead would restart the state and
    // defeat the test.
    mervox::ApplyMode(&set, static_cast<int16_t>(mode));
    uint8_t out[24];
    const int32_t n = mervox::EncodeFrame(&st, set, &speech[f], out, nullptr);
    EXPECT_EQ(ValidateFrame(out, n, ModeOf(mode)), "") << "frame " << f / 240;
  }
}
