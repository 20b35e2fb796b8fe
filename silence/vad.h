// SPDX-License-Identifier: BSD-3-Clause
// Voice activity detector.
#pragma once

#include <cstdint>

namespace mervox {

// The detector's memory between frames.
struct VadState {
  int32_t hang;       // hangover frames still forced active
  int32_t cnt;        // recent raw-active frames, 0..3
  int32_t adapt;      // 0..6; the noise level may rise only at 0 (the comfort-noise coder reads it)
  float prevEnergy;   // residual energy of the previous frame
  float noise;        // noise level estimate
  float filter[10];   // inverse filter; the comfort-noise coder renews it from SID spectra
  int32_t lags[4];    // open-loop lags: [0..1] frame n-2, [2..3] frame n-1 (the frame driver writes [2..3])
};

// A new stream: hangover 3, noise level and previous energy 1024, lags
// 1, 1, 60, 60, the rest 0.
//   vad  out  detector state
void ResetVad(VadState *vad);

// Classifies the frame; also ages the lag history (lags[0..1] = [2..3]).
//   vad          in/out  detector state
//   sineDet      in      the LPC analysis's tone detector register; negative while a tone is seen
//   speech       in      &speechHist[180]: the last 180 input samples; speech[-10..-1] read
//   useVad       in      0: always active, nothing changes
//   vadThrScale  in      factor on the threshold (any bit pattern; NaN never passes)
// Returns 1 (active) or 0 (inactive).
int32_t DetectVoice(VadState *vad, int16_t sineDet, const float *speech, int32_t useVad,
                    float vadThrScale);

// Energy threshold for a noise level, in integer arithmetic.
//   noise  in  truncated noise level, 128..131017 (values outside are clamped)
// Returns the threshold in the energy scale of DetectVoice (641..293314).
int32_t VadThreshold(int32_t noise);

}  // namespace mervox
