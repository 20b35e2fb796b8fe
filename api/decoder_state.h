// SPDX-License-Identifier: BSD-3-Clause
// The decoder's state: every memory one decoded stream keeps between frames.
// Each stage receives the part it works on.
#pragma once

#include <cstdint>

#include "api/encoder_state.h"
#include "bitstream/frame_params.h"
#include "decoder/conceal.h"
#include "decoder/formant_postfilter.h"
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
  FrameParams lastSpeech;   // the last good speech frame's parameters
  int32_t lastLowRate;      // and its rate (1: 5.3 kbit/s)
  int32_t concealVariant;   // kConcealDesigned, or a baseline the measurements compare with
  // The postfiltered path: the synthesis of the pitch-postfiltered excitation
  // has memories of its own, so that synMem stays the encoder's mirror.
  FormantPostfilterState formant;
};

// What a lost frame after speech becomes. Only kConcealDesigned ships; the
// other two are the baselines the concealment is measured against.
enum ConcealVariant : int32_t {
  kConcealDesigned = 0,
  kConcealSilence = 1,     // zeros, and a zero excitation to go on from
  kConcealRepetition = 2,  // the last good frame's parameters decoded again, unchanged
};

// A new stream: the state of a decoder that has seen nothing, as the encoder
// resets the memories it mirrors.
void ResetDecoderState(DecoderState *st);

}  // namespace mervox
