// SPDX-License-Identifier: BSD-3-Clause
#include "dsp/cpu.h"

#include <cstdlib>
#include <cstring>

namespace mervox {

// Constant-initialised to the plain path, so that anything running before
// the load-time choice below still gets a valid (and identical) result.
std::atomic<int32_t> gSimdPath{kSimdPlain};

bool SimdPathAvailable(SimdPath path) {
  switch (path) {
    case kSimdPlain:
      return true;
    case kSimdSse2:
#if defined(__x86_64__) || defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case kSimdAvx2:
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
      // Checks the operating system's support for the 256-bit registers too.
      // (32-bit x86 keeps SSE2: its ABI does not keep the stack aligned for
      // 32-byte vectors.)
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
      return false;
#endif
    case kSimdNeon:
#if defined(__aarch64__)
      return true;  // part of every ARM64 processor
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

const char *SimdPathName(SimdPath path) {
  static const char *const kNames[kSimdPathCount] = {"plain", "sse2", "avx2", "neon"};
  return path >= 0 && path < kSimdPathCount ? kNames[path] : "?";
}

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
  for (int32_t p = kSimdPathCount - 1; p > 0; p--)
    if (SimdPathAvailable(static_cast<SimdPath>(p))) return static_cast<SimdPath>(p);
  return kSimdPlain;
}

struct LoadTimeChoice {
  LoadTimeChoice() { gSimdPath.store(ChoosePath(), std::memory_order_relaxed); }
} gLoadTimeChoice;

}  // namespace

}  // namespace mervox
