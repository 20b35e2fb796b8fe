// SPDX-License-Identifier: BSD-3-Clause
// Concealment of a lost speech frame: the last good frame's excitation
// continued, periodically from its pitch if it was voiced, as noise of its
// level if not, with a gain that decays subframe by subframe, to silence
// after a few consecutive losses.
#pragma once

#include <cstdint>

#include "bitstream/frame_params.h"

namespace mervox {

struct ConcealState {
  int32_t lost;    // consecutive frames concealed so far; 0 after a good frame
  int32_t lag;     // pitch lag of the last good speech subframe, 17..143
  int32_t voiced;  // 1: the last good frame was periodic
  int16_t seed;    // generator of the unvoiced excitation
  float level;     // RMS of the last good frame's excitation (PCM scale)
};

// A new stream: nothing lost, the shortest lag.
void ResetConceal(ConcealState *cs);

// Notes a good speech frame.
//   cs       in/out  concealment state
//   fp       in      the frame's parameters
//   lowRate  in      its rate
//   exc      in      &excHist[145]: its 240 excitation samples
void NoteGoodSpeech(ConcealState *cs, const FrameParams &fp, int32_t lowRate, const float *exc);

// The excitation of a lost frame after speech.
//   cs   in/out  lost incremented, generator advanced
//   exc  in/out  &excHist[145]: exc[-145..-1] read, exc[0..239] written
void ConcealSpeechExc(ConcealState *cs, float *exc);

}  // namespace mervox
