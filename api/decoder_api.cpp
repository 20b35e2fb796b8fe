// SPDX-License-Identifier: BSD-3-Clause
// The decoder's handle API: instances in caller-owned or library-owned
// memory. Arguments are checked before anything is touched.
#include <cstdint>

#include "api/decoder.h"
#include "api/instance_block.h"
#include "dsp/fp_env.h"
#include "api/mervox.h"
#include "bitstream/unpack_frame.h"

namespace {

// Wraps the decoder for C callers. Memory comes from the caller through init or from AllocInstance
// through create; both end in StartDecoder, which has to run before an instance is reset, set up
// or decoded with. Reset, the postfilter setter and decode hold an FpEnvScope until they return.
bool Aligned(const void *p) {
  return reinterpret_cast<uintptr_t>(p) % MERVOX_DECODER_ALIGN == 0;
}

}  // namespace

static_assert(sizeof(mervox_decoder) % MERVOX_DECODER_ALIGN == 0, "instances pack in arrays");

extern "C" {

MERVOX_API int MERVOX_CALL mervox_decoder_get_size(void) {
  return static_cast<int>(sizeof(mervox_decoder));
}

MERVOX_API int MERVOX_CALL mervox_decoder_init(void *mem) {
  const mervox::FpEnvScope fpenv;
  if (!mem || !Aligned(mem)) return MERVOX_BAD_ARG;
  mervox::StartDecoder(static_cast<mervox_decoder *>(mem));
  return MERVOX_OK;
}

MERVOX_API mervox_decoder *MERVOX_CALL mervox_decoder_create(int *error) {
  const mervox::FpEnvScope fpenv;
  mervox_decoder *dec = static_cast<mervox_decoder *>(
      mervox::AllocInstance(sizeof(mervox_decoder), MERVOX_DECODER_ALIGN));
  if (!dec) {
    if (error) *error = MERVOX_ALLOC_FAIL;
    return nullptr;
  }
  mervox::StartDecoder(dec);
  if (error) *error = MERVOX_OK;
  return dec;
}

MERVOX_API void MERVOX_CALL mervox_decoder_destroy(mervox_decoder *dec) {
  mervox::FreeInstance(dec);
}

MERVOX_API int MERVOX_CALL mervox_decoder_reset(mervox_decoder *dec) {
  const mervox::FpEnvScope fpenv;
  if (!dec) return MERVOX_BAD_ARG;
  // Only the stream state starts over. The postfilter setting lies outside st and stays as it was,
  // whereas init turns it back on.
  mervox::ResetDecoderState(&dec->st);
  return MERVOX_OK;
}

MERVOX_API int MERVOX_CALL mervox_decoder_set_postfilter(mervox_decoder *dec, int on) {
  const mervox::FpEnvScope fpenv;
  if (!dec) return MERVOX_BAD_ARG;
  // Stored as 0 or 1, so after a call with 5 the getter reports 1.
  dec->postfilter = on ? 1 : 0;
  return MERVOX_OK;
}

MERVOX_API int MERVOX_CALL mervox_decoder_get_postfilter(const mervox_decoder *dec, int *on) {
  if (!dec || !on) return MERVOX_BAD_ARG;
  *on = dec->postfilter;
  return MERVOX_OK;
}

MERVOX_API int MERVOX_CALL mervox_frame_bytes(uint8_t first_byte) {
  return mervox::FrameBytesOf(first_byte);
}

MERVOX_API int MERVOX_CALL mervox_decode(mervox_decoder *dec, const uint8_t *frame, int len,
                                         int16_t pcm[240]) {
  const mervox::FpEnvScope fpenv;
  // A null frame is not rejected here: it stands for a lost frame, for which pcm is still filled
  // and 0 is returned.
  if (!dec || !pcm) return MERVOX_BAD_ARG;
  return mervox::DecodeOnInstance(dec, frame, len, pcm);
}

}  // extern "C"
