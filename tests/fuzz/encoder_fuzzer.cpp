// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target, differential: drives the three original entry points
// (the built-in instance) and an instance of the handle API in memory of its
// own with the same fuzzer-chosen frames, mode changes and threshold
// patterns. Both must write the same bytes, every frame must be well formed
// and the encoder state must stay finite. The handle API rejects thresholds
// that the original entry point takes as they are (NaN, infinite, negative);
// once a frame has been coded under two different thresholds the streams
// part, and until the next new stream only the structure is checked.
// Each run codes on an arithmetic path picked at random among those the
// machine runs (named on standard error; MERVOX_SIMD fixes it instead).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "api/encoder.h"
#include "api/mervox.h"
#include "dsp/cpu.h"
#include "support/frame_validator.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

void PickPath() {
  if (std::getenv("MERVOX_SIMD") == nullptr) {
    std::random_device rd;
    for (;;) {
      const auto p = static_cast<mervox::SimdPath>(rd() % mervox::kSimdPathCount);
      if (mervox::ForceSimdPath(p)) break;
    }
  }
  std::fprintf(stderr, "encoder_fuzzer: %s path (MERVOX_SIMD=%s repeats it)\n",
               mervox::SimdPathName(mervox::ActiveSimdPath()), mervox::SimdPathName(mervox::ActiveSimdPath()));
}

using mervox_fuzz::Input;

const uint32_t kThresholds[] = {
    0x3F800000u,  // 1
    0x00000000u,  // 0
    0x80000000u,  // -0
    0x7F800000u,  // inf
    0xFF800000u,  // -inf
    0x7FC00000u,  // NaN
    0xFFC00001u,  // negative NaN
    0x00000001u,  // smallest denormal
    0x807FFFFFu,  // negative denormal
    0xBF800000u,  // -1
    0x7F7FFFFFu,  // largest float
    0x40A00000u,  // 5
};

void Check(bool ok, const char *what, const std::string &detail = "") {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.c_str());
  std::abort();
}

template <size_t N>
void CheckFinite(const float (&a)[N], const char *what) {
  for (size_t i = 0; i < N; i++) Check(std::isfinite(a[i]), what);
}

void CheckState(const mervox_encoder *enc) {
  const mervox::EncoderState &s = enc->st;
  Check(std::isfinite(s.mem.hpfPrevIn) && std::isfinite(s.vad.prevEnergy) && std::isfinite(s.vad.noise) &&
            std::isfinite(s.cng.gain),
        "scalar state not finite");
  CheckFinite(s.mem.prevLsp, "prevLsp");
  CheckFinite(s.mem.synMem, "synMem");
  CheckFinite(s.hist.speechHist, "speechHist");
  CheckFinite(s.hist.wspHist, "wspHist");
  CheckFinite(s.hist.wsynHist, "wsynHist");
  CheckFinite(s.hist.excHist, "excHist");
  CheckFinite(s.vad.filter, "vadFilter");
  CheckFinite(s.cng.energy, "cngEnergy");
  CheckFinite(s.analysis.cngAutocorr, "cngAutocorr");
}

// Builds one frame of samples from the input: raw bytes, or a generator
// that reaches signals raw bytes rarely hit (tones, DC, square waves, clipping).
void MakeFrame(Input &in, int16_t pcm[240], uint32_t *phase) {
  const uint8_t kind = in.U8();
  switch (kind % 6) {
    case 0:
      for (int i = 0; i < 240; i++) pcm[i] = static_cast<int16_t>(in.U16());
      break;
    case 1: {  // tone
      const double f = (in.U16() % 4000) / 8000.0, a = in.U16() / 2.0;
      for (uint32_t i = 0; i < 240; i++) pcm[i] = static_cast<int16_t>(std::lrint(a * std::sin(2 * M_PI * f * (*phase + i))));
      break;
    }
    case 2: {  // DC
      const int16_t v = static_cast<int16_t>(in.U16());
      for (int i = 0; i < 240; i++) pcm[i] = v;
      break;
    }
    case 3: {  // square wave
      const uint32_t period = 2 + in.U8() % 200u;
      const int16_t a = static_cast<int16_t>(in.U16());
      for (uint32_t i = 0; i < 240; i++) pcm[i] = ((*phase + i) / period) % 2 ? a : static_cast<int16_t>(-a - 1);
      break;
    }
    case 4:
      std::memset(pcm, 0, 480);
      break;
    default: {  // noise at a chosen level
      uint32_t seed = in.U32();
      const int shift = in.U8() % 16;
      for (int i = 0; i < 240; i++) {
        seed = seed * 1664525u + 1013904223u;
        pcm[i] = static_cast<int16_t>(static_cast<int32_t>(seed) >> (16 + shift));
      }
    }
  }
  *phase += 240;
}

}  // namespace

// The handle instance moves between two caller-owned blocks (a byte copy
// between frames must continue the stream).
alignas(MERVOX_ENCODER_ALIGN) unsigned char gBlocks[2][sizeof(mervox_encoder)];

uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool picked = (PickPath(), true);
  (void)picked;
  Input in{data, size};
  int mode = in.U8() % 6;
  INITenc(mode);
  SetVadThr(1.0f);
  int cur = 0;
  Check(mervox_encoder_init(gBlocks[cur], mode) == MERVOX_OK, "init");
  mervox_encoder *enc = reinterpret_cast<mervox_encoder *>(gBlocks[cur]);
  float legacyThr = 1.0f;
  bool parted = false;  // the two streams have coded a frame under different thresholds
  uint32_t phase = 0;
  for (int step = 0; step < 64 && in.n > 0; step++) {
    const uint8_t op = in.U8();
    if (op % 16 == 0) {
      const int32_t m = static_cast<int32_t>(in.U32());
      INITenc(m);
      const int16_t low = static_cast<int16_t>(m & 0xFFFF);
      if (low >= 0 && low <= 5) {
        mode = low;
        Check(mervox_encoder_set_mode(enc, mode) == MERVOX_OK, "set_mode");
      } else {
        Check(mervox_encoder_set_mode(enc, low) == MERVOX_BAD_ARG, "set_mode took a bad mode");
      }
      Check(mervox_encoder_reset(enc) == MERVOX_OK, "reset");
      parted = false;
      int got = -1;
      Check(mervox_encoder_get_mode(enc, &got) == MERVOX_OK && got == mode, "get_mode");
    } else if (op % 16 == 1) {
      const uint8_t pick = in.U8();
      uint32_t bits = pick < 128 ? kThresholds[pick % (sizeof kThresholds / sizeof kThresholds[0])] : in.U32();
      float f;
      std::memcpy(&f, &bits, 4);
      Check(static_cast<uint32_t>(SetVadThr(f)) == bits, "SetVadThr changed the bit pattern");
      legacyThr = f;
      float before = 0;
      mervox_encoder_get_vad_threshold(enc, &before);
      const int r = mervox_encoder_set_vad_threshold(enc, f);
      float after = 0;
      mervox_encoder_get_vad_threshold(enc, &after);
      if (std::isfinite(f) && !(f < 0.0f))
        Check(r == MERVOX_OK && Bits(after) == bits, "set_vad_threshold refused a usable factor");
      else
        Check(r == MERVOX_BAD_ARG && Bits(after) == Bits(before), "set_vad_threshold took a bad factor");
    } else if (op % 16 == 2) {
      const int next = 1 - cur;
      std::memcpy(gBlocks[next], gBlocks[cur], sizeof(mervox_encoder));
      std::memset(gBlocks[cur], 0xEE, sizeof(mervox_encoder));
      cur = next;
      enc = reinterpret_cast<mervox_encoder *>(gBlocks[cur]);
    } else {
      int16_t pcm[240];
      MakeFrame(in, pcm, &phase);
      uint8_t out[32], mine[32];
      std::memset(out, 0xA5, sizeof out);
      std::memset(mine, 0xA5, sizeof mine);
      const int32_t r = EncSoundFrame(pcm, out);
      Check(r == 12 || r == 10 || r == 2 || r == 0, "result");
      const int n = r == 0 ? 1 : 2 * r;
      for (int i = n; i < 32; i++) Check(out[i] == 0xA5, "wrote beyond the frame");
      const std::string err = mervox_test::ValidateFrame(out, n, mervox_test::ModeOf(mode));
      Check(err.empty(), "invalid frame:", err);
      int16_t preview[240];
      const int m = op % 2 ? mervox_encode_preview(enc, pcm, mine, preview) : mervox_encode(enc, pcm, mine);
      Check(m == 24 || m == 20 || m == 4 || m == 1, "handle result");
      for (int i = m; i < 32; i++) Check(mine[i] == 0xA5, "handle wrote beyond the frame");
      float thr = 0;
      mervox_encoder_get_vad_threshold(enc, &thr);
      parted = parted || Bits(thr) != Bits(legacyThr);
      if (!parted)
        Check(m == n && std::memcmp(out, mine, static_cast<size_t>(n)) == 0,
              "the handle and the original entry points coded different bytes");
      else
        Check(mervox_test::ValidateFrame(mine, m, mervox_test::ModeOf(mode)).empty(), "invalid handle frame");
      CheckState(enc);
    }
  }
  return 0;
}
