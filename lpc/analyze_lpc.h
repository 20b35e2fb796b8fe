// LPC analysis: four Hamming-windowed 180-sample windows per frame, each
// centred on one subframe of the coded frame (which lags the input by 60
// samples, so the last window has look-ahead).
#pragma once

#include <cstdint>

namespace mervox {

// The analysis's memory between frames; the detector and the comfort-noise
// coder read it.
struct LpcAnalysisState {
  int16_t sineDet;         // tone detector register: one flag per window, bit 15 set
                           // while at least 14 of the last 15 windows flagged
  float cngAutocorr[44];   // four slots of 11 summed autocorrelations, newest first
};

// Computes the frame's four unquantized LPC sets and keeps the histories that
// the detector and the silence coder read.
//   lpc         out     four sets of predictor coefficients a1..a10 (A(z) = 1 - sum a_j z^-j)
//   an          in/out  cngAutocorr aged by one slot, slot 0 refilled from this frame;
//                       sineDet shifted by the four windows' flags
//   speechHist  in      360 high-passed samples (PCM scale); window k is 60k..60k+179
void AnalyzeLpc(float lpc[4][10], LpcAnalysisState *an, const float speechHist[360]);

}  // namespace mervox
