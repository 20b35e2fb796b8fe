// SPDX-License-Identifier: BSD-3-Clause
#include "bench_inputs.h"

#include "dsp/cpu.h"
#include "support/speech.h"

namespace mervox_bench {

// The files are read on the first call only; later calls return the same vector, so the reference
// stays valid between benchmarks. Samples keep their 16-bit scale: 1000 becomes 1000.0f.
const std::vector<float> &CorpusSamples() {
  static const std::vector<float> v = [] {
    std::vector<float> f;
    for (const char *n : {"hts1a.raw", "hts2a.raw", "morig.raw", "forig.raw"})
      for (int16_t x : mervox_test::LoadCodec2(n)) f.push_back(x);
    return f;
  }();
  return v;
}

bool UsePath(benchmark::State &state, bool haveInput) {
  // Tested before the path is forced, so a run without input leaves the active path unchanged.
  if (!haveInput) {
    state.SkipWithError("codec2-examples not installed");
    return false;
  }
  const auto path = static_cast<mervox::SimdPath>(state.range(0));
  // A forced path stays in effect after the return; nothing here restores the earlier one.
  if (!mervox::ForceSimdPath(path)) {
    state.SkipWithError("path not available on this machine");
    return false;
  }
  state.SetLabel(mervox::SimdPathName(path));
  return true;
}

}  // namespace mervox_bench
