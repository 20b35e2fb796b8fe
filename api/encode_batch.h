// SPDX-License-Identifier: BSD-3-Clause
// The batch driver: one frame for each of many independent streams, with the
// filters whose chains are the frame's critical path (high-pass, weighting,
// ringing and memory-update cascades) run for kBatchLanes streams side by
// side in vector lanes. Everything else is the steps of EncodeFrame per
// stream, so each stream's bytes and state are those EncodeFrame gives it.
#pragma once

#include <cstdint>

#include "api/encoder.h"

namespace mervox {

// Encodes one frame on each of count distinct instances.
//   enc    in/out  count instances
//   pcm    in      240 samples for each
//   out    out     24 bytes of room for each
//   bytes  out     each frame's byte count (24, 20, 4 or 1)
void EncodeBatch(mervox_encoder *const enc[], const int16_t *const pcm[], uint8_t *const out[], int bytes[],
                 int count);

}  // namespace mervox
