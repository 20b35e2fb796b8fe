// The exported entry points and the process-wide encoder they drive.
#include <cstring>

#include "api/encode_frame.h"
#include "api/encoder_state.h"
#include "api/fp_env.h"
#include "api/mervox.h"
#include "api/process_encoder.h"

namespace {

mervox::EncoderSettings gSettings;
mervox::EncoderState gState;

// Reset at load, so that frames coded before the first INITenc are well
// defined: they encode as after INITenc(1).
struct LoadTimeReset {
  LoadTimeReset() {
    const mervox::FpEnvScope fpenv;
    mervox::StartEncoder(&gState, &gSettings, 1);
  }
} gLoadTimeReset;

}  // namespace

namespace mervox {
const EncoderState &ProcessEncoderState() { return gState; }
const EncoderSettings &ProcessEncoderSettings() { return gSettings; }
}  // namespace mervox

extern "C" {

// Every entry point opens an FpEnvScope first: the bytes must not depend on
// the caller's rounding mode or flush-to-zero setting.
MERVOX_API int32_t MERVOX_CALL EncSoundFrame(const int16_t *pcm, uint8_t *out) {
  const mervox::FpEnvScope fpenv;
  int16_t in[mervox::kFrameLen];
  uint8_t frame[mervox::kMaxBytes];
  std::memcpy(in, pcm, sizeof in);
  const mervox::EncoderSettings set = gSettings;
  const int32_t n = mervox::EncodeFrame(&gState, set, in, frame, nullptr);
  std::memcpy(out, frame, static_cast<size_t>(n));
  return n / 2;
}

MERVOX_API int32_t MERVOX_CALL INITenc(int32_t mode) {
  const mervox::FpEnvScope fpenv;
  mervox::ApplyMode(&gSettings, static_cast<int16_t>(mode & 0xFFFF));
  mervox::ResetEncoderState(&gState);
  return 0;
}

MERVOX_API int32_t MERVOX_CALL SetVadThr(float scale) {
  const mervox::FpEnvScope fpenv;
  gSettings.vadThrScale = scale;
  int32_t bits;
  std::memcpy(&bits, &scale, sizeof bits);
  return bits;
}

}  // extern "C"
