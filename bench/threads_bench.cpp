// SPDX-License-Identifier: BSD-3-Clause
// Throughput of many streams at once: N threads, each with its own encoder
// instance, code the same speech through the shared library, for N = 1, 2,
// 4, ... up to the machine's cores (and the core count itself). Reports the
// frames coded per second by all threads together, how many real-time
// channels that is (a channel needs 1/0.03 frames per second), and the
// channels per thread, i.e. per core while N does not exceed the cores.
// (The benchmark library prints every rate with "/s"; the two channel
// figures are counts: seconds of audio coded per second of wall-clock time.)
//
// Then, on one thread, frames per second per core (per second of CPU time)
// with many streams on the core: BM_Batch/mode/k codes k streams a frame of
// each at a time with mervox_encode_batch, BM_Calls/mode/k the same streams
// with k separate mervox_encode calls, and BM_Speex (where libspeex is
// installed) the same speech with Speex narrowband at quality 2, counted in
// 30 ms frames.
#include <benchmark/benchmark.h>
#if defined(MERVOX_BENCH_SPEEX)
#include <speex/speex.h>
#endif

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

// The corpus as k equal streams, one instance each, a frame of every stream
// at a time.
void CodeStreams(benchmark::State &state, bool batch) {
  const std::vector<int16_t> &pcm = Speech();
  const int mode = static_cast<int>(state.range(0));
  const int k = static_cast<int>(state.range(1));
  const size_t per = pcm.size() / MERVOX_FRAME_SAMPLES / static_cast<size_t>(k);
  std::vector<mervox_encoder *> enc(static_cast<size_t>(k));
  for (auto &e : enc) e = mervox_encoder_create(mode, nullptr);
  std::vector<const int16_t *> in(static_cast<size_t>(k));
  std::vector<uint8_t> buf(static_cast<size_t>(k) * MERVOX_MAX_FRAME_BYTES);
  std::vector<uint8_t *> out(static_cast<size_t>(k));
  std::vector<int> bytes(static_cast<size_t>(k));
  for (size_t i = 0; i < out.size(); i++) out[i] = &buf[i * MERVOX_MAX_FRAME_BYTES];
  if (per == 0) state.SkipWithError("codec2-examples not installed");
  for (auto _ : state) {
    for (auto e : enc) mervox_encoder_reset(e);
    for (size_t f = 0; f < per; f++) {
      for (size_t i = 0; i < in.size(); i++) in[i] = &pcm[MERVOX_FRAME_SAMPLES * (i * per + f)];
      if (batch) {
        benchmark::DoNotOptimize(mervox_encode_batch(enc.data(), in.data(), out.data(), bytes.data(), k));
      } else {
        for (size_t i = 0; i < in.size(); i++) bytes[i] = mervox_encode(enc[i], in[i], out[i]);
      }
    }
    benchmark::ClobberMemory();
  }
  for (auto e : enc) mervox_encoder_destroy(e);
  const double done = static_cast<double>(per) * k * static_cast<double>(state.iterations());
  state.counters["frames_per_s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
}

void BM_Batch(benchmark::State &state) { CodeStreams(state, true); }
void BM_Calls(benchmark::State &state) { CodeStreams(state, false); }

#if defined(MERVOX_BENCH_SPEEX)
void BM_Speex(benchmark::State &state) {
  const std::vector<int16_t> &pcm = Speech();
  void *enc = speex_encoder_init(&speex_nb_mode);
  int q = 2;
  speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &q);
  SpeexBits bits;
  speex_bits_init(&bits);
  char out[200];
  for (auto _ : state) {
    for (size_t f = 0; f + 160 <= pcm.size(); f += 160) {
      speex_bits_reset(&bits);
      speex_encode_int(enc, const_cast<spx_int16_t *>(&pcm[f]), &bits);
      benchmark::DoNotOptimize(speex_bits_write(&bits, out, sizeof out));
    }
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(enc);
  const double done = static_cast<double>(pcm.size() / MERVOX_FRAME_SAMPLES) * static_cast<double>(state.iterations());
  state.counters["frames_per_s"] = benchmark::Counter(done, benchmark::Counter::kIsRate);
}
#endif

}  // namespace

int main(int argc, char **argv) {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> counts;
  for (int n = 1; n < cores; n *= 2) counts.push_back(n);
  counts.push_back(cores > 0 ? cores : 1);
  benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark("BM_Channels", BM_Channels);
  b->ArgName("mode")->Arg(1)->Arg(5)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
  for (int n : counts) b->Threads(n);
  for (auto fn : {BM_Batch, BM_Calls}) {
    benchmark::internal::Benchmark *s = benchmark::RegisterBenchmark(fn == BM_Batch ? "BM_Batch" : "BM_Calls", fn);
    s->ArgNames({"mode", "k"})->Unit(benchmark::kMillisecond);
    for (int mode : {1, 5})
      for (int k : {1, 4, 8, 16, 32}) s->Args({mode, k});
  }
#if defined(MERVOX_BENCH_SPEEX)
  benchmark::RegisterBenchmark("BM_Speex", BM_Speex)->Unit(benchmark::kMillisecond);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
