// SPDX-License-Identifier: BSD-3-Clause
// Concealment of a lost speech frame: the excitation continued from the last
// pitch period with a gain that decays frame by frame, to silence after a
// few consecutive losses.
#pragma once

#include <cstdint>

namespace mervox {

struct ConcealState {
  int32_t lost;  // consecutive frames concealed so far; 0 after a good frame
  int32_t lag;   // pitch lag of the last good speech subframe, 17..143
};

// A new stream: nothing lost, the shortest lag.
void ResetConceal(ConcealState *cs);

// Notes a good speech frame.
//   cs   in/out  concealment state
//   lag  in      lag of its last subframe
void NoteGoodSpeech(ConcealState *cs, int32_t lag);

// The excitation of a lost frame after speech.
//   cs   in/out  lost incremented
//   exc  in/out  &excHist[145]: exc[-145..-1] read, exc[0..239] written
void ConcealSpeechExc(ConcealState *cs, float *exc);

}  // namespace mervox
