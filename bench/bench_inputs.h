// SPDX-License-Identifier: BSD-3-Clause
// Speech input and path selection shared by the stage benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/cpu.h"

namespace mervox_bench {

// hts1a, hts2a, morig and forig back to back, as floats; empty if
// codec2-examples is not installed.
const std::vector<float> &CorpusSamples();

// Forces the path of the benchmark's argument 0 (a dsp/cpu.h SimdPath)
// and labels the run with it. Returns false, with the benchmark skipped, if
// haveInput is false or the machine lacks the path.
bool UsePath(benchmark::State &state, bool haveInput);

}  // namespace mervox_bench
