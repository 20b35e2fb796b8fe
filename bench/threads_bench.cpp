// SPDX-License-Identifier: BSD-3-Clause
// Throughput of many streams at once: N threads, each with its own encoder
// instance, code the same speech through the shared library, for N = 1, 2,
// 4, ... up to the machine's cores (and the core count itself). Reports the
// frames coded per second by all threads together, how many real-time
// channels that is (a channel needs 1/0.03 frames per second), and the
// channels per thread, i.e. per core while N does not exceed the cores.
// (The benchmark library prints every rate with "/s"; the two channel
// figures are counts: seconds of audio coded per second of wall-clock time.)
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "mervox.h"
#include "support/speech.h"

namespace {

const std::vector<int16_t> &Speech() {
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> v;
    for (const char *n : {"hts1a.raw", "hts2a.raw", "morig.raw", "forig.raw"}) {
      std::vector<int16_t> f = mervox_test::LoadCodec2(n);
      v.insert(v.end(), f.begin(), f.end());
    }
    v.resize(v.size() / MERVOX_FRAME_SAMPLES * MERVOX_FRAME_SAMPLES);
    return v;
  }();
  return pcm;
}

void BM_Channels(benchmark::State &state) {
  const std::vector<int16_t> &pcm = Speech();
  const size_t frames = pcm.size() / MERVOX_FRAME_SAMPLES;
  const int mode = static_cast<int>(state.range(0));
  mervox_encoder *enc = mervox_encoder_create(mode, nullptr);
  if (frames == 0 || !enc) {
    state.SkipWithError(frames == 0 ? "codec2-examples not installed" : "mervox_encoder_create failed");
    mervox_encoder_destroy(enc);
    return;
  }
  for (auto _ : state) {
    mervox_encoder_reset(enc);
    for (size_t f = 0; f < frames; f++) {
      uint8_t out[MERVOX_MAX_FRAME_BYTES];
      benchmark::DoNotOptimize(mervox_encode(enc, &pcm[f * MERVOX_FRAME_SAMPLES], out));
    }
    benchmark::ClobberMemory();
  }
  mervox_encoder_destroy(enc);
  // Per thread: frames, and the seconds of audio they hold. Summed over the
  // threads and divided by the wall-clock time they are rates for all of
  // them; averaged over the threads, a rate per thread.
  const double done = static_cast<double>(frames) * static_cast<double>(state.iterations());
  state.counters["frames_per_s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
  state.counters["channels"] = benchmark::Counter(done * 0.03, benchmark::Counter::kIsRate);
  state.counters["channels_per_thread"] =
      benchmark::Counter(done * 0.03, benchmark::Counter::kIsRate | benchmark::Counter::kAvgThreads);
}

}  // namespace

int main(int argc, char **argv) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> counts;
  for (int n = 1; n < cores; n *= 2) counts.push_back(n);
  counts.push_back(cores > 0 ? cores : 1);
  benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark("BM_Channels", BM_Channels);
  b->ArgName("mode")->Arg(1)->Arg(5)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
  for (int n : counts) b->Threads(n);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
