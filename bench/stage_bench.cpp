// SPDX-License-Identifier: BSD-3-Clause
// The stages on their own, per arithmetic path (argument 0: the dsp/cpu.h
// path; skipped where the machine lacks it). Inputs are cut from the
// speech corpus at successive frames, so the data moves like real speech.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "bench_inputs.h"
#include "bitstream/frame_params.h"
#include "excitation/adaptive_cb.h"
#include "lpc/analyze_lpc.h"
#include "lpc/lpc_to_lsp.h"
#include "lpc/quant_lsp.h"
#include "tables/lsp_tables.h"
#include "weighting/open_loop_pitch.h"

namespace {

using mervox_bench::CorpusSamples;

bool UsePath(benchmark::State &state) { return mervox_bench::UsePath(state, CorpusSamples().size() >= 8000); }

// Start of the f-th frame of the corpus with room for `before` earlier samples.
const float *Frame(size_t f, size_t before, size_t after) {
  const std::vector<float> &s = CorpusSamples();
  const size_t frames = (s.size() - before - after) / 240;
  return s.data() + before + (f % frames) * 240;
}

void BM_AnalyzeLpc(benchmark::State &state) {
  if (!UsePath(state)) return;
  float lpc[4][10];
  mervox::LpcAnalysisState an = {};
  size_t f = 0;
  for (auto _ : state) {
    mervox::AnalyzeLpc(lpc, &an, Frame(f++, 0, 360));
    benchmark::DoNotOptimize(lpc);
  }
}
BENCHMARK(BM_AnalyzeLpc)->DenseRange(0, mervox::kSimdPathCount - 1);

void BM_LpcToLspAndQuant(benchmark::State &state) {
  if (!UsePath(state)) return;
  // The subframe-3 predictors of 64 frames, made beforehand.
  std::vector<std::array<float, 10>> sets(64);
  float lpc[4][10], lsp[10], decoded[10];
  mervox::LpcAnalysisState an = {};
  for (size_t f = 0; f < sets.size(); f++) {
    mervox::AnalyzeLpc(lpc, &an, Frame(f, 0, 360));
    std::copy(lpc[3], lpc[3] + 10, sets[f].begin());
  }
  int32_t index[3];
  size_t f = 0;
  for (auto _ : state) {
    mervox::LpcToLsp(lsp, mervox::LspMeanVector, sets[f++ % sets.size()].data());
    mervox::QuantLsp(index, lsp, mervox::LspMeanVector, decoded);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_LpcToLspAndQuant)->DenseRange(0, mervox::kSimdPathCount - 1);

// Both half frames, as in one frame.
void BM_OpenLoopPitch(benchmark::State &state) {
  if (!UsePath(state)) return;
  size_t f = 0;
  for (auto _ : state) {
    const float *w = Frame(f++, 145, 240);
    benchmark::DoNotOptimize(mervox::FindOpenLoopPitch(w));
    benchmark::DoNotOptimize(mervox::FindOpenLoopPitch(w + 120));
  }
}
BENCHMARK(BM_OpenLoopPitch)->DenseRange(0, mervox::kSimdPathCount - 1);

// Four subframes of the closed-loop pitch search; argument 1 is the mode
// (0..3: rate and search effort).
void BM_AdaptiveCb(benchmark::State &state) {
  if (!UsePath(state)) return;
  const int mode = static_cast<int>(state.range(1));
  const int32_t lowRate = (mode == 0 || mode == 2) ? 1 : 0;
  const int32_t variant = mode < 2 ? 1 : 0;
  float imp[60];
  for (int n = 0; n < 60; n++) imp[n] = (float)(std::pow(0.85, n) * std::cos(0.3 * n));
  // 64 frames of inputs, made beforehand; each iteration copies one in,
  // since the search writes the excitation and the target in place.
  struct Input {
    float exc[145 + 240];
    float target[4][60];
    mervox::FrameParams fp;
  };
  std::vector<Input> in(64);
  for (size_t f = 0; f < in.size(); f++) {
    const float *s = Frame(f, 145, 240);
    for (int n = 0; n < 145 + 240; n++) in[f].exc[n] = 0.05f * s[n - 145];
    for (int k = 0; k < 4; k++)
      for (int n = 0; n < 60; n++) in[f].target[k][n] = 0.02f * s[60 * k + n];
    std::memset(&in[f].fp, 0, sizeof in[f].fp);
    in[f].fp.lag[0] = mervox::FindOpenLoopPitch(s);
    in[f].fp.lag[1] = mervox::FindOpenLoopPitch(s + 120);
  }
  Input work;
  size_t f = 0;
  for (auto _ : state) {
    std::memcpy(&work, &in[f++ % in.size()], sizeof work);
    for (int k = 0; k < 4; k++)
      mervox::SearchAdaptiveCb(work.target[k], work.exc + 145 + 60 * k, imp, &work.fp, lowRate, variant, k);
    benchmark::DoNotOptimize(work.fp);
  }
}
BENCHMARK(BM_AdaptiveCb)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}});

}  // namespace
