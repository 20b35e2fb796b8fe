// SPDX-License-Identifier: BSD-3-Clause
// The handle API: encoder instances in caller-owned or library-owned memory.
// Every function checks its arguments before it touches anything, so a
// rejected call changes nothing.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "api/encode_batch.h"
#include "api/encode_frame.h"
#include "api/encoder.h"
#include "api/encoder_state.h"
#include "api/instance_block.h"
#include "dsp/cpu.h"
#include "dsp/fp_env.h"
#include "api/mervox.h"

// Every function that computes or writes state opens an FpEnvScope first, as
// the original entry points do: the bytes must not depend on the caller's
// rounding mode or flush-to-zero setting.

namespace {

// Checks arguments at the C boundary, then passes the work to the encoder on the given instance.
// An instance has to go through init or create before its first frame, since both clear it and
// apply a mode. Each coded frame then advances its stream state; the mode and threshold setters
// touch only the settings, and reset touches only the state. Failures come back as MERVOX codes,
// or from create as null with an optional error code.
bool ValidMode(int mode) { return mode >= 0 && mode <= 5; }

bool Aligned(const void *p) {
  return reinterpret_cast<uintptr_t>(p) % MERVOX_ENCODER_ALIGN == 0;
}

// Takes memory with any content. The mode must have passed ValidMode, because StartEncoder keeps
// the default settings for a value outside 0..5.
void Start(mervox_encoder *enc, int mode) {
  std::memset(enc, 0, sizeof *enc);
  mervox::StartEncoder(&enc->st, &enc->set, static_cast<int16_t>(mode));
}

}  // namespace

// With the size a multiple of the alignment, an aligned first element makes every later one
// aligned too, so each element of an array passes Aligned in mervox_encoder_init.
static_assert(sizeof(mervox_encoder) % MERVOX_ENCODER_ALIGN == 0, "instances pack in arrays");

extern "C" {

MERVOX_API int MERVOX_CALL mervox_encoder_get_size(void) {
  return static_cast<int>(sizeof(mervox_encoder));
}

MERVOX_API int MERVOX_CALL mervox_encoder_init(void *mem, int mode) {
  const mervox::FpEnvScope fpenv;
  if (!mem || !Aligned(mem) || !ValidMode(mode)) return MERVOX_BAD_ARG;
  Start(static_cast<mervox_encoder *>(mem), mode);
  return MERVOX_OK;
}

// A non-null error is written on every path, success included, so the caller need not preset it.
MERVOX_API mervox_encoder *MERVOX_CALL mervox_encoder_create(int mode, int *error) {
  const mervox::FpEnvScope fpenv;
  if (!ValidMode(mode)) {
    if (error) *error = MERVOX_BAD_ARG;
    return nullptr;
  }
  mervox_encoder *enc = static_cast<mervox_encoder *>(
      mervox::AllocInstance(sizeof(mervox_encoder), MERVOX_ENCODER_ALIGN));
  if (!enc) {
    if (error) *error = MERVOX_ALLOC_FAIL;
    return nullptr;
  }
  Start(enc, mode);
  if (error) *error = MERVOX_OK;
  return enc;
}

// For instances from mervox_encoder_create, whose memory came from AllocInstance; one set up by
// mervox_encoder_init lies in the caller's memory.
MERVOX_API void MERVOX_CALL mervox_encoder_destroy(mervox_encoder *enc) {
  mervox::FreeInstance(enc);
}

MERVOX_API int MERVOX_CALL mervox_encode(mervox_encoder *enc, const int16_t pcm[240],
                                         uint8_t out[24]) {
  const mervox::FpEnvScope fpenv;
  if (!enc || !pcm || !out) return MERVOX_BAD_ARG;
  return mervox::EncodeOnInstance(enc, pcm, out, nullptr);
}

MERVOX_API int MERVOX_CALL mervox_encode_preview(mervox_encoder *enc, const int16_t pcm[240],
                                                 uint8_t out[24], int16_t preview[240]) {
  const mervox::FpEnvScope fpenv;
  if (!enc || !pcm || !out || !preview) return MERVOX_BAD_ARG;
  return mervox::EncodeOnInstance(enc, pcm, out, preview);
}

MERVOX_API int MERVOX_CALL mervox_encode_batch(mervox_encoder *const enc[], const int16_t *const pcm[],
                                               uint8_t *const out[], int out_bytes[], int k) {
  const mervox::FpEnvScope fpenv;
  // With k = 0 the arrays may be null, as no entry is read here.
  if (k < 0 || (k > 0 && (!enc || !pcm || !out || !out_bytes))) return MERVOX_BAD_ARG;
  // The whole batch is checked before EncodeBatch starts, so one bad entry leaves every stream
  // where it was. Comparing each instance with those before it takes k(k-1)/2 tests, 28 for k = 8.
  for (int i = 0; i < k; i++) {
    if (!enc[i] || !pcm[i] || !out[i]) return MERVOX_BAD_ARG;
    // The streams run side by side, so each instance may come only once.
    for (int j = 0; j < i; j++)
      if (enc[j] == enc[i]) return MERVOX_BAD_ARG;
  }
  mervox::EncodeBatch(enc, pcm, out, out_bytes, k);
  return MERVOX_OK;
}

MERVOX_API int MERVOX_CALL mervox_encoder_set_mode(mervox_encoder *enc, int mode) {
  const mervox::FpEnvScope fpenv;
  if (!enc || !ValidMode(mode)) return MERVOX_BAD_ARG;
  // The histories stay, so the stream goes on without a break and the next frame is coded with the
  // new settings.
  mervox::ApplyMode(&enc->set, static_cast<int16_t>(mode));
  return MERVOX_OK;
}

MERVOX_API int MERVOX_CALL mervox_encoder_get_mode(const mervox_encoder *enc, int *mode) {
  if (!enc || !mode) return MERVOX_BAD_ARG;
  const int32_t m = mervox::ModeOf(enc->set);
  // No mode has these settings: *mode is left unwritten.
  if (m < 0) return MERVOX_INTERNAL_ERROR;
  *mode = m;
  return MERVOX_OK;
}

MERVOX_API int MERVOX_CALL mervox_encoder_set_vad_threshold(mervox_encoder *enc, float factor) {
  const mervox::FpEnvScope fpenv;
  // The isfinite test is what stops NaN, for which factor < 0.0f is false; zero is accepted.
  if (!enc || !std::isfinite(factor) || factor < 0.0f) return MERVOX_BAD_ARG;
  enc->set.vadThrScale = factor;
  return MERVOX_OK;
}

MERVOX_API int MERVOX_CALL mervox_encoder_get_vad_threshold(const mervox_encoder *enc,
                                                            float *factor) {
  if (!enc || !factor) return MERVOX_BAD_ARG;
  *factor = enc->set.vadThrScale;
  return MERVOX_OK;
}

MERVOX_API int MERVOX_CALL mervox_encoder_reset(mervox_encoder *enc) {
  const mervox::FpEnvScope fpenv;
  if (!enc) return MERVOX_BAD_ARG;
  // Mode and threshold survive, unlike with mervox_encoder_init, which sets up both anew.
  mervox::ResetEncoderState(&enc->st);
  return MERVOX_OK;
}

MERVOX_API const char *MERVOX_CALL mervox_strerror(int error) {
  switch (error) {
    case MERVOX_OK: return "success";
    case MERVOX_BAD_ARG: return "invalid argument";
    case MERVOX_ALLOC_FAIL: return "memory allocation failed";
    case MERVOX_INTERNAL_ERROR: return "internal error";
    case MERVOX_BAD_FRAME: return "frame cannot be decoded (concealed as lost)";
    default: return "unknown error";
  }
}

#define MERVOX_STR_(x) #x
// The extra level expands the argument before # quotes it; MERVOX_STR_ alone would give the
// macro's name instead of its number.
#define MERVOX_STR(x) MERVOX_STR_(x)

MERVOX_API const char *MERVOX_CALL mervox_simd_path(void) { return mervox::SimdPathName(mervox::ActiveSimdPath()); }

MERVOX_API const char *MERVOX_CALL mervox_version_string(void) {
  // Adjacent literals join at compile time, so the result is one static string: 1, 2 and 3 would
  // give "1.2.3".
  return MERVOX_STR(MERVOX_VERSION_MAJOR) "." MERVOX_STR(MERVOX_VERSION_MINOR) "." MERVOX_STR(
      MERVOX_VERSION_PATCH);
}

}  // extern "C"
