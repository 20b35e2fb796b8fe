// SPDX-License-Identifier: BSD-3-Clause
// The batch driver against the single-stream one: over batches of streams in
// mixed modes and states (pauses with SID and untransmitted frames, mode and
// threshold changes mid-stream, byte copies of instances, streams joining
// and leaving), every stream's bytes and whole instance after every frame
// must be those of its own single-stream twin, on every path. (The handle
// API's checks of mervox_encode_batch: tests/api/handle_api_test.cpp.)
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "api/encode_batch.h"
#include "api/encoder.h"
#include "dsp/cpu.h"
#include "support/speech.h"

namespace {

struct Stream {
  alignas(MERVOX_ENCODER_ALIGN) unsigned char batch[sizeof(mervox_encoder)];
  alignas(MERVOX_ENCODER_ALIGN) unsigned char twin[sizeof(mervox_encoder)];
  mervox_encoder *b() { return reinterpret_cast<mervox_encoder *>(batch); }
  mervox_encoder *t() { return reinterpret_cast<mervox_encoder *>(twin); }
  size_t offset;  // where in the corpus it reads
};

class BatchTest : public ::testing::Test {
 protected:
  void TearDown() override { mervox::ForceSimdPath(saved_); }
  const mervox::SimdPath saved_ = mervox::ActiveSimdPath();
};

TEST_F(BatchTest, EveryStreamCodesAsItsOwnCallsWould) {
  std::vector<int16_t> pcm = mervox_test::LoadCodec2("hts1a.raw");
  if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
  const std::vector<int16_t> pauses = mervox_test::SpeechWithPauses();
  pcm.insert(pcm.end(), pauses.begin(), pauses.end());
  const std::vector<int16_t> loud = mervox_test::LoudThenSilence(2);
  pcm.insert(pcm.end(), loud.begin(), loud.end());
  const size_t frames = pcm.size() / 240;

  for (int32_t p = 0; p < mervox::kSimdPathCount; p++) {
    const auto path = static_cast<mervox::SimdPath>(p);
    if (!mervox::SimdPathAvailable(path)) continue;
    SCOPED_TRACE(mervox::SimdPathName(path));
    ASSERT_TRUE(mervox::ForceSimdPath(path));
    std::mt19937 rng(7u + static_cast<uint32_t>(p));
    constexpr int kMax = 19;  // two full groups of lanes and a partial one
    static Stream s[kMax];
    for (int i = 0; i < kMax; i++) {
      std::memset(s[i].batch, 0, sizeof s[i].batch);
      mervox::StartEncoder(&s[i].b()->st, &s[i].b()->set, static_cast<int16_t>(i % 6));
      std::memcpy(s[i].twin, s[i].batch, sizeof s[i].twin);
      s[i].offset = (static_cast<size_t>(i) * 37) % frames;
    }
    long sid = 0, untransmitted = 0;
    for (int f = 0; f < 160; f++) {
      // A batch of k of the streams in a shuffled order: k = 0, 1, 2, 7..9,
      // 16, 17 and random sizes.
      const int sizes[] = {0, 1, 2, 7, 8, 9, 16, 17, kMax};
      const int k = f < 9 ? sizes[f] : static_cast<int>(rng() % (kMax + 1));
      int order[kMax];
      for (int i = 0; i < kMax; i++) order[i] = i;
      std::shuffle(order, order + kMax, rng);
      mervox_encoder *enc[kMax];
      const int16_t *in[kMax];
      uint8_t out[kMax][24], want[kMax][24];
      uint8_t *outp[kMax];
      int bytes[kMax];
      for (int j = 0; j < k; j++) {
        Stream &st = s[order[j]];
        // Now and then a mode or threshold change, or the stream replaced
        // by a copy of another mid-stream.
        const auto r = rng() % 40;
        if (r == 0) {
          const int mode = static_cast<int>(rng() % 6);
          mervox::ApplyMode(&st.b()->set, static_cast<int16_t>(mode));
          mervox::ApplyMode(&st.t()->set, static_cast<int16_t>(mode));
        } else if (r == 1) {
          const float thr = static_cast<float>(rng() % 5) * 0.5f;
          st.b()->set.vadThrScale = thr;
          st.t()->set.vadThrScale = thr;
        } else if (r == 2) {
          const Stream &other = s[rng() % kMax];
          std::memcpy(st.batch, other.twin, sizeof st.batch);
          std::memcpy(st.twin, other.twin, sizeof st.twin);
        }
        enc[j] = st.b();
        in[j] = &pcm[240 * ((st.offset + static_cast<size_t>(f)) % frames)];
        outp[j] = out[j];
        const int n = mervox::EncodeOnInstance(st.t(), in[j], want[j], nullptr);
        ASSERT_GT(n, 0);
        bytes[j] = -1;
        sid += n == 4;
        untransmitted += n == 1;
      }
      mervox::EncodeBatch(enc, in, outp, bytes, k);
      for (int j = 0; j < k; j++) {
        Stream &st = s[order[j]];
        const int wantBytes[4] = {24, 20, 4, 1};
        ASSERT_EQ(bytes[j], wantBytes[want[j][0] & 3]) << "frame " << f << ", stream " << order[j];
        ASSERT_EQ(std::memcmp(out[j], want[j], static_cast<size_t>(bytes[j])), 0)
            << "frame " << f << ", stream " << order[j];
        ASSERT_EQ(std::memcmp(st.batch, st.twin, sizeof st.batch), 0) << "frame " << f << ", stream " << order[j];
      }
    }
    EXPECT_GT(sid, 0);
    EXPECT_GT(untransmitted, 0);
  }
}

}  // namespace
