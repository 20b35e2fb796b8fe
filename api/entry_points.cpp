// SPDX-License-Identifier: BSD-3-Clause
// The original exported entry points: a thin layer over one encoder instance
// built into the library. They validate nothing, as they always did.
#include <cstring>

#include "api/encoder.h"
#include "api/encoder_state.h"
#include "dsp/fp_env.h"
#include "api/mervox.h"

namespace {

mervox_encoder gBuiltin;

// Reset at load, so that frames coded before the first INITenc are well
// defined: they encode as after INITenc(1).
struct LoadTimeReset {
  LoadTimeReset() {
    const mervox::FpEnvScope fpenv;
    mervox::StartEncoder(&gBuiltin.st, &gBuiltin.set, 1);
  }
} gLoadTimeReset;

}  // namespace

extern "C" {

// Every entry point opens an FpEnvScope first: the bytes must not depend on
// the caller's rounding mode or flush-to-zero setting.
MERVOX_API int32_t MERVOX_CALL EncSoundFrame(const int16_t *pcm, uint8_t *out) {
  const mervox::FpEnvScope fpenv;
  int16_t in[mervox::kFrameLen];
  uint8_t frame[mervox::kMaxBytes];
  std::memcpy(in, pcm, sizeof in);
  const int32_t n = mervox::EncodeOnInstance(&gBuiltin, in, frame, nullptr);
  std::memcpy(out, frame, static_cast<size_t>(n));
  return n / 2;
}

MERVOX_API int32_t MERVOX_CALL INITenc(int32_t mode) {
  const mervox::FpEnvScope fpenv;
  // Only the low 16 bits count; values outside 0..5 keep the settings.
  mervox::ApplyMode(&gBuiltin.set, static_cast<int16_t>(mode & 0xFFFF));
  mervox::ResetEncoderState(&gBuiltin.st);
  return 0;
}

MERVOX_API int32_t MERVOX_CALL SetVadThr(float scale) {
  const mervox::FpEnvScope fpenv;
  gBuiltin.set.vadThrScale = scale;
  int32_t bits;
  std::memcpy(&bits, &scale, sizeof bits);
  return bits;
}

}  // extern "C"
