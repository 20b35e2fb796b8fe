// SPDX-License-Identifier: BSD-3-Clause
// What a decoder instance holds: its setting and the state of its stream.
#pragma once

#include <cstdint>

#include "api/decoder_state.h"
#include "api/mervox.h"

// Plain data without pointers, like the encoder's instances.
struct alignas(MERVOX_DECODER_ALIGN) mervox_decoder {
  int32_t postfilter;  // 1: the postfilter runs on the output
  mervox::DecoderState st;
};

namespace mervox {

// A fresh instance: a new stream, postfilter on.
void StartDecoder(mervox_decoder *dec);

// Decodes one frame on an instance into 16-bit samples.
//   dec    in/out  instance
//   frame  in      the frame, or null for a lost one
//   len    in      bytes available at frame
//   pcm    out     240 samples
// Returns the bytes used (24, 20, 4, 1), 0 for a lost frame, or
// MERVOX_BAD_FRAME; the samples are written in every case.
int32_t DecodeOnInstance(mervox_decoder *dec, const uint8_t *frame, int32_t len, int16_t pcm[240]);

}  // namespace mervox
