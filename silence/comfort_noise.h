// Comfort-noise parameters of an inactive frame: SID or untransmitted.
#pragma once

#include <cstdint>

#include "api/encoder_state.h"
#include "bitstream/frame_params.h"

namespace mervox {

// Decides the frame type, codes the SID gain and spectrum, and builds the
// decoder's comfort-noise excitation for the frame.
//   st       in/out  silence-compression fields of the state
//   exc      out     &excHist[145]: 240 excitation samples (history before it read)
//   fp       in/out  frameType, sidGain, lspIndex, and the random excitation fields
//   lsp      out     the frame's final LSP vector (decoded SID vector or prevLsp)
//   prevLsp  in      previous decoded LSP vector
// Returns kFrameSid or kFrameUntransmitted.
int32_t CodeComfortNoise(EncoderState *st, float *exc, FrameParams *fp, float lsp[10],
                         const float prevLsp[10]);

// Quantizes the average energy of the last n inactive frames.
//   cngEnergy  in  energies, newest first
//   n          in  1..3
// Returns the SID gain index 0..63.
int32_t QuantSidGain(const float cngEnergy[3], int32_t n);

}  // namespace mervox
