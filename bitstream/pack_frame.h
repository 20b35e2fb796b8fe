// SPDX-License-Identifier: BSD-3-Clause
// Packing of FrameParams into the bytes of one G.723.1 frame.
#pragma once

#include <cstdint>

#include "bitstream/frame_params.h"

namespace mervox {

// A bit sequence of up to 192 bits, the first bit in the lowest bit of byte 0.
struct BitWriter {
  uint8_t bytes[24];
  int32_t pos;  // bits written so far
};

// Appends bits 0..n-1 of value (least significant first) and advances the
// write position by n. Higher bits are dropped; n <= 0 appends nothing.
//   bw     in/out  the sequence
//   value  in      the field; negative values give their two's-complement bits
//   n      in      field width in bits
void PutBits(BitWriter *bw, int32_t value, int32_t n);

// Writes the frame that fp describes.
//   fp       in   coded parameters; frameType 1 speech, 0 untransmitted, else SID
//   out      out  24 bytes of room; only the frame's own bytes are written
//   lowRate  in   0: 6.3 kbit/s layout for speech frames, otherwise 5.3 kbit/s
// Returns the byte count: 24, 20, 4 or 1.
int32_t PackFrame(const FrameParams &fp, uint8_t out[24], int32_t lowRate);

}  // namespace mervox
