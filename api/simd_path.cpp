// SPDX-License-Identifier: BSD-3-Clause
#include "api/simd_path.h"

#include <cstdlib>
#include <cstring>

namespace mervox {

// Constant-initialised to the portable path, so that anything running before
// the load-time choice below still gets a valid (and identical) result.
std::atomic<int32_t> gSimdPath{kSimdPortable};

bool SimdPathAvailable(SimdPath path) {
  switch (path) {
    case kSimdPortable:
      return true;
    case kSimdAvx2:
#if MERVOX_HAVE_AVX2
      // Checks the operating system's support for the 256-bit registers too.
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
      return false;
#endif
    default:
      return false;
  }
}

bool ForceSimdPath(SimdPath path) {
  if (!SimdPathAvailable(path)) return false;
  gSimdPath.store(path, std::memory_order_relaxed);
  return true;
}

const char *SimdPathName(SimdPath path) { return path == kSimdAvx2 ? "avx2" : "portable"; }

namespace {

// The widest available path, or the one MERVOX_SIMD names (if available).
SimdPath ChoosePath() {
  const char *want = std::getenv("MERVOX_SIMD");
  if (want != nullptr) {
    for (int32_t p = 0; p < kSimdPathCount; p++)
      if (std::strcmp(want, SimdPathName(static_cast<SimdPath>(p))) == 0 &&
          SimdPathAvailable(static_cast<SimdPath>(p)))
        return static_cast<SimdPath>(p);
  }
  return SimdPathAvailable(kSimdAvx2) ? kSimdAvx2 : kSimdPortable;
}

struct LoadTimeChoice {
  LoadTimeChoice() { gSimdPath.store(ChoosePath(), std::memory_order_relaxed); }
} gLoadTimeChoice;

}  // namespace

}  // namespace mervox
