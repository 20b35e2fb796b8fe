// SPDX-License-Identifier: BSD-3-Clause
#include "api/decode_frame.h"

#include <cstring>

#include "bitstream/unpack_frame.h"
#include "decoder/conceal.h"
#include "decoder/formant_postfilter.h"
#include "decoder/pitch_postfilter.h"
#include "decoder/subframe_exc.h"
#include "excitation/limit_excitation.h"
#include "lpc/dequant_lsp.h"
#include "lpc/interp_lsp.h"
#include "silence/comfort_decode.h"
#include "silence/comfort_noise.h"
#include "tables/lsp_tables.h"
#include "weighting/subframe_filters.h"

namespace mervox {

void ResetDecoderState(DecoderState *st) {
  std::memset(st, 0, sizeof *st);
  std::memcpy(st->prevLsp, LspMeanVector, sizeof st->prevLsp);
  std::memcpy(st->sidLsp, LspMeanVector, sizeof st->sidLsp);
  ResetComfortNoise(&st->cng);
  ResetConceal(&st->conceal);
  ResetFormantPostfilter(&st->formant);
}

namespace {

// A frame that is not there: in a pause the comfort noise goes on, after
// speech the speech is concealed. Returns true if the frame is speech
// decoded again from the last good parameters (the repetition baseline).
bool ConcealFrame(DecoderState *st, float *exc, float lsp[10]) {
  if (st->cng.prevFrameType != kFrameActive) {
    const int32_t none[3] = {0, 0, 0};
    DecodeComfortNoise(&st->cng, kFrameUntransmitted, 0, none, st->sidLsp, exc, lsp, st->prevLsp);
    return false;
  }
  std::memcpy(lsp, st->prevLsp, sizeof(float) * 10);
  st->cng.randSeed = kComfortNoiseSeed;
  switch (st->concealVariant) {
    case kConcealSilence:
      std::memset(exc, 0, sizeof(float) * kFrameLen);
      return false;
    case kConcealRepetition:
      for (int k = 0; k < 4; k++) BuildSubframeExc(exc + kSubLen * k, st->lastSpeech, st->lastLowRate, k);
      return true;
    default:
      // The concealed excitation keeps to 16 bits like a decoded one.
      ConcealSpeechExc(&st->conceal, exc);
      LimitExcitation(exc, kFrameLen);
      return false;
  }
}

}  // namespace

int32_t DecodeFrame(DecoderState *st, const uint8_t *frame, int32_t len, int32_t postfilter,
                    float out[240]) {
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

  // The speech parameters the pitch postfilter follows, if any.
  const FrameParams *speech = nullptr;
  int32_t speechRate = 0;
  if (!good) {
    if (ConcealFrame(st, exc, lsp)) {
      speech = &st->lastSpeech;
      speechRate = st->lastLowRate;
    }
  } else if (fp.frameType == kFrameActive) {
    DequantLsp(lsp, st->prevLsp, fp.lspIndex, 0);
    for (int k = 0; k < 4; k++) BuildSubframeExc(exc + kSubLen * k, fp, lowRate, k);
    NoteGoodSpeech(&st->conceal, fp, lowRate, exc);
    st->cng.randSeed = kComfortNoiseSeed;
    st->cng.prevFrameType = kFrameActive;
    st->lastSpeech = fp;
    st->lastLowRate = lowRate;
    speech = &st->lastSpeech;
    speechRate = lowRate;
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
  for (int k = 0; k < 4; k++) {
    // On, the plain synthesis runs only to keep synMem the encoder's mirror
    // (for a switch-off).
    float syn[kSubLen];
    SynthesizeSubframe(exc + kSubLen * k, qlpc[k], st->synMem, postfilter ? syn : out + kSubLen * k);
    if (!postfilter) continue;
    float pexc[kSubLen];
    if (speech)
      PitchPostfilter(pexc, exc, k, SubframeLag(*speech, k), speechRate);
    else
      std::memcpy(pexc, exc + kSubLen * k, sizeof pexc);
    SynthesizePostfiltered(&st->formant, qlpc[k], pexc, out + kSubLen * k);
  }
  if (!postfilter) {
    // Off, the postfiltered path follows the plain one, so that turning it
    // on starts from the current signal instead of an old one.
    std::memcpy(st->formant.synMem, st->synMem, sizeof st->formant.synMem);
    std::memcpy(st->formant.iirMem, out + kFrameLen - 10, sizeof st->formant.iirMem);
    st->formant.tiltMem = out[kFrameLen - 1];
    st->formant.agcGain = 1.0f;
  }

  std::memmove(st->excHist, st->excHist + kFrameLen, sizeof(float) * kHistOffset);
  std::memcpy(st->prevLsp, lsp, sizeof st->prevLsp);
  return result;
}

}  // namespace mervox
