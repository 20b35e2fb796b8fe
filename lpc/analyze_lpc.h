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

// Order-10 Levinson-Durbin recursion; stops early when the autocorrelation
// stops being positive definite, keeping the coefficients found so far.
//   a      out  ten predictor coefficients
//   r      in   autocorrelation r[0..10]
//   refl2  out  second reflection coefficient (0 if the recursion stopped before it)
// Returns the prediction error energy.
float SolveDurbin(float a[10], const float r[11], float *refl2);

// SolveDurbin of four autocorrelations (the frame's four windows), the same
// values as four calls.
//   a      out  a[k]: ten predictor coefficients of window k
//   r      in   r[k]: autocorrelation r[0..10] of window k
//   refl2  out  refl2[k]: second reflection coefficient of window k
void SolveDurbin4(float a[4][10], const float r[4][11], float refl2[4]);

}  // namespace mervox
