// SPDX-License-Identifier: BSD-3-Clause
#include "api/decode_frame.h"

#include <cstring>

#include "bitstream/unpack_frame.h"
#include "decoder/conceal.h"
#include "decoder/subframe_exc.h"
#include "excitation/limit_excitation.h"
#include "lpc/dequant_lsp.h"
#include "lpc/interp_lsp.h"
#include "silence/comfort_decode.h"
#include "tables/lsp_tables.h"
#include "weighting/subframe_filters.h"

namespace mervox {

void ResetDecoderState(DecoderState *st) {
  std::memset(st, 0, sizeof *st);
  std::memcpy(st->prevLsp, LspMeanVector, sizeof st->prevLsp);
  std::memcpy(st->sidLsp, LspMeanVector, sizeof st->sidLsp);
  ResetComfortNoise(&st->cng);
  ResetConceal(&st->conceal);
}

namespace {

// A frame that is not there: in a pause the comfort noise goes on, after
// speech the speech is concealed.
void ConcealFrame(DecoderState *st, float *exc, float lsp[10]) {
  if (st->cng.prevFrameType != kFrameActive) {
    const int32_t none[3] = {0, 0, 0};
    DecodeComfortNoise(&st->cng, kFrameUntransmitted, 0, none, st->sidLsp, exc, lsp, st->prevLsp);
    return;
  }
  std::memcpy(lsp, st->prevLsp, sizeof(float) * 10);
  ConcealSpeechExc(&st->conceal, exc);
  st->cng.randSeed = 12345;
}

}  // namespace

int32_t DecodeFrame(DecoderState *st, const uint8_t *frame, int32_t len, float out[240]) {
  float *exc = st->excHist + kHistOffset;
  float lsp[10];
  int32_t result = kDecodeLost;

  FrameParams fp;
  int32_t lowRate = 0;
  bool good = false;
  if (frame) {
    int32_t bytes = 0;
    good = UnpackFrame(frame, len, &fp, &lowRate, &bytes) == kUnpackOk;
    result = good ? bytes : kDecodeBad;
  }

  if (!good) {
    ConcealFrame(st, exc, lsp);
  } else if (fp.frameType == kFrameActive) {
    DequantLsp(lsp, st->prevLsp, fp.lspIndex, 0);
    // Held in 16 bits as the encoder holds its own (LimitExcitation).
    for (int k = 0; k < 4; k++) {
      BuildSubframeExc(exc + kSubLen * k, fp, lowRate, k);
      LimitExcitation(exc + kSubLen * k, kSubLen);
    }
    NoteGoodSpeech(&st->conceal, fp.lag[1] + fp.sub[3].lagDelta - 1);
    st->cng.randSeed = 12345;
    st->cng.prevFrameType = kFrameActive;
  } else if (fp.frameType == kFrameUntransmitted && st->cng.prevFrameType == kFrameActive &&
             !st->sidSeen) {
    // A pause with no descriptor in the stream yet (the stream starts in it,
    // or its only SID was lost): nothing to say what noise to make, so the
    // speech before fades out as for a lost frame, and silence follows.
    ConcealFrame(st, exc, lsp);
  } else {
    if (fp.frameType == kFrameSid) st->sidSeen = 1;
    DecodeComfortNoise(&st->cng, fp.frameType, fp.sidGain, fp.lspIndex, st->sidLsp, exc, lsp,
                       st->prevLsp);
  }

  float qlpc[4][10];
  InterpLspToLpc(qlpc, lsp, st->prevLsp);
  for (int k = 0; k < 4; k++)
    SynthesizeSubframe(exc + kSubLen * k, qlpc[k], st->synMem, out + kSubLen * k);

  std::memmove(st->excHist, st->excHist + kFrameLen, sizeof(float) * kHistOffset);
  std::memcpy(st->prevLsp, lsp, sizeof st->prevLsp);
  return result;
}

}  // namespace mervox
