// SPDX-License-Identifier: BSD-3-Clause
// The decoder's side of an inactive frame: the comfort noise a SID frame
// describes, or its continuation in an untransmitted (or lost) frame of a
// pause. The encoder builds the same excitation in CodeComfortNoise.
#pragma once

#include <cstdint>

#include "bitstream/frame_params.h"
#include "silence/comfort_noise.h"

namespace mervox {

// Decodes one inactive frame's spectrum and excitation.
//   cng       in/out  generator state: prevFrameType (set to type),
//                     sidGainIndex (set from a SID), gain, randSeed
//   type      in      kFrameSid or kFrameUntransmitted
//   sidGain   in      SID frames: the gain index 0..63
//   lspIndex  in      SID frames: the three band indices
//   sidLsp    in/out  the last SID's decoded LSP vector: written by a SID,
//                     read by an untransmitted frame that opens a pause
//                     (cng->prevFrameType kFrameActive: its SID was lost)
//   exc       out     &excHist[145]: 240 excitation samples; 145 history samples read
//   lsp       out     the frame's LSP vector (0..256 scale)
//   prevLsp   in      the previous frame's LSP vector
void DecodeComfortNoise(ComfortNoiseState *cng, int32_t type, int32_t sidGain,
                        const int32_t lspIndex[3], float sidLsp[10], float *exc, float lsp[10],
                        const float prevLsp[10]);

}  // namespace mervox
