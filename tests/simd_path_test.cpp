// SPDX-License-Identifier: BSD-3-Clause
// Every arithmetic path must write the same bytes: the wider paths only run
// independent sums side by side, each in its original order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "api/simd_path.h"
#include "support/speech.h"

#if MERVOX_HAVE_AVX2
#include <immintrin.h>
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
  return in;
}

}  // namespace

TEST_F(SimdPathTest, EveryPathWritesTheSameBytesInEveryMode) {
  if (LoadCodec2("hts1a.raw").empty()) GTEST_SKIP() << "codec2-examples not installed";
  const std::vector<mervox::SimdPath> paths = AvailablePaths();
  ASSERT_EQ(paths.front(), mervox::kSimdPortable);
  if (paths.size() < 2) GTEST_SKIP() << "only the portable path runs on this machine";
  const std::vector<Input> inputs = Inputs();
  for (int mode = 0; mode < 6; mode++) {
    for (const Input &in : inputs) {
      ASSERT_TRUE(mervox::ForceSimdPath(mervox::kSimdPortable));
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
