// Voice activity detector.
#pragma once

#include <cstdint>

#include "api/encoder_state.h"

namespace mervox {

// Classifies the frame; also ages the lag history (vadLags[0..1] = [2..3]).
//   st           in/out  detector fields of the encoder state
//   speech       in      &speechHist[180]: the last 180 input samples; speech[-10..-1] read
//   useVad       in      0: always active, nothing changes
//   vadThrScale  in      factor on the threshold
// Returns 1 (active) or 0 (inactive).
int32_t DetectVoice(EncoderState *st, const float *speech, int32_t useVad, float vadThrScale);

}  // namespace mervox
