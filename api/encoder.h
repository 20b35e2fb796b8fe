// SPDX-License-Identifier: BSD-3-Clause
// What an encoder instance holds: the settings in force and the state of its
// stream. The handle API and the built-in instance of the original entry
// points are both made of this, so both code the same bytes.
#pragma once

#include <cstdint>

#include "api/encoder_state.h"
#include "api/mervox.h"

// Plain data without pointers: an instance can be copied byte for byte, and
// lives in memory the caller owns as well as in the library's.
struct alignas(MERVOX_ENCODER_ALIGN) mervox_encoder {
  mervox::EncoderSettings set;
  mervox::EncoderState st;
};

namespace mervox {

// The mode number whose settings enc runs with, or -1 if none has them.
int32_t ModeOf(const EncoderSettings &set);

// Encodes one frame on an instance and converts the reconstruction, if asked
// for, to 16 bits.
//   enc      in/out  instance
//   pcm      in      240 samples
//   out      out     24 bytes of room; the frame's bytes are written
//   preview  out     240 samples (rounded to nearest, clipped), or null
// Returns the frame's byte count: 24, 20, 4 or 1.
int32_t EncodeOnInstance(mervox_encoder *enc, const int16_t pcm[240], uint8_t out[24],
                         int16_t *preview);

// Rounds a reconstructed sample to the nearest integer (ties to even) and
// clips it to 16 bits; NaN gives 0.
int16_t PreviewSample(float v);

// PreviewSample of a frame's 240 samples.
void PreviewFrame(const float v[240], int16_t pcm[240]);

}  // namespace mervox
