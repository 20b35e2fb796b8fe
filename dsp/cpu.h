// SPDX-License-Identifier: BSD-3-Clause
// The arithmetic path: which build of the hot kernels runs.
//
// Every path computes each sum with the same terms in the same order, so
// they all write the same bytes; a wider path only runs more independent
// sums at once. The path is chosen once when the library is loaded: the
// widest one the processor supports, unless the environment variable
// MERVOX_SIMD names another ("plain", "sse2", "avx2" or "neon"). Tests and
// benchmarks may switch it with ForceSimdPath while no frame is encoded.
//
// A stage with vector forms declares its kernels in a table, one entry per
// path (<stage>_kernels.h); the stage file holds the plain kernels, x86/ and
// arm/ the others, and the stage calls Active(kTable).kernel(...).
#pragma once

#include <atomic>
#include <cstdint>

namespace mervox {

enum SimdPath : int32_t {
  kSimdPlain = 0,  // the plain loops, on every processor
  kSimdSse2 = 1,   // x86: SSE2 (the base instruction set of x86-64 and of the 32-bit DLL)
  kSimdAvx2 = 2,   // 64-bit x86 with AVX2 and fused multiply-add
  kSimdNeon = 3,   // ARM64: NEON (Advanced SIMD)
  kSimdPathCount = 4,
};

// The path in use. Set before any frame can be encoded (at load).
extern std::atomic<int32_t> gSimdPath;
inline SimdPath ActiveSimdPath() {
  return static_cast<SimdPath>(gSimdPath.load(std::memory_order_relaxed));
}

// True if this build and this processor can run the path.
bool SimdPathAvailable(SimdPath path);

// Makes the path the active one if it is available. Returns whether it is
// now active. Not for use while another thread encodes.
bool ForceSimdPath(SimdPath path);

// "plain", "sse2", "avx2" or "neon".
const char *SimdPathName(SimdPath path);

// The entry of a kernel table for the active path. A table holds one entry
// per path; a path this processor lacks repeats the plain one.
template <typename Kernels>
inline const Kernels &Active(const Kernels *const (&table)[kSimdPathCount]) {
  return *table[ActiveSimdPath()];
}

}  // namespace mervox
