// SPDX-License-Identifier: BSD-3-Clause
// The floating-point environment every entry point computes in.
//
// The output bytes depend on how each operation rounds, so the codec never
// runs in whatever control state its caller left: a host linked with
// -ffast-math (or an audio host) turns on flush-to-zero and
// denormals-are-zero, which zeroes the tiny values that decaying filter
// memories pass through; a host that calls fesetround() changes every
// rounding. Each public entry point opens an FpEnvScope first:
//
//   FpEnvScope fpenv;   // caller's state saved; round to nearest, no FTZ/DAZ
//   ...                 // encode
//                       // caller's state restored when fpenv goes out of scope
//
// What is set, per architecture:
//   x86 and x86-64 (SSE): MXCSR = 0x1F80, the power-on value: round to
//     nearest, FTZ and DAZ off, every exception masked, no flags. The codec
//     computes in SSE only (32-bit builds use -msse2 -mfpmath=sse), so the x87
//     control word has no part in the results: x87 only moves float and
//     double values (a float returned in st0), and loads and stores of a
//     format into the wider x87 registers and back are exact.
//   ARM64: FPCR with the rounding mode (RMode) set to nearest and FZ, FIZ and
//     AH cleared (FIZ and AH exist only with FEAT_AFP and are RES0 without
//     it, so writing 0 is always allowed); the other bits (DN, FZ16, trap
//     enables) are kept, as none of them changes a non-NaN single- or
//     double-precision result.
//   Elsewhere: only the standard <cfenv> interface: fegetenv() saves the
//     environment, fesetround(FE_TONEAREST) sets the rounding, fesetenv()
//     restores it. Flush-to-zero has no portable control; such targets get
//     no FTZ guard.
//
// The caller's state is written back on exit. On x86 MXCSR also holds the
// status flags, so what the codec raised (inexact, at least) does not leak
// into the caller's; on ARM64 the flags live in FPSR, which is left alone,
// and FPCR is written only when the caller's differs from the codec's. The
// scope costs a read and at most two writes of the control register per call:
// nanoseconds, against tens of microseconds for a frame.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64) || \
    ((defined(__i386__) || defined(_M_IX86)) && (defined(__SSE__) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)))
#define MERVOX_FPENV_SSE 1
#include <xmmintrin.h>
#elif defined(__aarch64__)
#define MERVOX_FPENV_FPCR 1
#else
#define MERVOX_FPENV_CFENV 1
#include <cfenv>
#endif

namespace mervox {

#if defined(MERVOX_FPENV_SSE)
// Round to nearest (RC = 00), FTZ (bit 15) and DAZ (bit 6) off, the six
// exception masks (bits 7..12) set, the six flags (bits 0..5) clear.
constexpr uint32_t kCodecMxcsr = 0x1F80u;
#elif defined(MERVOX_FPENV_FPCR)
// FPCR bits the codec needs clear: RMode (23:22, 00 = to nearest), FZ (24),
// AH (1) and FIZ (0).
constexpr uint64_t kFpcrClear = (3ull << 22) | (1ull << 24) | (1ull << 1) | 1ull;

inline uint64_t ReadFpcr() {
  uint64_t v;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(v) : : "memory");
  return v;
}

inline void WriteFpcr(uint64_t v) { __asm__ __volatile__("msr fpcr, %0" : : "r"(v) : "memory"); }
#endif

class FpEnvScope {
 public:
#if defined(MERVOX_FPENV_SSE)
  FpEnvScope() : saved_(_mm_getcsr()) { _mm_setcsr(kCodecMxcsr); }
  ~FpEnvScope() { _mm_setcsr(saved_); }
#elif defined(MERVOX_FPENV_FPCR)
  FpEnvScope() : saved_(ReadFpcr()) {
    if (saved_ & kFpcrClear) WriteFpcr(saved_ & ~kFpcrClear);
  }
  ~FpEnvScope() {
    if (saved_ & kFpcrClear) WriteFpcr(saved_);
  }
#else
  FpEnvScope() {
    std::fegetenv(&saved_);
    std::fesetround(FE_TONEAREST);
  }
  ~FpEnvScope() { std::fesetenv(&saved_); }
#endif

  FpEnvScope(const FpEnvScope &) = delete;
  FpEnvScope &operator=(const FpEnvScope &) = delete;

 private:
#if defined(MERVOX_FPENV_SSE)
  uint32_t saved_;
#elif defined(MERVOX_FPENV_FPCR)
  uint64_t saved_;
#else
  std::fenv_t saved_;
#endif
};

}  // namespace mervox
