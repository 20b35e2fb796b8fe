// SPDX-License-Identifier: BSD-3-Clause
// The steps of a frame, split at the filters that a batch runs for many
// streams side by side: EncodeFrame runs the steps with the single-stream
// filters between them, the batch (api/encode_batch.cpp) with the lane
// filters. Defined here, so that each driver compiles them into its own loop
// without a call per step: one source, the same stage calls. A stage added
// to the frame goes into a step.
#pragma once

#include <cstring>

#include "api/encoder_state.h"
#include "bitstream/frame_params.h"
#include "bitstream/pack_frame.h"
#include "excitation/adaptive_cb.h"
#include "excitation/far_end_model.h"
#include "excitation/fixed_cb.h"
#include "excitation/limit_excitation.h"
#include "excitation/tone_guard.h"
#include "lpc/analyze_lpc.h"
#include "lpc/high_pass.h"
#include "lpc/lpc_to_lsp.h"
#include "lpc/interp_lsp.h"
#include "lpc/quant_lsp.h"
#include "silence/comfort_noise.h"
#include "silence/vad.h"
#include "weighting/hns.h"
#include "weighting/open_loop_pitch.h"
#include "weighting/subframe_filters.h"
#include "weighting/weight_filter.h"

#define MERVOX_STEP inline __attribute__((always_inline))

namespace mervox {

// What one frame carries from step to step.
struct FrameWork {
  FrameParams fp;
  float lpc[4][10];
  WeightCoefs wc[4];
  float lsp[10];
  float qlpc[4][10];
  HnsParams hns[4];
  float imp[4][60];
  float target[60];
  int32_t afterTie;   // 1: the first speech frame after a pause whose noise's sign was in doubt
  int32_t toneGuard;  // kToneGuardOff, kToneGuardTone, kToneGuardHighTone or kToneGuardPeriodic
};

// The steps, in order:
//   FrameInput      the new samples into the speech history
//   (the high-pass, ApplyHighPass, when set.useHighPass is 1)
//   FrameAnalysis   tone test, LPC, weighting coefficients, detector, LSP
//   (the weighting filter: WeightSpeech of FrameSpeech into FrameWsp, fw->wc)
//   FramePitch      open-loop pitch; for a speech frame the subframes'
//                   filters and responses. False for a frame without speech,
//                   which FrameSilence then codes instead of the subframes.
//   per subframe k of a speech frame:
//     SubframeTarget  the shaped target
//     (the ringing subtracted from it: SubtractRinging)
//     SubframeSearch  the codebook searches and the far-end guard
//     (the memories updated: UpdateMemories on SubframeExc, fw->qlpc[k],
//     fw->wc[k])
//   FrameFinish     ages the histories and writes the frame's bytes; returns
//                   their count
inline const float *FrameSpeech(const EncoderState &st) { return st.hist.speechHist + 60; }
inline float *FrameWsp(EncoderState *st) { return st->hist.wspHist + kHistOffset; }
inline float *SubframeWsyn(EncoderState *st, int k) { return st->hist.wsynHist + kHistOffset + kSubLen * k; }
inline float *SubframeExc(EncoderState *st, int k) { return st->hist.excHist + kHistOffset + kSubLen * k; }

MERVOX_STEP void FrameInput(EncoderState *st, const int16_t pcm[240]) {
  for (int n = 0; n < kFrameLen; n++) st->hist.speechHist[120 + n] = (float)pcm[n];
}

MERVOX_STEP void FrameAnalysis(EncoderState *st, const EncoderSettings &set, FrameWork *fw) {
  std::memset(&fw->fp, 0, sizeof fw->fp);
  fw->fp.erased = 0;
  // Steady tones: keep the far end's pitch loop stable (never engages on speech).
  // Every frame, comfort noise included: there it reads the model's rising
  // flag before FrameSilence resets the model.
  fw->toneGuard = UpdateToneGuard(&st->toneGuard, st->hist.speechHist, st->farEnd.rising);

  AnalyzeLpc(fw->lpc, &st->analysis, st->hist.speechHist);
  CalcWeightCoefs(fw->wc, fw->lpc);

  // The detector sees vadLags of the two previous frames; this frame's lags
  // are stored after the open-loop search.
  fw->fp.frameType =
      DetectVoice(&st->vad, st->analysis.sineDet, st->hist.speechHist + 180, set.useVad, set.vadThrScale);

  float unquantized[10];
  LpcToLsp(unquantized, st->mem.prevLsp, fw->lpc[3]);
  QuantLsp(fw->fp.lspIndex, unquantized, st->mem.prevLsp, fw->lsp);
}

MERVOX_STEP bool FramePitch(EncoderState *st, FrameWork *fw) {
  FrameParams &fp = fw->fp;
  const float *wsp = FrameWsp(st);
  fp.lag[0] = FindOpenLoopPitch(wsp);
  st->vad.lags[2] = fp.lag[0];
  fp.lag[1] = FindOpenLoopPitch(wsp + 120);
  st->vad.lags[3] = fp.lag[1];
  if (fp.frameType == kFrameUntransmitted) return false;

  // fw->lsp is the indices' decoding already (QuantLsp).
  InterpLspToLpc(fw->qlpc, fw->lsp, st->mem.prevLsp);

  // Shaping filters come from the open-loop lags, before any subframe is coded.
  fw->hns[0] = FindHnsParams(wsp, fp.lag[0]);
  fw->hns[1] = FindHnsParams(wsp + 60, fp.lag[0]);
  fw->hns[2] = FindHnsParams(wsp + 120, fp.lag[1]);
  fw->hns[3] = FindHnsParams(wsp + 180, fp.lag[1]);

  // The responses depend on the filters only: all four at once.
  CalcImpulseResps(fw->imp, fw->qlpc, fw->wc, fw->hns);
  st->cng.randSeed = kComfortNoiseSeed;
  st->cng.prevFrameType = fp.frameType;
  fw->afterTie = st->cng.signTie;
  st->cng.signTie = 0;
  return true;
}

MERVOX_STEP void FrameSilence(EncoderState *st, FrameWork *fw, float *recon) {
  // Comfort noise is not the encoder's choice and its level falls away
  // freely: the model starts afresh with the next coded frame.
  ResetFarEndModel(&st->farEnd);
  fw->fp.frameType = CodeComfortNoise(&st->cng, st->analysis.cngAutocorr, st->vad.adapt, st->vad.filter,
                                      st->hist.excHist + kHistOffset, &fw->fp, fw->lsp, st->mem.prevLsp);
  InterpLspToLpc(fw->qlpc, fw->lsp, st->mem.prevLsp);
  for (int k = 0; k < 4; k++)
    UpdateMemories(SubframeExc(st, k), fw->qlpc[k], fw->wc[k], st->mem.synMem, SubframeWsyn(st, k),
                   recon ? recon + kSubLen * k : nullptr);
}

MERVOX_STEP void SubframeTarget(EncoderState *st, FrameWork *fw, int k) {
  ApplyHns(fw->target, st->hist.wspHist + kHistOffset + kSubLen * k, fw->hns[k]);
}

MERVOX_STEP void SubframeSearch(EncoderState *st, const EncoderSettings &set, FrameWork *fw, int k) {
  float *exc = SubframeExc(st, k);
  FrameParams &fp = fw->fp;
  // Damped rows (0.9) while a steady tone lasts or the far-end model finds
  // the pitch loop running away; the looser set (0.945) while only the
  // guard's periodic tier holds, or the tone is a high one.
  //
  // After a pause whose comfort noise the far end may hold inverted (a half
  // frame since the last speech frame had |b| < kComfortSignTie, see
  // CodeComfortNoise), the first speech frame does not lean on that noise:
  // with fw->afterTie = 1, subframe k is searched with gain row 0 alone
  // (kAcbRowsNone, before and instead of every other row set) when
  // 60k < L + 4 in int32_t, L = fp.lag[k/2] as the search receives it (the
  // open-loop lag for even k, the lag subframe k-1 chose for odd k): the
  // largest lag the search tries is L + 1 (even k) or L + 2 (odd k), whose
  // first tap reads L + 3 or L + 4 samples before the subframe, so these are
  // the subframes that can read the noise (for even k the test also takes
  // L = 60k - 3, whose earliest read is the frame's first sample). That is
  // subframe 0 always, subframe 1 for L >= 57, subframe 2 for L >= 117,
  // never subframe 3. The fixed codebook then codes the whole target; the
  // frames after are searched as usual. The flag is set by SID and
  // untransmitted frames alike and cleared by a stream's reset.
  const int32_t guard = fw->toneGuard;
  const int32_t rowSet = fw->afterTie != 0 && kSubLen * k < fp.lag[k >> 1] + 4 ? kAcbRowsNone
                         : guard == kToneGuardTone || st->farEnd.engaged != 0 ? kAcbRowsDamped
                         : guard == kToneGuardPeriodic || guard == kToneGuardHighTone ? kAcbRowsPeriodic
                                                                                      : kAcbRowsAll;
  SearchAdaptiveCb(fw->target, exc, fw->imp[k], &fp, set.lowRate, set.searchVariant, k, rowSet);
  SearchFixedCb(fw->target, exc, fw->imp[k], &fp, set.lowRate, set.searchVariant, k);
  LimitExcitation(exc, kSubLen);
  const int32_t lag = fp.lag[k >> 1], row = fp.sub[k].acbGainIndex;
  UpdateFarEndModel(&st->farEnd, exc, SubframeLag(fp, k),
                    row == 0 ? nullptr : AcbGainRow(set.lowRate, lag, row));
}

MERVOX_STEP int32_t FrameFinish(EncoderState *st, const EncoderSettings &set, FrameWork *fw, uint8_t out[24]) {
  std::memmove(st->hist.speechHist, st->hist.speechHist + kFrameLen, sizeof(float) * 120);
  std::memmove(st->hist.wspHist, st->hist.wspHist + kFrameLen, sizeof(float) * kHistOffset);
  std::memmove(st->hist.wsynHist, st->hist.wsynHist + kFrameLen, sizeof(float) * kHistOffset);
  std::memmove(st->hist.excHist, st->hist.excHist + kFrameLen, sizeof(float) * kHistOffset);
  std::memcpy(st->mem.prevLsp, fw->lsp, sizeof st->mem.prevLsp);
  return PackFrame(fw->fp, out, set.lowRate);
}

}  // namespace mervox
