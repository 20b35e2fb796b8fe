// Voice activity detector.
#pragma once

#include <cstdint>

#include "api/encoder_state.h"

namespace mervox {

// Classifies the frame; also ages the lag history (vadLags[0..1] = [2..3]).
//   st           in/out  detector fields of the encoder state
//   speech       in      &speechHist[180]: the last 180 input samples; speech[-10..-1] read
//   useVad       in      0: always active, nothing changes
//   vadThrScale  in      factor on the threshold (any bit pattern; NaN never passes)
// Returns 1 (active) or 0 (inactive).
int32_t DetectVoice(EncoderState *st, const float *speech, int32_t useVad, float vadThrScale);

// Energy threshold for a noise level, in integer arithmetic.
//   noise  in  truncated noise level, 128..131017 (values outside are clamped)
// Returns the threshold in the energy scale of DetectVoice (641..293314).
int32_t VadThreshold(int32_t noise);

}  // namespace mervox
