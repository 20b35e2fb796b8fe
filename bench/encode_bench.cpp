// SPDX-License-Identifier: BSD-3-Clause
// Encoding speed per mode over real speech, and over a silence-heavy input
// for the silence-compression modes. Reports time per frame and the
// real-time factor (seconds of audio per second of encoding).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "api/encode_frame.h"
#include "api/encoder_state.h"
#include "dsp/fp_env.h"
#include "dsp/cpu.h"
#include "support/speech.h"

namespace {

std::vector<int16_t> Speech() {
  std::vector<int16_t> v;
  for (const char *n : {"hts1a.raw", "hts2a.raw", "morig.raw", "forig.raw"}) {
    std::vector<int16_t> f = mervox_test::LoadCodec2(n);
    v.insert(v.end(), f.begin(), f.end());
  }
  return v;
}

std::vector<int16_t> MostlySilence() {
  std::vector<int16_t> v = mervox_test::LoadCodec2("hts1a.raw");
  std::vector<int16_t> n = mervox_test::LowNoise(8000 * 20, -50.0, 3);
  v.insert(v.end(), n.begin(), n.end());
  return v;
}

void Encode(benchmark::State &state, const std::vector<int16_t> &pcm, int mode) {
  mervox::EncoderSettings set;
  static mervox::EncoderState st;
  const size_t frames = pcm.size() / 240;
  if (frames == 0) {
    state.SkipWithError("codec2-examples not installed");
    return;
  }
  for (auto _ : state) {
    mervox::StartEncoder(&st, &set, static_cast<int16_t>(mode));
    for (size_t f = 0; f < frames; f++) {
      uint8_t out[24];
      benchmark::DoNotOptimize(mervox::EncodeFrame(&st, set, &pcm[f * 240], out, nullptr));
    }
  }
  const double total = static_cast<double>(frames) * static_cast<double>(state.iterations());
  state.counters["per_frame"] = benchmark::Counter(total, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_realtime"] = benchmark::Counter(total * 0.03, benchmark::Counter::kIsRate);
}

void BM_Speech(benchmark::State &state) {
  static const std::vector<int16_t> pcm = Speech();
  Encode(state, pcm, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_Speech)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The whole encoder per mode (argument 0) and arithmetic path (argument 1:
// the dsp/cpu.h path).
void BM_SpeechPath(benchmark::State &state) {
  static const std::vector<int16_t> pcm = Speech();
  const auto path = static_cast<mervox::SimdPath>(state.range(1));
  const mervox::SimdPath saved = mervox::ActiveSimdPath();
  if (!mervox::ForceSimdPath(path)) {
    state.SkipWithError("path not available on this machine");
    return;
  }
  state.SetLabel(mervox::SimdPathName(path));
  Encode(state, pcm, static_cast<int>(state.range(0)));
  mervox::ForceSimdPath(saved);
}
BENCHMARK(BM_SpeechPath)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}})->Unit(benchmark::kMillisecond);

void BM_MostlySilence(benchmark::State &state) {
  static const std::vector<int16_t> pcm = MostlySilence();
  Encode(state, pcm, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_MostlySilence)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_LoudThenSilence(benchmark::State &state) {
  static const std::vector<int16_t> pcm = mervox_test::LoudThenSilence(60);
  Encode(state, pcm, static_cast<int>(state.range(0)));
}
// Where filter memories would decay into subnormal numbers.
BENCHMARK(BM_LoudThenSilence)->Arg(1)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

// The floating-point guard that every entry point opens: paid once per
// EncSoundFrame call, so its time is the per-frame cost.
void BM_FpEnvScope(benchmark::State &state) {
  for (auto _ : state) {
    const mervox::FpEnvScope fpenv;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FpEnvScope);

}  // namespace

BENCHMARK_MAIN();
