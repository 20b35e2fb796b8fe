// SPDX-License-Identifier: BSD-3-Clause
// The per-frame driver of the decoder: the bitstream read back into the
// stages the encoder mirrors, or a lost frame concealed.
#pragma once

#include <cstdint>

#include "api/decoder_state.h"

namespace mervox {

enum DecodeStatus : int32_t {
  kDecodeLost = 0,  // no frame given: concealed
  kDecodeBad = -1,  // too short for its type, or a field out of range: concealed
};

// Decodes one frame.
//   st     in/out  the decoder state
//   frame  in      the frame's bytes, or null for a lost frame
//   len    in      bytes available at frame (ignored when frame is null)
//   postfilter in  1: the output is postfiltered; 0: the bare synthesis
//   out    out     240 samples, 16-bit PCM scale, before rounding; with the
//                  postfilter off, the encoder's reconstruction exactly
// Returns the frame's byte count (24, 20, 4 or 1), kDecodeLost or kDecodeBad.
int32_t DecodeFrame(DecoderState *st, const uint8_t *frame, int32_t len, int32_t postfilter,
                    float out[240]);

}  // namespace mervox
