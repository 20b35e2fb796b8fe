// SPDX-License-Identifier: BSD-3-Clause
// Instances share nothing mutable: streams coded on many threads at once,
// each with its own instance, are byte for byte the streams coded one after
// another, and the original entry points, on one of the threads, are not
// disturbed by the instances either. CI also runs this program under
// ThreadSanitizer, which reports any access to shared memory that is not
// ordered between the threads.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "mervox.h"
#include "support/caller_block.h"
#include "support/speech.h"

namespace {

struct Job {
  int mode;
  float threshold;
  bool callerMemory;  // mervox_encoder_init in memory of the job's own, else create
  bool builtIn;       // the original entry points (one job at most: they share one instance)
  bool preview;
  std::vector<int16_t> pcm;
  std::vector<uint8_t> stream;
  std::vector<int16_t> recon;
};

void EncodeJob(Job *j) {
  if (j->builtIn) {
    SetVadThr(j->threshold);
    INITenc(j->mode);
    for (size_t f = 0; (f + 1) * 240 <= j->pcm.size(); f++) {
      uint8_t out[24];
      const int32_t r = EncSoundFrame(&j->pcm[f * 240], out);
      j->stream.insert(j->stream.end(), out, out + (r == 0 ? 1 : 2 * r));
    }
    return;
  }
  mervox_test::CallerBlock block(j->callerMemory ? mervox_encoder_get_size() : 0, MERVOX_ENCODER_ALIGN, 0);
  mervox_encoder *enc = nullptr;
  if (j->callerMemory) {
    if (mervox_encoder_init(block.mem, j->mode) != MERVOX_OK) return;
    enc = static_cast<mervox_encoder *>(block.mem);
  } else {
    enc = mervox_encoder_create(j->mode, nullptr);
    if (!enc) return;
  }
  mervox_encoder_set_vad_threshold(enc, j->threshold);
  for (size_t f = 0; (f + 1) * 240 <= j->pcm.size(); f++) {
    uint8_t out[MERVOX_MAX_FRAME_BYTES];
    int16_t prev[240];
    const int n = j->preview ? mervox_encode_preview(enc, &j->pcm[f * 240], out, prev)
                             : mervox_encode(enc, &j->pcm[f * 240], out);
    if (n <= 0) break;
    j->stream.insert(j->stream.end(), out, out + n);
    if (j->preview) j->recon.insert(j->recon.end(), prev, prev + 240);
  }
  if (!j->callerMemory) mervox_encoder_destroy(enc);
}

}  // namespace

TEST(Threads, SixteenInstancesAtOnceCodeTheStreamsOfOneAfterAnother) {
  const char *const files[] = {"hts1a.raw", "hts2a.raw", "morig.raw", "forig.raw"};
  std::vector<std::vector<int16_t>> speech;
  for (const char *f : files) {
    std::vector<int16_t> v = mervox_test::LoadCodec2(f);
    if (v.empty()) GTEST_SKIP() << "codec2-examples not installed";
    v.resize(v.size() < 8000 * 3 ? v.size() : 8000 * 3);  // 3 s each keeps the sanitizer run short
    speech.push_back(v);
  }
  const std::vector<int16_t> noise = mervox_test::LowNoise(8000 * 2, -45.0, 5);

  std::vector<Job> serial;
  for (int i = 0; i < 16; i++) {
    Job j;
    j.mode = i % 6;
    j.threshold = 0.5f + 0.25f * static_cast<float>(i % 5);
    j.callerMemory = i % 2 == 0;
    j.preview = i % 3 == 0;
    j.builtIn = i == 7;
    j.pcm = speech[static_cast<size_t>(i) % speech.size()];
    if (j.mode >= 4) j.pcm.insert(j.pcm.end(), noise.begin(), noise.end());  // silence frames too
    serial.push_back(j);
  }
  std::vector<Job> parallel = serial;
  for (Job &j : serial) EncodeJob(&j);

  std::vector<std::thread> threads;
  for (Job &j : parallel) threads.emplace_back(EncodeJob, &j);
  for (std::thread &t : threads) t.join();

  for (size_t i = 0; i < serial.size(); i++) {
    ASSERT_EQ(serial[i].stream.size() > 0, true) << "job " << i;
    EXPECT_TRUE(parallel[i].stream == serial[i].stream) << "job " << i << " mode " << serial[i].mode;
    EXPECT_TRUE(parallel[i].recon == serial[i].recon) << "job " << i;
  }
}
