// SPDX-License-Identifier: BSD-3-Clause
// Exact output through the exported entry points: the reference vectors byte
// for byte, and the same bytes whatever floating-point control state the
// calling thread has set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "dsp/fp_env.h"
#include "mervox.h"

#if defined(MERVOX_FPENV_SSE)
#include <xmmintrin.h>
#endif

namespace {

std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<int16_t> ReadS16(const std::string &path) {
  const std::vector<uint8_t> b = ReadFile(path);
  std::vector<int16_t> v(b.size() / 2);
  for (size_t i = 0; i < v.size(); i++) v[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return v;
}

// A fresh stream in the mode with the default detector threshold, as a host
// sees it: only the exported functions.
std::vector<uint8_t> Encode(int mode, const std::vector<int16_t> &pcm) {
  SetVadThr(1.0f);
  INITenc(mode);
  std::vector<uint8_t> out;
  for (size_t f = 0; f + 240 <= pcm.size(); f += 240) {
    uint8_t buf[24];
    const int32_t r = EncSoundFrame(&pcm[f], buf);
    out.insert(out.end(), buf, buf + (r == 0 ? 1 : 2 * r));
  }
  return out;
}

// Index of the first differing byte, or -1.
long FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(std::min(a.size(), b.size()));
}

struct Vector {
  const char *name;
  int mode;
};
const Vector kVectors[] = {
    {"click_then_silence", 1},    // subnormal weighting memories decide the next lag
    {"long_pause_then_loud", 4},  // subnormal target in the pulse search
    {"noise_burst_noise", 5},     // SID spectrum summed in single precision
};

std::string VectorPath(const Vector &v, const char *ext) {
  std::string p = std::string(MERVOX_VECTORS_DIR) + "/" + v.name;
  if (std::strcmp(ext, ".g723") == 0) p += ".mode" + std::to_string(v.mode);
  return p + ext;
}

// The inputs of the host-environment test: the vectors, and ordinary speech
// (hts1a then kristoff in mode 1), on which another rounding mode moves bytes.
struct Input {
  std::string name;
  int mode;
  std::vector<int16_t> pcm;
};
std::vector<Input> HostInputs() {
  std::vector<Input> in;
  for (const Vector &v : kVectors) in.push_back({v.name, v.mode, ReadS16(VectorPath(v, ".raw"))});
  Input speech{"hts1a+kristoff", 1, ReadS16("/usr/share/codec2/raw/hts1a.raw")};
  const std::vector<int16_t> k = ReadS16("/usr/share/codec2/raw/kristoff.raw");
  speech.pcm.insert(speech.pcm.end(), k.begin(), k.end());
  if (!k.empty()) in.push_back(speech);
  return in;
}

// The control bits of the thread's state (not the status flags, which the
// test's own arithmetic may raise).
uint64_t ControlState() {
#if defined(MERVOX_FPENV_SSE)
  return _mm_getcsr() & ~0x3Fu;
#elif defined(MERVOX_FPENV_FPCR)
  return mervox::ReadFpcr();
#else
  return static_cast<uint64_t>(std::fegetround());
#endif
}

// Turns on flush-to-zero and denormals-are-zero as -ffast-math start-up code
// does; false where the architecture has no such control here.
bool EnableFlushToZero() {
#if defined(MERVOX_FPENV_SSE)
  _mm_setcsr(_mm_getcsr() | 0x8040u);
  return true;
#elif defined(MERVOX_FPENV_FPCR)
  mervox::WriteFpcr(mervox::ReadFpcr() | (1ull << 24));
  return true;
#else
  return false;
#endif
}

// A caller's state under test; set() returns false if it cannot be had here.
struct CallerState {
  const char *name;
  std::function<bool()> set;
};
const CallerState kCallerStates[] = {
    {"flush-to-zero and denormals-are-zero", EnableFlushToZero},
    {"round toward zero", [] { return std::fesetround(FE_TOWARDZERO) == 0; }},
    {"round upward", [] { return std::fesetround(FE_UPWARD) == 0; }},
    {"round downward", [] { return std::fesetround(FE_DOWNWARD) == 0; }},
    {"flush-to-zero and round downward", [] { return EnableFlushToZero() && std::fesetround(FE_DOWNWARD) == 0; }},
};

// Runs fn under a caller state and puts the thread's state back afterwards.
template <typename Fn>
bool UnderCallerState(const CallerState &c, Fn fn) {
  std::fenv_t saved;
  std::fegetenv(&saved);
#if defined(MERVOX_FPENV_SSE)
  const unsigned int savedCsr = _mm_getcsr();
#elif defined(MERVOX_FPENV_FPCR)
  const uint64_t savedFpcr = mervox::ReadFpcr();
#endif
  const bool ok = c.set();
  if (ok) fn();
#if defined(MERVOX_FPENV_SSE)
  _mm_setcsr(savedCsr);
#elif defined(MERVOX_FPENV_FPCR)
  mervox::WriteFpcr(savedFpcr);
#endif
  std::fesetenv(&saved);
  return ok;
}

}  // namespace

TEST(ReferenceVectors, EncodeByteForByte) {
  for (const Vector &v : kVectors) {
    const std::vector<int16_t> pcm = ReadS16(VectorPath(v, ".raw"));
    const std::vector<uint8_t> expected = ReadFile(VectorPath(v, ".g723"));
    ASSERT_FALSE(pcm.empty()) << v.name;
    ASSERT_FALSE(expected.empty()) << v.name;
    const std::vector<uint8_t> got = Encode(v.mode, pcm);
    EXPECT_EQ(FirstDifference(got, expected), -1)
        << v.name << " in mode " << v.mode << ": " << got.size() << " bytes, expected " << expected.size();
  }
}

// The bytes are the same whatever rounding mode or flush-to-zero setting the
// host left on its thread, and the host gets its own state back.
TEST(HostFpEnvironment, CallerStateChangesNoByteAndIsRestored) {
  const std::vector<Input> inputs = HostInputs();
  std::vector<std::vector<uint8_t>> reference;
  for (const Input &in : inputs) reference.push_back(Encode(in.mode, in.pcm));

  for (const CallerState &c : kCallerStates) {
    const bool ran = UnderCallerState(c, [&] {
      const uint64_t before = ControlState();
      for (size_t i = 0; i < inputs.size(); i++) {
        const std::vector<uint8_t> got = Encode(inputs[i].mode, inputs[i].pcm);
        EXPECT_EQ(ControlState(), before) << c.name << ": the caller's control state was not restored";
        EXPECT_EQ(FirstDifference(got, reference[i]), -1) << inputs[i].name << " under " << c.name;
      }
    });
    if (!ran) std::printf("not available here: %s\n", c.name);
  }
}

// What the guard gives the code inside it, checked by arithmetic rather than
// register bits: gradual underflow and round-to-nearest, whatever the caller
// set; and the caller's behaviour again once the scope is left.
TEST(HostFpEnvironment, ScopeGivesNearestAndGradualUnderflowThenRestores) {
  volatile float tiny = FLT_MIN;
  volatile float half = 0.5f;
  volatile double one = 1.0;
  volatile double bump = DBL_EPSILON * 0.75;  // 1 + 0.75 ulp rounds up only to nearest or upward
  for (const CallerState &c : kCallerStates) {
    UnderCallerState(c, [&] {
      const float callerUnder = tiny * half;
      const double callerSum = one + bump;
      {
        const mervox::FpEnvScope fpenv;
        EXPECT_EQ(std::fpclassify(tiny * half), FP_SUBNORMAL) << c.name;
        EXPECT_EQ(one + bump, 1.0 + DBL_EPSILON) << c.name;
      }
      EXPECT_EQ(tiny * half, callerUnder) << c.name;
      EXPECT_EQ(one + bump, callerSum) << c.name;
    });
  }
}
