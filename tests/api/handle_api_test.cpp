// SPDX-License-Identifier: BSD-3-Clause
// The handle API as a host sees it, through the shared library: argument
// checks that change nothing, setters and getters, instances in caller-owned
// memory, a rate change mid-stream, the preview, and agreement with the
// original entry points and with the frame pipeline itself.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "mervox.h"

#if defined(__x86_64__) || defined(__SSE__)
#include <xmmintrin.h>
// Guards the direct reads and writes of the SSE control register below. Without it the
// caller-state test still changes the rounding mode, but its flush-to-zero row then tests rounding
// alone.
#define HANDLE_TEST_SSE 1
#endif
#include "support/caller_block.h"
#include "support/frame_validator.h"
#include "support/speech.h"

using namespace mervox_test;

namespace {

// Caller-owned memory for one encoder.
struct Block : CallerBlock {
  // The size is asked of the library at run time, so the tests need no knowledge of the instance
  // layout. A nonzero misalign yields an address that mervox_encoder_init must refuse; see the
  // "init misaligned" case.
  explicit Block(size_t misalign = 0)
      : CallerBlock(mervox_encoder_get_size(), MERVOX_ENCODER_ALIGN, misalign) {}
  // Only a cast: the memory holds no encoder until mervox_encoder_init, or a byte copy of a live
  // instance, has filled it.
  mervox_encoder *enc() { return static_cast<mervox_encoder *>(mem); }
};

// Callers test the result for emptiness and skip, so a machine without the sample files does not
// report failures.
std::vector<int16_t> Speech(const char *name = "hts1a.raw") { return LoadCodec2(name); }

// Frames of a stream, each as its own byte vector.
using Frames = std::vector<std::vector<uint8_t>>;

// Codes frames first to end - 1 and drops a partial last frame: 1000 samples give four frames and
// leave 40 unused. The instance is neither initialised nor reset here, so calls over adjoining
// ranges continue one stream.
Frames EncodeFrames(mervox_encoder *enc, const std::vector<int16_t> &pcm, size_t first = 0,
                    size_t end = SIZE_MAX) {
  Frames out;
  for (size_t f = first; f < end && (f + 1) * 240 <= pcm.size(); f++) {
    uint8_t buf[MERVOX_MAX_FRAME_BYTES + 8];
    // The buffer is eight bytes longer than the largest frame and filled with a marker, so that
    // writes past the returned length show up.
    std::memset(buf, 0xA5, sizeof buf);
    const int n = mervox_encode(enc, &pcm[f * 240], buf);
    EXPECT_GT(n, 0) << "frame " << f;
    // EXPECT_GT does not leave the function, and an n of zero or below must not reach the size_t
    // conversion and the buffer range below.
    if (n <= 0) break;
    // Scans from the first byte after the frame to the first one that lost its marker. Reaching
    // the end of the buffer means the encoder wrote nothing beyond the n bytes it reported.
    size_t past = static_cast<size_t>(n);
    while (past < sizeof buf && buf[past] == 0xA5) past++;
    EXPECT_EQ(past, sizeof buf) << "frame " << f << " of " << n << " bytes wrote byte " << past;
    out.emplace_back(buf, buf + n);
  }
  return out;
}

// Gives the plain byte stream, without frame boundaries, which is the form that EncodeLegacy and
// the pipeline reference have.
std::vector<uint8_t> Join(const Frames &frames) {
  std::vector<uint8_t> s;
  for (const auto &f : frames) s.insert(s.end(), f.begin(), f.end());
  return s;
}

// Codes through the one built-in instance, which INITenc restarts on each call. EncSoundFrame
// reports a count of 16-bit words: 12 stands for 24 bytes, 10 for 20 and 2 for 4. A result of 0
// still leaves one byte to keep, the untransmitted frame.
std::vector<uint8_t> EncodeLegacy(int mode, const std::vector<int16_t> &pcm, float thr = 1.0f) {
  SetVadThr(thr);
  INITenc(mode);
  std::vector<uint8_t> s;
  for (size_t f = 0; (f + 1) * 240 <= pcm.size(); f++) {
    uint8_t buf[24];
    const int32_t r = EncSoundFrame(&pcm[f * 240], buf);
    s.insert(s.end(), buf, buf + (r == 0 ? 1 : 2 * r));
  }
  // The threshold belongs to the built-in instance and would outlive this call, so the default is
  // put back.
  SetVadThr(1.0f);
  return s;
}

// Compares floats by representation, because == takes -0.0f and 0.0f for equal. The memcpy reads
// the bits without breaking the aliasing rules.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

}  // namespace

// Runs first in its process (ctest starts one per test): loading the library
// starts the built-in instance as INITenc(1) would.
TEST(HandleApi, OriginalEntryPointsBeforeInitEncodeAsMode1) {
  const std::vector<int16_t> pcm = Speech();
  if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
  std::vector<uint8_t> got;
  // Neither SetVadThr nor INITenc may be called before this loop, since the state left by loading
  // the library is what is being tested.
  for (size_t f = 0; f < 20; f++) {
    uint8_t buf[24];
    // Twelve words are the 24 bytes of a high-rate frame, so each of the 20 frames must already be
    // coded at the mode 1 rate.
    ASSERT_EQ(EncSoundFrame(&pcm[f * 240], buf), 12);
    got.insert(got.end(), buf, buf + 24);
  }
  mervox_encoder *e = mervox_encoder_create(1, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(got, Join(EncodeFrames(e, std::vector<int16_t>(pcm.begin(), pcm.begin() + 20 * 240))));
  mervox_encoder_destroy(e);
}

// Every call the API refuses returns its code and leaves the instance and the
// caller's buffers as they were.
TEST(HandleApi, RejectedCallsReturnBadArgAndChangeNothing) {
  // Mode 4 and threshold 2.0 are both away from what a new mode 1 instance holds, so a refused
  // call that reinitialised the instance would change the snapshot.
  Block b;
  ASSERT_EQ(mervox_encoder_init(b.mem, 4), MERVOX_OK);
  ASSERT_EQ(mervox_encoder_set_vad_threshold(b.enc(), 2.0f), MERVOX_OK);
  const std::vector<int16_t> pcm(240, 1000);
  uint8_t first[24];
  ASSERT_GT(mervox_encode(b.enc(), pcm.data(), first), 0);  // some state to lose
  mervox_encoder *e = b.enc();
  const int16_t *p = pcm.data();
  uint8_t out[24];
  int16_t prev[240];
  int mode = 77;
  float thr = 77.0f;
  Block other;
  Block misaligned(4);
  // Neither block is ever initialised. The pattern shows whether a refused init wrote to the
  // memory, and it means that a batch holding "other" must be refused before that entry is used as
  // an encoder.
  std::memset(other.mem, 0x5A, static_cast<size_t>(mervox_encoder_get_size()));
  std::memset(misaligned.mem, 0x5A, static_cast<size_t>(mervox_encoder_get_size()));
  // One snapshot of each serves the whole table, as no case may alter these two blocks.
  const std::vector<unsigned char> otherBefore = other.Snapshot(), misBefore = misaligned.Snapshot();
  const float kNaN = std::numeric_limits<float>::quiet_NaN(), kInf = std::numeric_limits<float>::infinity();
  // Batches of e and another instance; outBytes must stay as it was too.
  mervox_encoder *const pair[2] = {e, other.enc()}, *const twice[2] = {e, e}, *const withNull[2] = {e, nullptr};
  // In these arrays, as in withNull, the first entry is good and the second is null. A batch that
  // coded entry 0 before checking entry 1 would change e and out, and the checks below would catch
  // it.
  const int16_t *const pcms[2] = {p, p}, *const pcmNull[2] = {p, nullptr};
  uint8_t out2[24];
  uint8_t *const outs[2] = {out, out2}, *const outNull[2] = {out, nullptr};
  int outBytes[2] = {77, 77};

  // Each case has exactly one reason to be refused where possible, with the other arguments
  // usable. Mode 65537 equals 1 in its low sixteen bits, so a check made after narrowing to 16
  // bits would let it through.
  struct Case {
    const char *what;
    std::function<int()> call;
  } cases[] = {
      {"init NULL", [] { return mervox_encoder_init(nullptr, 1); }},
      {"init misaligned", [&] { return mervox_encoder_init(misaligned.mem, 1); }},
      {"init mode -1", [&] { return mervox_encoder_init(other.mem, -1); }},
      {"init mode 6", [&] { return mervox_encoder_init(other.mem, 6); }},
      {"encode NULL enc", [&] { return mervox_encode(nullptr, p, out); }},
      {"encode NULL pcm", [&] { return mervox_encode(e, nullptr, out); }},
      {"encode NULL out", [&] { return mervox_encode(e, p, nullptr); }},
      {"preview NULL enc", [&] { return mervox_encode_preview(nullptr, p, out, prev); }},
      {"preview NULL pcm", [&] { return mervox_encode_preview(e, nullptr, out, prev); }},
      {"preview NULL out", [&] { return mervox_encode_preview(e, p, nullptr, prev); }},
      {"preview NULL preview", [&] { return mervox_encode_preview(e, p, out, nullptr); }},
      {"set_mode NULL", [] { return mervox_encoder_set_mode(nullptr, 1); }},
      {"set_mode -1", [&] { return mervox_encoder_set_mode(e, -1); }},
      {"set_mode 6", [&] { return mervox_encoder_set_mode(e, 6); }},
      {"set_mode 65537", [&] { return mervox_encoder_set_mode(e, 0x10001); }},
      {"get_mode NULL enc", [&] { return mervox_encoder_get_mode(nullptr, &mode); }},
      {"get_mode NULL out", [&] { return mervox_encoder_get_mode(e, nullptr); }},
      {"threshold NULL", [] { return mervox_encoder_set_vad_threshold(nullptr, 1.0f); }},
      {"threshold NaN", [&] { return mervox_encoder_set_vad_threshold(e, kNaN); }},
      {"threshold -NaN", [&] { return mervox_encoder_set_vad_threshold(e, -kNaN); }},
      {"threshold inf", [&] { return mervox_encoder_set_vad_threshold(e, kInf); }},
      {"threshold -inf", [&] { return mervox_encoder_set_vad_threshold(e, -kInf); }},
      {"threshold -1", [&] { return mervox_encoder_set_vad_threshold(e, -1.0f); }},
      {"threshold -denormal", [&] { return mervox_encoder_set_vad_threshold(e, -FLT_TRUE_MIN); }},
      {"get threshold NULL enc", [&] { return mervox_encoder_get_vad_threshold(nullptr, &thr); }},
      {"get threshold NULL out", [&] { return mervox_encoder_get_vad_threshold(e, nullptr); }},
      {"reset NULL", [] { return mervox_encoder_reset(nullptr); }},
      {"batch k -1", [&] { return mervox_encode_batch(twice, pcms, outs, outBytes, -1); }},
      {"batch NULL enc", [&] { return mervox_encode_batch(nullptr, pcms, outs, outBytes, 2); }},
      {"batch NULL pcm", [&] { return mervox_encode_batch(pair, nullptr, outs, outBytes, 2); }},
      {"batch NULL out", [&] { return mervox_encode_batch(pair, pcms, nullptr, outBytes, 2); }},
      {"batch NULL out_bytes", [&] { return mervox_encode_batch(pair, pcms, outs, nullptr, 2); }},
      {"batch NULL instance", [&] { return mervox_encode_batch(withNull, pcms, outs, outBytes, 2); }},
      {"batch NULL input", [&] { return mervox_encode_batch(pair, pcmNull, outs, outBytes, 2); }},
      {"batch NULL output", [&] { return mervox_encode_batch(pair, pcms, outNull, outBytes, 2); }},
      {"batch instance twice", [&] { return mervox_encode_batch(twice, pcms, outs, outBytes, 2); }},
  };
  for (const Case &c : cases) {
    // Taken afresh for each case, and the two output buffers are refilled as well, so a failure is
    // reported against the call that caused it.
    const std::vector<unsigned char> before = b.Snapshot();
    std::memset(out, 0xA5, sizeof out);
    std::memset(prev, 0xA5, sizeof prev);
    EXPECT_EQ(c.call(), MERVOX_BAD_ARG) << c.what;
    EXPECT_TRUE(b.Snapshot() == before) << c.what << " changed the instance";
    EXPECT_TRUE(other.Snapshot() == otherBefore) << c.what << " wrote to the memory";
    EXPECT_TRUE(misaligned.Snapshot() == misBefore) << c.what << " wrote to the memory";
    for (int i = 0; i < 24; i++) ASSERT_EQ(out[i], 0xA5) << c.what << " wrote out";
    // The marker 0xA5A5 is negative as an int16_t and would not equal the positive int constant,
    // hence the cast to unsigned.
    for (int i = 0; i < 240; i++) ASSERT_EQ(static_cast<uint16_t>(prev[i]), 0xA5A5) << c.what << " wrote preview";
  }
  // The getters and batches in the table were given these variables, and 77 is a value none of
  // them would store. One check after the loop covers all the cases.
  EXPECT_EQ(mode, 77);
  EXPECT_EQ(thr, 77.0f);
  EXPECT_EQ(outBytes[0], 77);
  EXPECT_EQ(outBytes[1], 77);

  // The low sixteen bits of 1 << 16 are zero, so narrowing before the range check would turn it
  // into the valid mode 0. The error pointer is optional: the refusal must work without it too.
  for (int bad : {-1, 6, 1 << 16}) {
    int err = 123;
    EXPECT_EQ(mervox_encoder_create(bad, &err), nullptr);
    EXPECT_EQ(err, MERVOX_BAD_ARG) << bad;
    EXPECT_EQ(mervox_encoder_create(bad, nullptr), nullptr);
  }
  // Destroying a null handle must be harmless, so callers can release the result of a failed
  // create without a test.
  mervox_encoder_destroy(nullptr);
}

// Through the shared library: a batch of streams in all six modes codes the
// bytes that each stream's own calls give (tests/batch_test.cpp covers the
// mixtures and every path).
TEST(HandleApi, BatchCodesEachStreamAsItsOwnCalls) {
  const std::vector<int16_t> pcm = SpeechWithPauses();
  if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
  // With i % 6 as the mode, twelve streams put two instances of every mode into each batch.
  constexpr int k = 12;
  std::vector<Block> batch(k), single(k);
  mervox_encoder *enc[k];
  for (int i = 0; i < k; i++) {
    ASSERT_EQ(mervox_encoder_init(batch[static_cast<size_t>(i)].mem, i % 6), MERVOX_OK);
    ASSERT_EQ(mervox_encoder_init(single[static_cast<size_t>(i)].mem, i % 6), MERVOX_OK);
    enc[i] = batch[static_cast<size_t>(i)].enc();
  }
  const size_t frames = pcm.size() / 240;
  for (size_t f = 0; f < frames; f++) {
    const int16_t *in[k];
    uint8_t out[k][24], want[k][24];
    uint8_t *outp[k];
    int bytes[k];
    for (int i = 0; i < k; i++) {
      // Neighbouring streams run seven frames apart and wrap at the end of the recording: at f = 0
      // stream 3 reads frame 21. The lanes thus carry different signals, and mixing up two of them
      // would change the bytes.
      in[i] = &pcm[240 * ((f + 7 * static_cast<size_t>(i)) % frames)];
      outp[i] = out[i];
    }
    // The batch returns a status, not a size; the length of each stream's frame comes back in
    // bytes[i].
    ASSERT_EQ(mervox_encode_batch(enc, in, outp, bytes, k), MERVOX_OK);
    for (int i = 0; i < k; i++) {
      const int n = mervox_encode(single[static_cast<size_t>(i)].enc(), in[i], want[i]);
      ASSERT_EQ(bytes[i], n) << "frame " << f << ", stream " << i;
      // Only the first n bytes are compared, because neither output buffer is initialised beyond
      // the frame.
      ASSERT_EQ(std::memcmp(out[i], want[i], static_cast<size_t>(n)), 0) << "frame " << f << ", stream " << i;
    }
  }
  // Equal bytes so far do not prove equal state, so the whole memory of each pair is compared as
  // well. A difference there could surface only in later frames.
  for (int i = 0; i < k; i++)
    EXPECT_TRUE(batch[static_cast<size_t>(i)].Snapshot() == single[static_cast<size_t>(i)].Snapshot()) << i;
}

// The stream goes on after refused calls, queries and settings to the values
// in force as if they had not been made: none of them starts a new stream.
TEST(HandleApi, RejectedAndNeutralCallsLeaveTheStreamAsItWas) {
  const std::vector<int16_t> pcm = SpeechWithPauses();
  if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
  Block a, b;
  ASSERT_EQ(mervox_encoder_init(a.mem, 5), MERVOX_OK);
  ASSERT_EQ(mervox_encoder_init(b.mem, 5), MERVOX_OK);
  const Frames ref = EncodeFrames(a.enc(), pcm);
  Frames got;
  for (size_t f = 0; (f + 1) * 240 <= pcm.size(); f++) {
    // Both sides of the valid range are tried: frames 0, 3, 6 and so on ask for -3, the others for
    // 6.
    EXPECT_EQ(mervox_encoder_set_mode(b.enc(), static_cast<int>(f % 3 ? 6 : -3)), MERVOX_BAD_ARG);
    EXPECT_EQ(mervox_encoder_set_vad_threshold(b.enc(), std::numeric_limits<float>::quiet_NaN()), MERVOX_BAD_ARG);
    EXPECT_EQ(mervox_encoder_set_vad_threshold(b.enc(), -0.5f), MERVOX_BAD_ARG);
    int mode = -1;
    float thr = -1;
    EXPECT_EQ(mervox_encoder_get_mode(b.enc(), &mode), MERVOX_OK);
    EXPECT_EQ(mervox_encoder_get_vad_threshold(b.enc(), &thr), MERVOX_OK);
    // Writes back the values just read. A setter that restarted the stream or cleared its memories
    // even for an unchanged value would make the next frame differ from the reference.
    EXPECT_EQ(mervox_encoder_set_mode(b.enc(), mode), MERVOX_OK);
    EXPECT_EQ(mervox_encoder_set_vad_threshold(b.enc(), thr), MERVOX_OK);
    // The range f to f + 1 codes a single frame, so all the calls above fall between every two
    // frames of the stream.
    const Frames one = EncodeFrames(b.enc(), pcm, f, f + 1);
    got.insert(got.end(), one.begin(), one.end());
  }
  EXPECT_TRUE(got == ref);
}

// Walks one instance through creation defaults, mode changes, exact threshold storage and a reset,
// then checks that a successful create reports its status.
TEST(HandleApi, SettersAndGetters) {
  mervox_encoder *e = mervox_encoder_create(3, nullptr);
  ASSERT_NE(e, nullptr);
  int mode = -1;
  float thr = -1;
  ASSERT_EQ(mervox_encoder_get_mode(e, &mode), MERVOX_OK);
  EXPECT_EQ(mode, 3);
  ASSERT_EQ(mervox_encoder_get_vad_threshold(e, &thr), MERVOX_OK);
  EXPECT_EQ(thr, 1.0f);
  // Ends by going from 5 back to 0, so the lowest mode is also checked as a change and not only as
  // the first step.
  for (int m : {0, 1, 2, 3, 4, 5, 0}) {
    ASSERT_EQ(mervox_encoder_set_mode(e, m), MERVOX_OK);
    ASSERT_EQ(mervox_encoder_get_mode(e, &mode), MERVOX_OK);
    EXPECT_EQ(mode, m);
  }
  // Every finite factor >= 0 is kept exactly, -0 and the smallest subnormal included.
  for (float f : {0.0f, -0.0f, FLT_TRUE_MIN, 0.25f, 1.0f, 7.5f, FLT_MAX}) {
    ASSERT_EQ(mervox_encoder_set_vad_threshold(e, f), MERVOX_OK) << f;
    ASSERT_EQ(mervox_encoder_get_vad_threshold(e, &thr), MERVOX_OK);
    // Compared by bits, since a setter that turned -0.0f into 0.0f would pass an ordinary float
    // comparison.
    EXPECT_EQ(Bits(thr), Bits(f));
  }
  // The reset keeps both.
  ASSERT_EQ(mervox_encoder_set_mode(e, 4), MERVOX_OK);
  // Mode 4 and 2.5 differ from the 3 and 1.0 the instance was created with, so a reset that went
  // back to the creation values would fail below.
  ASSERT_EQ(mervox_encoder_set_vad_threshold(e, 2.5f), MERVOX_OK);
  ASSERT_EQ(mervox_encoder_reset(e), MERVOX_OK);
  ASSERT_EQ(mervox_encoder_get_mode(e, &mode), MERVOX_OK);
  ASSERT_EQ(mervox_encoder_get_vad_threshold(e, &thr), MERVOX_OK);
  EXPECT_EQ(mode, 4);
  EXPECT_EQ(thr, 2.5f);
  mervox_encoder_destroy(e);

  int err = 123;
  // The 123 must be overwritten on success too, so a caller can rely on the error variable without
  // setting it first.
  e = mervox_encoder_create(0, &err);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(err, MERVOX_OK);
  mervox_encoder_destroy(e);
}

// Besides the named codes, values on both sides of their range, down to INT32_MIN, must give the
// fallback text. This matters if the lookup ever indexes a table with the code.
TEST(HandleApi, ErrorStringsAndVersion) {
  const struct {
    int code;
    const char *text;
  } cases[] = {{MERVOX_OK, "success"},
               {MERVOX_BAD_ARG, "invalid argument"},
               {MERVOX_ALLOC_FAIL, "memory allocation failed"},
               {MERVOX_INTERNAL_ERROR, "internal error"},
               {MERVOX_BAD_FRAME, "frame cannot be decoded (concealed as lost)"},
               {-5, "unknown error"},
               {1, "unknown error"},
               {INT32_MIN, "unknown error"}};
  for (const auto &c : cases) EXPECT_STREQ(mervox_strerror(c.code), c.text) << c.code;
  // The numbers come from the header this test was compiled with and the string from the library,
  // so a mismatched pair is noticed. The literal below must change with each version bump.
  const std::string v = std::to_string(MERVOX_VERSION_MAJOR) + "." + std::to_string(MERVOX_VERSION_MINOR) + "." +
                        std::to_string(MERVOX_VERSION_PATCH);
  EXPECT_EQ(mervox_version_string(), v);
  EXPECT_EQ(v, "1.3.0");
}

// The frame sizes of every mode are the named constants, and a fresh
// instance codes what a fresh stream of the original entry points codes.
TEST(HandleApi, FrameSizesPerModeMatchConstants) {
  const std::vector<int16_t> pcm = SpeechWithPauses();
  if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
  const struct {
    int mode;
    int speechBytes;
    bool silence;
  } cases[] = {{0, MERVOX_BYTES_5K3, false}, {1, MERVOX_BYTES_6K3, false}, {2, MERVOX_BYTES_5K3, false},
               {3, MERVOX_BYTES_6K3, false}, {4, MERVOX_BYTES_5K3, true},  {5, MERVOX_BYTES_6K3, true}};
  // Each mode gets a new instance with default settings, the same starting point that EncodeLegacy
  // sets up for the built-in one.
  for (const auto &c : cases) {
    mervox_encoder *e = mervox_encoder_create(c.mode, nullptr);
    ASSERT_NE(e, nullptr);
    const Frames fr = EncodeFrames(e, pcm);
    int sid = 0, untransmitted = 0;
    for (const auto &f : fr) {
      const int n = static_cast<int>(f.size());
      ASSERT_LE(n, MERVOX_MAX_FRAME_BYTES);
      // Sorts frames by length alone. A length that is neither of the two silence sizes must be
      // the speech size of the mode.
      if (n == MERVOX_BYTES_SID) sid++;
      else if (n == MERVOX_BYTES_UNTRANSMITTED) untransmitted++;
      else ASSERT_EQ(n, c.speechBytes) << "mode " << c.mode;
    }
    // Modes 4 and 5 must produce both kinds of silence frame on this input, which also proves that
    // the recording has pauses long enough to exercise them.
    EXPECT_EQ(sid > 0 && untransmitted > 0, c.silence) << "mode " << c.mode;
    EXPECT_EQ(Join(fr), EncodeLegacy(c.mode, pcm)) << "mode " << c.mode;
    mervox_encoder_destroy(e);
  }
  // Checked at compile time: at 8 kHz, 240 samples are 30 ms and 60 samples are 7.5 ms.
  static_assert(MERVOX_FRAME_SAMPLES == 240 && MERVOX_DELAY_SAMPLES == 60, "frame timing");
}

// An instance holds no pointers: a byte copy between frames continues the
// stream, and the original, left alone, continues it too.
TEST(HandleApi, CallerMemoryCopiedMidStreamContinuesIdentically) {
  const std::vector<int16_t> pcm = SpeechWithPauses();
  if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
  const size_t frames = pcm.size() / 240, half = frames / 2;
  for (int mode : {1, 4}) {
    Block ref, orig;
    ASSERT_EQ(mervox_encoder_init(ref.mem, mode), MERVOX_OK);
    ASSERT_EQ(mervox_encoder_init(orig.mem, mode), MERVOX_OK);
    // A threshold away from the default is set on both, but never on the copy, which can have it
    // only through the copied bytes.
    ASSERT_EQ(mervox_encoder_set_vad_threshold(ref.enc(), 1.5f), MERVOX_OK);
    ASSERT_EQ(mervox_encoder_set_vad_threshold(orig.enc(), 1.5f), MERVOX_OK);
    const Frames whole = EncodeFrames(ref.enc(), pcm);
    const Frames head = EncodeFrames(orig.enc(), pcm, 0, half);
    Block copy;
    // The copy is never initialised. Its memory has another address, so state that pointed back
    // into the original block would break one of the two continuations.
    std::memcpy(copy.mem, orig.mem, static_cast<size_t>(mervox_encoder_get_size()));
    // The copy runs to the end of the input first and the original only then, so any state they
    // shared would have moved on and the second tail would differ.
    const Frames tailCopy = EncodeFrames(copy.enc(), pcm, half);
    const Frames tailOrig = EncodeFrames(orig.enc(), pcm, half);
    Frames joined = head;
    joined.insert(joined.end(), tailCopy.begin(), tailCopy.end());
    EXPECT_TRUE(joined == whole) << "mode " << mode;
    EXPECT_TRUE(tailOrig == tailCopy) << "mode " << mode;
  }
}

// The rate, the search and silence compression change at the next frame,
// without a new stream; the decoder follows the change at any frame and
// hears what the encoder reconstructs.
TEST(HandleApi, ModeChangeMidStreamTakesEffectAtNextFrameAndDecodes) {
  std::vector<int16_t> pcm = SpeechWithPauses();
  if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
  pcm.resize(pcm.size() / 240 * 240);
  const size_t frames = pcm.size() / 240;
  // mode from frame 'from' on
  const struct {
    // The values of from must rise strictly, because the loop takes at most one step per frame and
    // tests for equality. With 800 frames the changes fall at 100, 200, 300 and so on up to 700.
    size_t from;
    int mode;
  } plan[] = {{0, 1}, {frames / 8, 0}, {frames / 4, 3}, {frames * 3 / 8, 2},
              {frames / 2, 5}, {frames * 5 / 8, 4}, {frames * 6 / 8, 1}, {frames * 7 / 8, 4}};
  mervox_encoder *e = mervox_encoder_create(plan[0].mode, nullptr);
  ASSERT_NE(e, nullptr);
  std::vector<uint8_t> stream;
  std::vector<float> recon;
  size_t step = 0;
  int mode = plan[0].mode;
  bool sawSilence = false;
  for (size_t f = 0; f < frames; f++) {
    // The first condition keeps the look-ahead inside the table once the last entry is in force.
    // The mode is set before the frame is coded, so frame f itself must already follow it.
    if (step + 1 < sizeof plan / sizeof plan[0] && plan[step + 1].from == f) {
      mode = plan[++step].mode;
      ASSERT_EQ(mervox_encoder_set_mode(e, mode), MERVOX_OK);
    }
    uint8_t buf[24];
    int16_t prev[240];
    const int n = mervox_encode_preview(e, &pcm[f * 240], buf, prev);
    const bool lowRate = mode == 0 || mode == 2 || mode == 4;
    // Silence sizes are accepted only while mode 4 or 5 is in force. In the other modes a 1- or
    // 4-byte frame fails the size check, even just after a switch away from silence compression.
    if (mode >= 4 && (n == MERVOX_BYTES_SID || n == MERVOX_BYTES_UNTRANSMITTED)) {
      sawSilence = true;
    } else {
      ASSERT_EQ(n, lowRate ? MERVOX_BYTES_5K3 : MERVOX_BYTES_6K3) << "frame " << f << " mode " << mode;
    }
    // An empty string means that the validator found nothing wrong; any other result is shown as
    // the reason.
    EXPECT_EQ(ValidateFrame(buf, n, ModeOf(mode)), "") << "frame " << f << " mode " << mode;
    stream.insert(stream.end(), buf, buf + n);
    recon.insert(recon.end(), prev, prev + 240);
  }
  mervox_encoder_destroy(e);
  // Without a single silence frame, the switches into and out of modes 4 and 5 would not have
  // tested silence compression.
  EXPECT_TRUE(sawSilence);
  std::vector<int16_t> dec;
  if (!DecodeWithFfmpeg(stream, "handle_mode_changes", &dec))
    GTEST_SKIP() << "ffmpeg with a G.723.1 decoder is not installed";
  // Silence frames decode to 240 samples as well, which keeps sample f * 240 of both signals on
  // the same frame.
  ASSERT_EQ(dec.size(), frames * 240);
  // Speech frames only: the comfort noise of the two decoders agrees in
  // energy, not in waveform.
  double s = 0, d = 0;
  size_t off = 0;
  for (size_t f = 0; f < frames; f++) {
    // The two low bits of a frame's first byte give its type and so its length: 0 is 24 bytes, 1
    // is 20, 2 is 4 and 3 is 1. The offset must advance before the skip below, or the next header
    // would be read from the wrong place.
    const uint8_t type = stream[off] & 3;
    off += type == 0 ? 24 : type == 1 ? 20 : type == 2 ? 4 : 1;
    if (type > 1) continue;
    for (size_t i = f * 240; i < f * 240 + 240; i++) {
      s += static_cast<double>(recon[i]) * recon[i];
      d += (static_cast<double>(recon[i]) - dec[i]) * (static_cast<double>(recon[i]) - dec[i]);
    }
  }
  ASSERT_GT(s, 0);
  // An exact match would divide by zero, so it is given a fixed 200 dB. The required 35 dB means
  // an error energy below about 1/3162 of the signal's: s = 10000 with d = 1 gives 40 dB and
  // passes.
  const double snr = d == 0 ? 200.0 : 10 * std::log10(s / d);
  std::printf("decoder vs reconstruction over speech frames: %.2f dB\n", snr);
  EXPECT_GE(snr, 35.0);
}

// The preview is the reconstruction the pipeline makes, rounded to nearest
// (ties to even) and clipped, as the command-line tool has always written it.
TEST(HandleApi, PreviewIsTheRoundedClippedReconstruction) {
  std::vector<int16_t> pcm = LoadCodec2("hts2a.raw");
  if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
  // Loud enough to clip in places.
  for (int16_t &v : pcm) v = static_cast<int16_t>(std::max(-32768, std::min(32767, v * 6)));
  // Drops the partial last frame, so that the reference and the loop below cover the same samples.
  pcm.resize(pcm.size() / 240 * 240);
  for (int mode : {1, 4}) {
    const Encoded ref = EncodeWithRecon(pcm, mode);
    mervox_encoder *e = mervox_encoder_create(mode, nullptr);
    ASSERT_NE(e, nullptr);
    std::vector<uint8_t> stream;
    int clipped = 0;
    for (size_t f = 0; f < pcm.size() / 240; f++) {
      uint8_t buf[24];
      int16_t prev[240];
      const int n = mervox_encode_preview(e, &pcm[f * 240], buf, prev);
      ASSERT_GT(n, 0);
      stream.insert(stream.end(), buf, buf + n);
      for (size_t i = 0; i < 240; i++) {
        const float r = ref.recon[f * 240 + i];
        // Rounds in the thread's current mode, which is to nearest unless changed: 2.5 gives 2 and
        // 3.5 gives 4.
        const double want = std::nearbyint(static_cast<double>(r));
        // Clipping comes after rounding, so 32767.6 becomes 32768 and then 32767. It must also
        // come before the cast, as int16_t cannot hold the unclipped value.
        const int16_t w = static_cast<int16_t>(want > 32767 ? 32767 : want < -32768 ? -32768 : want);
        ASSERT_EQ(prev[i], w) << "frame " << f << " sample " << i << " recon " << r;
        clipped += std::fabs(r) > 32767.5f;
      }
    }
    EXPECT_EQ(stream, ref.stream) << "mode " << mode;
    // Proves that the clipping branch was really reached, but asks this only of mode 1.
    if (mode == 1) {
      EXPECT_GT(clipped, 0);
    }
    mervox_encoder_destroy(e);
  }
}

#if defined(MERVOX_ENCODE)
// The samples of a 16-bit PCM WAV file (its data chunk); empty if none.
std::vector<int16_t> ReadWavS16(const std::string &path) {
  // Walks the chunks from byte 12, just past the RIFF header, until it meets the data chunk.
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto u32 = [&b](size_t at) {  // little-endian
    uint32_t v = 0;
    // Builds the value from the highest byte down: 34 12 00 00 in hex gives 0x1234. The test comes
    // before the decrement, so the unsigned counter stops after index 0.
    for (size_t k = 4; k-- > 0;) v = v << 8 | static_cast<uint8_t>(b[at + k]);
    return v;
  };
  std::vector<int16_t> v;
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t len = u32(at + 4);
    if (std::memcmp(&b[at], "data", 4) == 0) {
      // Bounded by the chunk length and by the file size, so a length field larger than the file
      // cannot cause a read past the end.
      for (size_t i = at + 8; i + 1 < at + 8 + len && i + 1 < b.size(); i += 2)
        v.push_back(static_cast<int16_t>(static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8));
      break;
    }
    // RIFF chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
    at += 8 + len + (len & 1);
  }
  return v;
}

// The command-line tool's --preview, which it has always written from the
// pipeline's reconstruction, is the library's preview aligned with the input:
// sample j is preview sample j + 60 of the stream, and what lies past the
// last coded sample is silence.
TEST(HandleApi, PreviewIsWhatTheToolWrites) {
  std::vector<int16_t> pcm = LoadCodec2("hts2a.raw");
  if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
  for (int16_t &v : pcm) v = static_cast<int16_t>(std::max(-32768, std::min(32767, v * 6)));
  pcm.resize(pcm.size() - 100);  // a partial last frame
  std::vector<uint8_t> raw;
  for (int16_t v : pcm) {
    // Low byte first whatever the host's byte order, so -2 is written as FE FF.
    raw.push_back(static_cast<uint8_t>(v & 0xFF));
    raw.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  const std::string in = WriteScratch("preview_tool_in.raw", raw);
  for (int mode : {1, 4}) {
    // The mode is part of both output names, so the second pass cannot read a file left by the
    // first.
    const std::string pv = in + ".m" + std::to_string(mode) + ".wav", g = pv + ".g723";
    const std::string cmd = std::string(MERVOX_ENCODE) + " -q --raw --mode " + std::to_string(mode) + " --preview '" +
                            pv + "' '" + in + "' '" + g + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    const std::vector<int16_t> tool = ReadWavS16(pv);
    ASSERT_EQ(tool.size(), pcm.size()) << "mode " << mode;

    mervox_encoder *e = mervox_encoder_create(mode, nullptr);
    ASSERT_NE(e, nullptr);
    std::vector<int16_t> lib;
    for (size_t f = 0; f * 240 < pcm.size(); f++) {
      // The last frame is filled up with zeros, which must match what the tool feeds its encoder
      // there, or the final samples would differ.
      int16_t frame[240] = {};
      for (size_t i = 0; i < 240 && f * 240 + i < pcm.size(); i++) frame[i] = pcm[f * 240 + i];
      uint8_t buf[24];
      int16_t prev[240];
      ASSERT_GT(mervox_encode_preview(e, frame, buf, prev), 0);
      lib.insert(lib.end(), prev, prev + 240);
    }
    mervox_encoder_destroy(e);
    // With 700 input samples the library returns three frames, 720 samples. Output sample 659 is
    // then preview sample 719, the last one, and samples 660 to 699 must be zero.
    for (size_t j = 0; j < pcm.size(); j++)
      ASSERT_EQ(tool[j], j + 60 < lib.size() ? lib[j + 60] : 0) << "mode " << mode << " sample " << j;
  }
}
#endif

// The original entry points and instances of the handle API give the bytes
// of the frame pipeline over the whole corpus (whose hashes the regression
// test holds), in every mode, and streams in between do not disturb them.
TEST(HandleApi, OriginalEntryPointsAndInstancesCodeThePipelineBytes) {
  // Continuous speech for the modes without silence compression. Modes 4 and 5 use the recording
  // with pauses instead, so that their silence frames are covered.
  const char *const corpus[] = {"hts1a.raw", "hts2a.raw", "morig.raw", "forig.raw", "kristoff.raw", "mmt1.raw"};
  for (int mode = 0; mode < 6; mode++) {
    std::vector<std::vector<int16_t>> inputs;
    if (mode >= 4) inputs.push_back(SpeechWithPauses());
    else for (const char *n : corpus) inputs.push_back(LoadCodec2(n));
    for (auto &pcm : inputs) {
      if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
      pcm.resize(pcm.size() / 240 * 240);
      const Encoded ref = EncodeWithRecon(pcm, mode);
      mervox_encoder *e = mervox_encoder_create(mode, nullptr);
      ASSERT_NE(e, nullptr);
      // The instance runs between two uses of the built-in encoder, so state leaking from one to
      // the other would show in this comparison or the next.
      EXPECT_EQ(Join(EncodeFrames(e, pcm)), ref.stream) << "handle, mode " << mode;
      mervox_encoder_destroy(e);
      EXPECT_EQ(EncodeLegacy(mode, pcm), ref.stream) << "original entry points, mode " << mode;
    }
  }
}

// The handle calls compute in the codec's own floating-point environment:
// under another rounding mode or flush-to-zero on the caller's thread they
// code the same frames and the same preview (whose rounding to integers
// would follow the caller's mode otherwise), the decoder gives that preview
// back, and the caller's state is back after each call.
TEST(HandleApi, CallerFpStateChangesNoByteNorPreviewNorDecodedSample) {
  std::vector<int16_t> pcm = SpeechWithPauses();
  if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
  // At most 20 seconds at 8 kHz: 160000 samples are cut to 666 whole frames, 159840 samples. This
  // bounds the time, as the input is coded again for every state.
  pcm.resize(std::min<size_t>(pcm.size(), 8000 * 20) / 240 * 240);
  // Codes the whole input in a new instance and appends the stream and the preview. It returns
  // false instead of asserting, so the caller can restore the floating-point state before any test
  // macro returns.
  auto run = [&](int mode, std::vector<uint8_t> *stream, std::vector<int16_t> *recon) {
    Block b;
    if (mervox_encoder_init(b.mem, mode) != MERVOX_OK) return false;
    for (size_t f = 0; f < pcm.size() / 240; f++) {
      // Halfway through, at frame 333 of 666, the other rate of the same pair takes over: mode 1
      // becomes 0 and mode 4 becomes 5.
      if (f == pcm.size() / 480 && mervox_encoder_set_mode(b.enc(), mode ^ 1) != MERVOX_OK) return false;
      uint8_t buf[24];
      int16_t prev[240];
      const int n = mervox_encode_preview(b.enc(), &pcm[f * 240], buf, prev);
      if (n <= 0) return false;
      stream->insert(stream->end(), buf, buf + n);
      recon->insert(recon->end(), prev, prev + 240);
    }
    return true;
  };
  // The decoder's output for the stream, postfilter off.
  auto decode = [](const std::vector<uint8_t> &stream, std::vector<int16_t> *pcmOut) {
    // The postfilter would change the decoded samples, which could then not equal the encoder's
    // reconstruction.
    mervox_decoder *dec = mervox_decoder_create(nullptr);
    if (!dec || mervox_decoder_set_postfilter(dec, 0) != MERVOX_OK) return false;
    for (size_t off = 0; off < stream.size();) {
      int16_t out[240];
      const int n = mervox_decode(dec, &stream[off], static_cast<int>(stream.size() - off), out);
      // Stops on an error instead of looping in place. The output is then too short, and the
      // comparison with refRecon fails.
      if (n <= 0) break;
      off += static_cast<size_t>(n);
      pcmOut->insert(pcmOut->end(), out, out + 240);
    }
    mervox_decoder_destroy(dec);
    return true;
  };
  const struct {
    const char *name;
    int round;
    bool ftz;
  } states[] = {{"toward zero", FE_TOWARDZERO, false},
                {"upward", FE_UPWARD, false},
                {"downward + flush-to-zero", FE_DOWNWARD, true}};
  for (int mode : {1, 4}) {
    std::vector<uint8_t> refStream;
    std::vector<int16_t> refRecon;
    // The reference must be made before the loop touches the thread's state.
    ASSERT_TRUE(run(mode, &refStream, &refRecon));
    for (const auto &c : states) {
      std::fenv_t saved;
      std::fegetenv(&saved);
      // A rounding mode the platform lacks is skipped. Nothing needs restoring here, since a
      // failed fesetround leaves the mode as it was.
      if (std::fesetround(c.round) != 0) continue;
#if defined(HANDLE_TEST_SSE)
      // Read after fesetround, so it already holds the new rounding mode; the full original state
      // comes back only with fesetenv below.
      const unsigned int csr = _mm_getcsr();
      if (c.ftz) _mm_setcsr(csr | 0x8040u);
      // The low six bits are status flags that ordinary arithmetic raises. They are masked out so
      // that only control bits are compared.
      const unsigned int callerCsr = _mm_getcsr() & ~0x3Fu;
#endif
      std::vector<uint8_t> stream;
      std::vector<int16_t> recon, decoded;
      const bool ok = run(mode, &stream, &recon) && decode(refStream, &decoded);
      // Read before anything is restored, as this value shows what the calls left on the thread.
      const int roundAfter = std::fegetround();
#if defined(HANDLE_TEST_SSE)
      const unsigned int csrAfter = _mm_getcsr() & ~0x3Fu;
      _mm_setcsr(csr);
      EXPECT_EQ(csrAfter, callerCsr) << c.name;
#endif
      // The original state is back before the first ASSERT, which may return from the test and
      // would otherwise leave the changed rounding mode on the thread.
      std::fesetenv(&saved);
      ASSERT_TRUE(ok) << c.name;
      EXPECT_EQ(roundAfter, c.round) << c.name;
      EXPECT_TRUE(stream == refStream) << c.name << " mode " << mode;
      EXPECT_TRUE(recon == refRecon) << c.name << " mode " << mode;
      // Decoding starts from the reference stream, so a failure here points to the decoder alone.
      // The match must be exact in every sample, comfort noise included.
      EXPECT_TRUE(decoded == refRecon) << "decoder under " << c.name << ", mode " << mode;
    }
  }
}
