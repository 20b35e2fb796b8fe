// SPDX-License-Identifier: BSD-3-Clause
// Every arithmetic path must write the same bytes: the wider paths only run
// independent sums side by side, each in its original order.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/cpu.h"
#include "support/speech.h"

#if defined(__x86_64__)
#include "x86/avx2.h"
#endif

using namespace mervox_test;

namespace {

// Restores the load-time path when a test ends.
class SimdPathTest : public ::testing::Test {
 protected:
  void TearDown() override { mervox::ForceSimdPath(saved_); }
  const mervox::SimdPath saved_ = mervox::ActiveSimdPath();
};

std::vector<mervox::SimdPath> AvailablePaths() {
  std::vector<mervox::SimdPath> v;
  for (int32_t p = 0; p < mervox::kSimdPathCount; p++)
    if (mervox::SimdPathAvailable(static_cast<mervox::SimdPath>(p))) v.push_back(static_cast<mervox::SimdPath>(p));
  return v;
}

struct Input {
  const char *name;
  std::vector<int16_t> pcm;
};

std::vector<Input> Inputs() {
  std::vector<Input> in;
  for (const char *n : {"hts1a.raw", "hts2a.raw", "morig.raw", "forig.raw", "kristoff.raw", "mmt1.raw"})
    in.push_back({n, LoadCodec2(n)});
  in.push_back({"speech with pauses", SpeechWithPauses()});
  in.push_back({"loud then silence", LoudThenSilence(2)});
  in.push_back({"loud noise", LowNoise(8000 * 3, -3.0, 5)});
  // Held tones, where the tone guard restricts the gain rows.
  std::vector<int16_t> tones;
  for (int n = 0; n < 8000 * 4; n++) {
    const double t = n / 8000.0, pi2 = 2.0 * std::acos(-1.0);
    const double v = n < 16000 ? 9000.0 * std::sin(pi2 * 1000.0 * t)
                               : 6000.0 * (std::sin(pi2 * 697.0 * t) + std::sin(pi2 * 1209.0 * t));
    tones.push_back(static_cast<int16_t>(std::lround(v)));
  }
  in.push_back({"held tones", tones});
  return in;
}

}  // namespace

TEST_F(SimdPathTest, EveryPathWritesTheSameBytesInEveryMode) {
  if (LoadCodec2("hts1a.raw").empty()) GTEST_SKIP() << "codec2-examples not installed";
  const std::vector<mervox::SimdPath> paths = AvailablePaths();
  ASSERT_EQ(paths.front(), mervox::kSimdPlain);
  if (paths.size() < 2) GTEST_SKIP() << "only the plain path runs on this machine";
  const std::vector<Input> inputs = Inputs();
  for (int mode = 0; mode < 6; mode++) {
    for (const Input &in : inputs) {
      ASSERT_TRUE(mervox::ForceSimdPath(mervox::kSimdPlain));
      const Encoded ref = EncodeWithRecon(in.pcm, mode);
      for (size_t i = 1; i < paths.size(); i++) {
        ASSERT_TRUE(mervox::ForceSimdPath(paths[i]));
        const Encoded e = EncodeWithRecon(in.pcm, mode);
        EXPECT_EQ(e.stream, ref.stream) << mervox::SimdPathName(paths[i]) << ", mode " << mode << ", " << in.name;
        EXPECT_EQ(0, std::memcmp(e.recon.data(), ref.recon.data(), ref.recon.size() * sizeof(float)))
            << mervox::SimdPathName(paths[i]) << " reconstruction, mode " << mode << ", " << in.name;
      }
    }
  }
}

TEST_F(SimdPathTest, ForcingAnUnavailablePathChangesNothing) {
  for (int32_t p = 0; p < mervox::kSimdPathCount; p++) {
    const auto path = static_cast<mervox::SimdPath>(p);
    const mervox::SimdPath before = mervox::ActiveSimdPath();
    const bool ok = mervox::ForceSimdPath(path);
    EXPECT_EQ(ok, mervox::SimdPathAvailable(path));
    EXPECT_EQ(mervox::ActiveSimdPath(), ok ? path : before);
  }
}

// The wider paths fuse each multiply and add: for a product of two floats
// (exact in double: 24 + 24 significant bits) the fused operation rounds once,
// exactly where the separate multiply and add round. Operands from across the
// float range, with accumulators that cancel, overflow and underflow.
namespace {

struct FmaCase {
  float a, b;
  double c;
};

std::vector<FmaCase> FmaCases() {
  std::vector<FmaCase> v = {
      {1.0f + FLT_EPSILON, 1.0f - FLT_EPSILON, -1.0},  // the product's low bits decide
      {FLT_MAX, FLT_MAX, -1e76},
      {FLT_MAX, -FLT_MAX, DBL_MAX},
      {FLT_MIN, FLT_MIN, 0.0},
      {FLT_TRUE_MIN, FLT_TRUE_MIN, -0.0},         // 2^-298: a double, not a float
      {FLT_TRUE_MIN, 0.5f, 1e-300},
      {-0.0f, 3.0f, 0.0},                         // sign of zero
      {0.0f, -3.0f, -0.0},
      {3.0f, 1.0f / 3.0f, -1.0},
      {16777215.0f, 16777213.0f, -281474876047360.0},
  };
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> mant(-2.0f, 2.0f);
  std::uniform_int_distribution<int> ex(-140, 120);
  for (int i = 0; i < 20000; i++) {
    const float a = std::ldexp(mant(rng), ex(rng) / 2), b = std::ldexp(mant(rng), ex(rng) / 2);
    // Accumulators near the product (cancellation) and far from it.
    const double p = (double)a * b;
    const double c = (i & 1) ? -p * (1.0 + std::ldexp((double)mant(rng), -30)) : std::ldexp((double)mant(rng), ex(rng));
    v.push_back({a, b, c});
  }
  return v;
}

#if defined(__x86_64__)
// The instructions the AVX2 path uses, four lanes at once.
MERVOX_TARGET_AVX2 void FusedAvx2(const double a[4], const double b[4], const double c[4], double fma[4],
                                  double fnma[4]) {
  const __m256d va = _mm256_loadu_pd(a), vb = _mm256_loadu_pd(b), vc = _mm256_loadu_pd(c);
  _mm256_storeu_pd(fma, _mm256_fmadd_pd(va, vb, vc));
  _mm256_storeu_pd(fnma, _mm256_fnmadd_pd(va, vb, vc));
}
#endif

uint64_t Bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

}  // namespace

TEST(FusedMultiplyAdd, OfTwoFloatsRoundsLikeMultiplyThenAdd) {
  const std::vector<FmaCase> cases = FmaCases();
  for (const FmaCase &k : cases) {
    const double sep = (double)k.a * (double)k.b + k.c;  // -ffp-contract=off: two roundings
    const double fused = std::fma((double)k.a, (double)k.b, k.c);
    ASSERT_EQ(Bits(fused), Bits(sep)) << k.a << " * " << k.b << " + " << k.c;
    const double sub = k.c - (double)k.a * (double)k.b;
    ASSERT_EQ(Bits(std::fma(-(double)k.a, (double)k.b, k.c)), Bits(sub)) << k.c << " - " << k.a << " * " << k.b;
  }
#if defined(__x86_64__)
  if (!mervox::SimdPathAvailable(mervox::kSimdAvx2)) return;
  for (size_t i = 0; i + 4 <= cases.size(); i += 4) {
    double a[4], b[4], c[4], f[4], fn[4];
    for (size_t l = 0; l < 4; l++) {
      a[l] = cases[i + l].a;
      b[l] = cases[i + l].b;
      c[l] = cases[i + l].c;
    }
    FusedAvx2(a, b, c, f, fn);
    for (int l = 0; l < 4; l++) {
      ASSERT_EQ(Bits(f[l]), Bits(a[l] * b[l] + c[l])) << a[l] << " * " << b[l] << " + " << c[l];
      ASSERT_EQ(Bits(fn[l]), Bits(c[l] - a[l] * b[l])) << c[l] << " - " << a[l] << " * " << b[l];
    }
  }
#endif
}

TEST(FusedMultiplyAdd, OfWiderOperandsCanDiffer) {
  // The claim rests on the operands being floats: with 27-bit operands the
  // product is no longer exact and fusing changes the result.
  const double a = 1.0 + std::ldexp(1.0, -27);
  const volatile double c = -(1.0 + std::ldexp(1.0, -26));
  EXPECT_EQ(a * a + c, 0.0);
  EXPECT_EQ(std::fma(a, a, c), std::ldexp(1.0, -54));
}
