// SPDX-License-Identifier: BSD-3-Clause
// The pulse search and the serial filters on their own, per arithmetic path
// (argument 0: the dsp/cpu.h path, plain, SSE2, AVX2, NEON; skipped where the
// machine lacks it).
// The inputs are prepared once from successive frames of the speech corpus:
// LPC sets from the analysis, weighted speech, open-loop lags and shaping
// filters as the encoder derives them, so the data moves like real speech.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_inputs.h"
#include "bitstream/frame_params.h"
#include "excitation/fixed_cb.h"
#include "lpc/analyze_lpc.h"
#include "weighting/hns.h"
#include "weighting/open_loop_pitch.h"
#include "weighting/subframe_filters.h"
#include "weighting/weight_filter.h"

namespace {

using mervox::HnsParams;
using mervox::WeightCoefs;

// One frame's inputs to the stages measured here.
struct FrameInputs {
  float speech[250];  // 10 samples of history, then the 240 coded
  float wsp[385];     // weighted speech after 145 samples of history
  float lpc[4][10];
  WeightCoefs wc[4];
  HnsParams hns[4];
  int32_t lag[2];
  float imp[4][60];
};

const std::vector<FrameInputs> &Inputs() {
  static const std::vector<FrameInputs> v = [] {
    const std::vector<float> &s = mervox_bench::CorpusSamples();
    std::vector<FrameInputs> in;
    mervox::LpcAnalysisState an = {};
    float wspHist[385] = {0};
    for (size_t start = 0; start + 360 <= s.size() && in.size() < 64; start += 240) {
      FrameInputs f;
      mervox::AnalyzeLpc(f.lpc, &an, s.data() + start);
      mervox::CalcWeightCoefs(f.wc, f.lpc);
      std::memcpy(f.speech, s.data() + start + 50, sizeof f.speech);
      std::memmove(wspHist, wspHist + 240, 145 * sizeof(float));
      mervox::WeightSpeech(wspHist + 145, f.speech + 10, f.wc);
      std::memcpy(f.wsp, wspHist, sizeof f.wsp);
      f.lag[0] = mervox::FindOpenLoopPitch(f.wsp + 145);
      f.lag[1] = mervox::FindOpenLoopPitch(f.wsp + 265);
      for (int k = 0; k < 4; k++) f.hns[k] = mervox::FindHnsParams(f.wsp + 145 + 60 * k, f.lag[k / 2]);
      mervox::CalcImpulseResps(f.imp, f.lpc, f.wc, f.hns);
      in.push_back(f);
    }
    return in;
  }();
  return v;
}

bool UsePath(benchmark::State &state) { return mervox_bench::UsePath(state, !Inputs().empty()); }

void BM_WeightSpeech(benchmark::State &state) {
  if (!UsePath(state)) return;
  float wsp[385] = {0};
  size_t f = 0;
  for (auto _ : state) {
    const FrameInputs &in = Inputs()[f++ % Inputs().size()];
    mervox::WeightSpeech(wsp + 145, in.speech + 10, in.wc);
    benchmark::DoNotOptimize(wsp);
  }
}
BENCHMARK(BM_WeightSpeech)->DenseRange(0, mervox::kSimdPathCount - 1);

// The four shaping filters of a frame.
void BM_HnsParams(benchmark::State &state) {
  if (!UsePath(state)) return;
  size_t f = 0;
  for (auto _ : state) {
    const FrameInputs &in = Inputs()[f++ % Inputs().size()];
    for (int k = 0; k < 4; k++) benchmark::DoNotOptimize(mervox::FindHnsParams(in.wsp + 145 + 60 * k, in.lag[k / 2]));
  }
}
BENCHMARK(BM_HnsParams)->DenseRange(0, mervox::kSimdPathCount - 1);

// The four impulse responses of a frame.
void BM_ImpulseResps(benchmark::State &state) {
  if (!UsePath(state)) return;
  float h[4][60];
  size_t f = 0;
  for (auto _ : state) {
    const FrameInputs &in = Inputs()[f++ % Inputs().size()];
    mervox::CalcImpulseResps(h, in.lpc, in.wc, in.hns);
    benchmark::DoNotOptimize(h);
  }
}
BENCHMARK(BM_ImpulseResps)->DenseRange(0, mervox::kSimdPathCount - 1);

// Ringing subtraction and memory update of the four subframes of a frame,
// the excitation standing in by the scaled speech.
void BM_RingingAndUpdate(benchmark::State &state) {
  if (!UsePath(state)) return;
  float synMem[10] = {0}, wsyn[385] = {0};
  size_t f = 0;
  for (auto _ : state) {
    const FrameInputs &in = Inputs()[f++ % Inputs().size()];
    for (int k = 0; k < 4; k++) {
      float target[60], exc[60];
      for (int n = 0; n < 60; n++) {
        target[n] = in.wsp[145 + 60 * k + n];
        exc[n] = 0.125f * in.speech[10 + 60 * k + n];
      }
      mervox::SubtractRinging(target, in.lpc[k], in.wc[k], in.hns[k], wsyn + 145 + 60 * k, synMem);
      mervox::UpdateMemories(exc, in.lpc[k], in.wc[k], synMem, wsyn + 145 + 60 * k, nullptr);
      benchmark::DoNotOptimize(target);
    }
    std::memmove(wsyn, wsyn + 240, 145 * sizeof(float));
  }
}
BENCHMARK(BM_RingingAndUpdate)->DenseRange(0, mervox::kSimdPathCount - 1);

// The pulse search of the four subframes of a frame (argument 1: 6.3 kbit/s
// fast, 6.3 kbit/s thorough, 5.3 kbit/s), the weighted speech as target.
void BM_FixedCb(benchmark::State &state) {
  if (!UsePath(state)) return;
  const int variant = static_cast<int>(state.range(1));
  const int32_t lowRate = variant == 2 ? 1 : 0;
  const int32_t searchVariant = variant == 1 ? 0 : 1;
  size_t f = 0;
  for (auto _ : state) {
    const FrameInputs &in = Inputs()[f++ % Inputs().size()];
    mervox::FrameParams fp;
    std::memset(&fp, 0, sizeof fp);
    fp.lag[0] = in.lag[0];
    fp.lag[1] = in.lag[1];
    for (int k = 0; k < 4; k++) {
      fp.sub[k].lagDelta = 1;
      fp.sub[k].acbGainIndex = (int32_t)(f % 170);
      float target[60], h[60], exc[60] = {0};
      std::memcpy(target, in.wsp + 145 + 60 * k, sizeof target);
      std::memcpy(h, in.imp[k], sizeof h);
      mervox::SearchFixedCb(target, exc, h, &fp, lowRate, searchVariant, k);
      benchmark::DoNotOptimize(exc);
    }
  }
}
BENCHMARK(BM_FixedCb)->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}});

}  // namespace
