// SPDX-License-Identifier: BSD-3-Clause
#include "silence/comfort_decode.h"

#include <cstring>

#include "lpc/dequant_lsp.h"
#include "silence/comfort_exc.h"

namespace mervox {

// Picks the frame's LSP vector by frame type, then smooths the gain and builds the excitation with
// the same generator code the encoder runs, so the two sides agree only while seed, gain and
// previous type match.
void DecodeComfortNoise(ComfortNoiseState *cng, int32_t type, int32_t sidGain,
                        const int32_t lspIndex[3], float sidLsp[10], float *exc, float lsp[10],
                        const float prevLsp[10]) {
  if (type == kFrameSid) {
    DequantLsp(lsp, prevLsp, lspIndex, 0);
    std::memcpy(sidLsp, lsp, sizeof(float) * 10);
    cng->sidGainIndex = sidGain;
  } else if (cng->prevFrameType == kFrameActive) {
    // A pause whose descriptor never arrived: the last one's spectrum.
    std::memcpy(lsp, sidLsp, sizeof(float) * 10);
  } else {
    std::memcpy(lsp, prevLsp, sizeof(float) * 10);
  }
  // Has to run before prevFrameType is overwritten below, because that field chooses between
  // resetting and smoothing the gain.
  UpdateComfortGain(cng);
  FrameParams scratch;
  std::memset(&scratch, 0, sizeof scratch);
  MakeComfortExc(exc, &scratch, &cng->randSeed, cng->gain);
  cng->prevFrameType = type;
}

}  // namespace mervox
