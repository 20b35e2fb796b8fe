// libFuzzer target: drives the three entry points with fuzzer-chosen frames,
// mode changes and threshold patterns. Every frame must be well formed and
// the encoder state must stay finite.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/mervox.h"
#include "api/process_encoder.h"
#include "support/frame_validator.h"

namespace {

struct Input {
  const uint8_t *p;
  size_t n;
  uint8_t U8() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
};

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

void CheckState() {
  const mervox::EncoderState &s = mervox::ProcessEncoderState();
  Check(std::isfinite(s.hpfPrevIn) && std::isfinite(s.vadPrevEnergy) && std::isfinite(s.vadNoise) &&
            std::isfinite(s.cngGain),
        "scalar state not finite");
  CheckFinite(s.prevLsp, "prevLsp");
  CheckFinite(s.synMem, "synMem");
  CheckFinite(s.speechHist, "speechHist");
  CheckFinite(s.wspHist, "wspHist");
  CheckFinite(s.wsynHist, "wsynHist");
  CheckFinite(s.excHist, "excHist");
  CheckFinite(s.vadFilter, "vadFilter");
  CheckFinite(s.cngEnergy, "cngEnergy");
  CheckFinite(s.cngAutocorr, "cngAutocorr");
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
      for (int i = 0; i < 240; i++) pcm[i] = static_cast<int16_t>(std::lrint(a * std::sin(2 * M_PI * f * (*phase + i))));
      break;
    }
    case 2: {  // DC
      const int16_t v = static_cast<int16_t>(in.U16());
      for (int i = 0; i < 240; i++) pcm[i] = v;
      break;
    }
    case 3: {  // square wave
      const int period = 2 + in.U8() % 200;
      const int16_t a = static_cast<int16_t>(in.U16());
      for (int i = 0; i < 240; i++) pcm[i] = ((*phase + i) / period) % 2 ? a : static_cast<int16_t>(-a - 1);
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  int mode = in.U8() % 6;
  INITenc(mode);
  SetVadThr(1.0f);
  uint32_t phase = 0;
  for (int step = 0; step < 64 && in.n > 0; step++) {
    const uint8_t op = in.U8();
    if (op % 16 == 0) {
      const int32_t m = static_cast<int32_t>(in.U32());
      INITenc(m);
      const int16_t low = static_cast<int16_t>(m & 0xFFFF);
      if (low >= 0 && low <= 5) mode = low;
    } else if (op % 16 == 1) {
      const uint8_t pick = in.U8();
      uint32_t bits = pick < 128 ? kThresholds[pick % (sizeof kThresholds / sizeof kThresholds[0])] : in.U32();
      float f;
      std::memcpy(&f, &bits, 4);
      Check(static_cast<uint32_t>(SetVadThr(f)) == bits, "SetVadThr changed the bit pattern");
    } else {
      int16_t pcm[240];
      MakeFrame(in, pcm, &phase);
      uint8_t out[32];
      std::memset(out, 0xA5, sizeof out);
      const int32_t r = EncSoundFrame(pcm, out);
      Check(r == 12 || r == 10 || r == 2 || r == 0, "result");
      const int n = r == 0 ? 1 : 2 * r;
      for (int i = n; i < 32; i++) Check(out[i] == 0xA5, "wrote beyond the frame");
      const std::string err = mervox_test::ValidateFrame(out, n, mervox_test::ModeOf(mode));
      Check(err.empty(), "invalid frame:", err);
      CheckState();
    }
  }
  return 0;
}
