// SPDX-License-Identifier: BSD-3-Clause
// Encoding and decoding allocate nothing: every allocation in this process is counted
// (malloc and friends are interposed here, operator new ends in malloc)
// while the encoder runs over speech in every mode and on every path, and
// the decoder over a stream with lost and bad frames.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/decoder.h"
#include "api/encode_batch.h"
#include "api/encoder.h"
#include "api/encode_frame.h"
#include "api/encoder_state.h"
#include "dsp/cpu.h"
#include "support/speech.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MERVOX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Compilers that offer both kinds of detection may reach both definitions, which is legal because
// they are identical.
#define MERVOX_SANITIZED 1
#endif

// The sanitizers bring allocators of their own.
#if defined(__GLIBC__) && !defined(MERVOX_SANITIZED)
#define MERVOX_COUNT_ALLOCATIONS 1
extern "C" {
// The glibc entry points behind the public names. The replacements below must forward to these,
// since calling malloc from malloc would recurse without end.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
}
namespace {
// Volatile makes the compiler perform each write to the flag and counter, even where it sees no
// reader between them. The increment isn't atomic, so the count is exact only while a single
// thread allocates.
volatile bool gCounting = false;
volatile long gAllocations = 0;
// Runs inside malloc itself, so it must not allocate.
void Count() {
  if (gCounting) gAllocations = gAllocations + 1;
}
}  // namespace
extern "C" {
// A definition in the executable takes precedence over the one in the shared C library, so calls
// from other libraries are counted too. The memory still comes from glibc's heap, which is why
// free needs no replacement.
void *malloc(size_t n) {
  Count();
  return __libc_malloc(n);
}
void *calloc(size_t n, size_t m) {
  Count();
  return __libc_calloc(n, m);
}
// Counted on each call, even when the block is resized in place.
void *realloc(void *p, size_t n) {
  Count();
  return __libc_realloc(p, n);
}
void *memalign(size_t a, size_t n) {
  Count();
  return __libc_memalign(a, n);
}
void *aligned_alloc(size_t a, size_t n) {
  Count();
  return __libc_memalign(a, n);
}
int posix_memalign(void **p, size_t a, size_t n) {
  Count();
  *p = __libc_memalign(a, n);
  // Failure is reported through the return value, as POSIX specifies for this function, not
  // through errno.
  return *p ? 0 : 12;  // ENOMEM
}
}
#endif

TEST(Allocation, NoneWhileEncodingOrDecodingInAnyModeOrPath) {
#ifndef MERVOX_COUNT_ALLOCATIONS
  GTEST_SKIP() << "allocations are counted with glibc only, outside the sanitizers";
#else
  std::vector<int16_t> pcm = mervox_test::LoadCodec2("hts1a.raw");
  if (pcm.empty()) GTEST_SKIP() << "codec2-examples not installed";
  const std::vector<int16_t> pauses = mervox_test::SpeechWithPauses();
  pcm.insert(pcm.end(), pauses.begin(), pauses.end());
  const mervox::SimdPath saved = mervox::ActiveSimdPath();
  static mervox::EncoderState st;
  for (int32_t p = 0; p < mervox::kSimdPathCount; p++) {
    if (!mervox::ForceSimdPath(static_cast<mervox::SimdPath>(p))) continue;
    for (int mode = 0; mode < 6; mode++) {
      mervox::EncoderSettings set;
      gAllocations = 0;
      gCounting = true;
      mervox::StartEncoder(&st, &set, static_cast<int16_t>(mode));
      for (size_t f = 0; f + 240 <= pcm.size(); f += 240) {
        uint8_t out[24];
        mervox::EncodeFrame(&st, set, &pcm[f], out, nullptr);
      }
      gCounting = false;
      EXPECT_EQ(gAllocations, 0) << "mode " << mode << ", " << mervox::SimdPathName(static_cast<mervox::SimdPath>(p));
    }
    // A batch of streams in all six modes, more than one group of lanes.
    constexpr int k = 13;
    static mervox_encoder batch[k];
    mervox_encoder *enc[k];
    const int16_t *in[k];
    uint8_t out[k][24];
    uint8_t *outp[k];
    int bytes[k];
    for (int i = 0; i < k; i++) {
      mervox::StartEncoder(&batch[i].st, &batch[i].set, static_cast<int16_t>(i % 6));
      enc[i] = &batch[i];
      outp[i] = out[i];
    }
    gAllocations = 0;
    gCounting = true;
    for (size_t f = 0; f + 240 <= pcm.size(); f += 240) {
      for (int i = 0; i < k; i++) in[i] = &pcm[f];
      mervox::EncodeBatch(enc, in, outp, bytes, k);
    }
    gCounting = false;
    EXPECT_EQ(gAllocations, 0) << "batch, " << mervox::SimdPathName(static_cast<mervox::SimdPath>(p));
  }
  // Decoding, postfilter on and off, with lost and bad frames among the good.
  std::vector<uint8_t> stream;
  std::vector<int> sizes;
  {
    mervox::EncoderSettings set;
    mervox::StartEncoder(&st, &set, 5);
    for (size_t f = 0; f + 240 <= pcm.size(); f += 240) {
      uint8_t out[24];
      const int32_t n = mervox::EncodeFrame(&st, set, &pcm[f], out, nullptr);
      stream.insert(stream.end(), out, out + n);
      sizes.push_back(n);
    }
  }
  static mervox_decoder dec;
  for (int32_t p = 0; p < mervox::kSimdPathCount; p++) {
    if (!mervox::ForceSimdPath(static_cast<mervox::SimdPath>(p))) continue;
    for (int postfilter = 0; postfilter < 2; postfilter++) {
      gAllocations = 0;
      gCounting = true;
      mervox::StartDecoder(&dec);
      dec.postfilter = postfilter;
      size_t off = 0;
      for (size_t f = 0; f < sizes.size(); f++) {
        int16_t pcmOut[240];
        const uint8_t *frame = f % 17 == 3 ? nullptr : &stream[off];
        mervox::DecodeOnInstance(&dec, frame, f % 23 == 5 ? 2 : sizes[f], pcmOut);
        off += static_cast<size_t>(sizes[f]);
      }
      gCounting = false;
      EXPECT_EQ(gAllocations, 0) << "decoding, postfilter " << postfilter << ", "
                                 << mervox::SimdPathName(static_cast<mervox::SimdPath>(p));
    }
  }
  mervox::ForceSimdPath(saved);
  // The counter works: a vector's storage is counted.
  gCounting = true;
  std::vector<int> v(100);
  int *volatile escape = v.data();  // clang removes an allocation nothing uses
  gCounting = false;
  EXPECT_GE(gAllocations, 1);
  (void)escape;
#endif
}
