// SPDX-License-Identifier: BSD-3-Clause
// The arithmetic path: which build of the hot kernels runs.
//
// Every path computes each sum with the same terms in the same order, so
// they all write the same bytes; a wider path only runs more independent
// sums at once. The path is chosen once when the library is loaded: the
// widest one the processor supports, unless the environment variable
// MERVOX_SIMD names another ("portable" or "avx2"). Tests and benchmarks may
// switch it with ForceSimdPath while no frame is being encoded.
//
// A stage with a faster variant defines KernelPortable and KernelAvx2 (the
// latter inside #if MERVOX_HAVE_AVX2, marked MERVOX_TARGET_AVX2 and written
// with explicit intrinsics: the library is built for the base instruction set
// and with -ffp-contract=off, so the compiler never fuses or widens on its
// own) and dispatches with
//
//   void Kernel(args) { MERVOX_DISPATCH(Kernel, args); }
#pragma once

#include <atomic>
#include <cstdint>

// The AVX2+FMA path exists in 64-bit x86 builds only. (32-bit x86 keeps the
// portable SSE2 path: its ABI does not keep the stack aligned for 32-byte
// vectors.)
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MERVOX_HAVE_AVX2 1
#define MERVOX_TARGET_AVX2 __attribute__((target("avx2,fma")))
#else
#define MERVOX_HAVE_AVX2 0
#endif

// Returns name##Avx2(...) on the AVX2 path, name##Portable(...) otherwise.
#if MERVOX_HAVE_AVX2
#define MERVOX_DISPATCH(name, ...)                                       \
  do {                                                                   \
    if (::mervox::ActiveSimdPath() == ::mervox::kSimdAvx2) return name##Avx2(__VA_ARGS__); \
    return name##Portable(__VA_ARGS__);                                  \
  } while (0)
#else
#define MERVOX_DISPATCH(name, ...) return name##Portable(__VA_ARGS__)
#endif

namespace mervox {

enum SimdPath : int32_t {
  kSimdPortable = 0,  // SSE2 on x86 (the base instruction set), plain code elsewhere
  kSimdAvx2 = 1,      // AVX2 with fused multiply-add
  kSimdPathCount = 2,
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

// "portable" or "avx2".
const char *SimdPathName(SimdPath path);

}  // namespace mervox
