// SPDX-License-Identifier: BSD-3-Clause
// Cost of the tone guard's per-frame test, on a tone (passes) and on speech
// (fails at the level check or the predictor), next to a whole frame's cost
// in encode_bench.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "excitation/tone_guard.h"
#include "support/speech.h"

namespace {

void BM_ToneTest(benchmark::State &state, bool tone) {
  std::vector<float> x(360);
  const std::vector<int16_t> speech = mervox_test::LoadCodec2("hts1a.raw");
  for (int n = 0; n < 360; n++)
    x[(size_t)n] = tone || speech.size() < 4000 ? (float)std::lround(8000.0 * std::sin(0.37 * n))
                                               : (float)speech[3000 + (size_t)n];
  mervox::ToneGuardState tg;
  mervox::ResetToneGuard(&tg);
  for (auto _ : state) benchmark::DoNotOptimize(mervox::UpdateToneGuard(&tg, x.data(), 0));
}
BENCHMARK_CAPTURE(BM_ToneTest, tone, true);
BENCHMARK_CAPTURE(BM_ToneTest, speech, false);

}  // namespace
