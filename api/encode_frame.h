// SPDX-License-Identifier: BSD-3-Clause
// The per-frame driver: runs every stage of the encoder in order on one state,
// in the steps of api/frame_steps.h, which the batch (api/encode_batch.h)
// runs too.
#pragma once

#include <cstdint>

#include "api/encoder_state.h"

namespace mervox {

// Encodes one frame.
//   st     in/out  the encoder state
//   set    in      settings in force for this frame
//   pcm    in      240 input samples
//   out    out     24 bytes of room; the frame's bytes are written
//   recon  out     240 samples of the decoder's reconstruction of the coded
//                  frame (synthesis output before any postfilter), or null
// Returns the frame's byte count: 24, 20, 4 or 1.
int32_t EncodeFrame(EncoderState *st, const EncoderSettings &set, const int16_t pcm[240],
                    uint8_t out[24], float *recon);

}  // namespace mervox
