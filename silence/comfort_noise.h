// SPDX-License-Identifier: BSD-3-Clause
// Comfort-noise parameters of an inactive frame: SID or untransmitted.
#pragma once

#include <cstdint>

#include "bitstream/frame_params.h"

namespace mervox {

// The comfort-noise generator's seed at the start of a stream and after every
// speech frame, in the encoder and the decoder alike.
constexpr int16_t kComfortNoiseSeed = 12345;

// The far end's comfort noise may have the other sign where the pulse
// amplitude's sign was decided by |b| below this (see CodeComfortNoise).
constexpr float kComfortSignTie = 0.5f;

// The comfort-noise coder's memory between frames: what it sent last and the
// decoder's comfort-noise generator, which it mirrors.
struct ComfortNoiseState {
  int32_t prevFrameType;  // FrameType of the previous frame (the frame driver sets 1 after speech)
  int16_t randSeed;       // generator seed (the frame driver sets kComfortNoiseSeed after speech)
  int32_t count;          // inactive-frame energies averaged for the SID gain, 1..3
  int32_t sidGainIndex;   // last transmitted SID gain index
  float gain;             // smoothed comfort-noise gain
  float energy[3];        // residual energies of recent inactive frames, newest first
  int32_t signTie;        // encoder: 1 once a half frame since the last speech frame had
                          // |b| < kComfortSignTie (the frame driver takes and clears it)
};

// A new stream: previous frame active, seed kComfortNoiseSeed, the rest 0, except count,
// which is kept: it is set at the first inactive frame before it is read.
//   cng  in/out  comfort-noise state
void ResetComfortNoise(ComfortNoiseState *cng);

// Decides the frame type, codes the SID gain and spectrum, and builds the
// decoder's comfort-noise excitation for the frame.
//   cng          in/out  comfort-noise state
//   cngAutocorr  in      the LPC analysis's summed autocorrelations of the last four frames
//   vadAdapt     in      the detector's adaptation counter; at 0 a SID spectrum renews vadFilter
//   vadFilter    in/out  the detector's inverse filter
//   exc          out     &excHist[145]: 240 excitation samples (history before it read)
//   fp           in/out  frameType, sidGain, lspIndex, and the random excitation fields
//   lsp          out     the frame's final LSP vector (decoded SID vector or prevLsp)
//   prevLsp      in      previous decoded LSP vector
// Returns kFrameSid or kFrameUntransmitted.
int32_t CodeComfortNoise(ComfortNoiseState *cng, const float cngAutocorr[44], int32_t vadAdapt,
                         float vadFilter[10], float *exc, FrameParams *fp, float lsp[10],
                         const float prevLsp[10]);

// The comfort-noise generator's target gain for an inactive frame: the SID
// level itself on the first inactive frame after speech, else smoothed
// towards it by 1/8 a frame. Encoder and decoder both call it.
//   cng  in/out  reads prevFrameType and sidGainIndex; writes gain
void UpdateComfortGain(ComfortNoiseState *cng);

// Quantizes the average energy of the last n inactive frames.
//   cngEnergy  in  energies, newest first
//   n          in  1..3
// Returns the SID gain index 0..63.
int32_t QuantSidGain(const float cngEnergy[3], int32_t n);

}  // namespace mervox
