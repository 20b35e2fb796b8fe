// SPDX-License-Identifier: BSD-3-Clause
// The decoder's state: every memory one decoded stream keeps between frames.
// Each stage receives the part it works on.
#pragma once

#include <cstdint>

#include "api/encoder_state.h"
#include "decoder/conceal.h"
#include "silence/comfort_noise.h"

namespace mervox {

struct DecoderState {
  float excHist[kHistLen];  // excitation, 145 history + 240 of the frame
  float prevLsp[10];        // LSP vector of the previous frame
  float synMem[10];         // last ten synthesis outputs, oldest first
  ComfortNoiseState cng;    // generator of the pauses (fields of the encoder's coder unused)
  int32_t sidSeen;          // 1 once a SID frame has been decoded in this stream
  float sidLsp[10];         // the last SID's decoded LSP vector
  ConcealState conceal;     // lost-frame concealment
};

// A new stream: the state of a decoder that has seen nothing, as the encoder
// resets the memories it mirrors.
void ResetDecoderState(DecoderState *st);

}  // namespace mervox
