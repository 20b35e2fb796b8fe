// SPDX-License-Identifier: BSD-3-Clause
#include "api/encode_frame.h"

#include <cstring>

#include "bitstream/pack_frame.h"
#include "excitation/adaptive_cb.h"
#include "excitation/far_end_model.h"
#include "excitation/fixed_cb.h"
#include "excitation/limit_excitation.h"
#include "excitation/tone_guard.h"
#include "lpc/analyze_lpc.h"
#include "lpc/high_pass.h"
#include "lpc/lpc_to_lsp.h"
#include "lpc/dequant_lsp.h"
#include "lpc/interp_lsp.h"
#include "lpc/quant_lsp.h"
#include "silence/comfort_noise.h"
#include "silence/vad.h"
#include "weighting/hns.h"
#include "weighting/open_loop_pitch.h"
#include "weighting/subframe_filters.h"
#include "weighting/weight_filter.h"

namespace mervox {

int32_t EncodeFrame(EncoderState *st, const EncoderSettings &set, const int16_t pcm[240],
                    uint8_t out[24], float *recon) {
  FrameParams fp;
  std::memset(&fp, 0, sizeof fp);
  fp.erased = 0;

  float lpc[4][10];
  WeightCoefs wc[4];
  float lsp[10];
  float qlpc[4][10];

  for (int n = 0; n < kFrameLen; n++) st->hist.speechHist[120 + n] = (float)pcm[n];
  if (set.useHighPass == 1) ApplyHighPass(st->hist.speechHist, &st->mem.hpfPrevIn);
  // Steady tones: keep the far end's pitch loop stable (never engages on speech).
  const bool toneGuard = UpdateToneGuard(&st->toneGuard, st->hist.speechHist, st->farEnd.rising);

  AnalyzeLpc(lpc, &st->analysis, st->hist.speechHist);
  CalcWeightCoefs(wc, lpc);

  // The detector sees vadLags of the two previous frames; this frame's lags
  // are stored after the open-loop search below.
  fp.frameType =
      DetectVoice(&st->vad, st->analysis.sineDet, st->hist.speechHist + 180, set.useVad, set.vadThrScale);

  LpcToLsp(lsp, st->mem.prevLsp, lpc[3]);
  QuantLsp(fp.lspIndex, lsp, st->mem.prevLsp);

  float *wsp = st->hist.wspHist + kHistOffset;
  WeightSpeech(wsp, st->hist.speechHist + 60, wc);
  fp.lag[0] = FindOpenLoopPitch(wsp);
  st->vad.lags[2] = fp.lag[0];
  fp.lag[1] = FindOpenLoopPitch(wsp + 120);
  st->vad.lags[3] = fp.lag[1];

  if (fp.frameType != kFrameUntransmitted) {
    DequantLsp(lsp, st->mem.prevLsp, fp.lspIndex, fp.erased);
    InterpLspToLpc(qlpc, lsp, st->mem.prevLsp);

    // Shaping filters come from the open-loop lags, before any subframe is coded.
    HnsParams hns[4];
    hns[0] = FindHnsParams(wsp, fp.lag[0]);
    hns[1] = FindHnsParams(wsp + 60, fp.lag[0]);
    hns[2] = FindHnsParams(wsp + 120, fp.lag[1]);
    hns[3] = FindHnsParams(wsp + 180, fp.lag[1]);

    // The responses depend on the filters only: all four at once.
    float imp[4][60];
    CalcImpulseResps(imp, qlpc, wc, hns);

    for (int k = 0; k < 4; k++) {
      const int p = kHistOffset + kSubLen * k;
      float target[60];
      ApplyHns(target, st->hist.wspHist + p, hns[k]);
      SubtractRinging(target, qlpc[k], wc[k], hns[k], st->hist.wsynHist + p, st->mem.synMem);
      // Damped rows while a steady tone lasts or the far-end model finds the
      // pitch loop running away.
      const bool damped = toneGuard || st->farEnd.engaged != 0;
      SearchAdaptiveCb(target, st->hist.excHist + p, imp[k], &fp, set.lowRate, set.searchVariant, k, damped);
      SearchFixedCb(target, st->hist.excHist + p, imp[k], &fp, set.lowRate, set.searchVariant, k);
      LimitExcitation(st->hist.excHist + p, kSubLen);
      const int32_t lag = fp.lag[k >> 1], row = fp.sub[k].acbGainIndex;
      UpdateFarEndModel(&st->farEnd, st->hist.excHist + p, lag + fp.sub[k].lagDelta - 1,
                        row == 0 ? nullptr : AcbGainRow(set.lowRate, lag, row));
      UpdateMemories(st->hist.excHist + p, qlpc[k], wc[k], st->mem.synMem, st->hist.wsynHist + p,
                     recon ? recon + kSubLen * k : nullptr);
    }
    st->cng.randSeed = 12345;
    st->cng.prevFrameType = fp.frameType;
  } else {
    // Comfort noise is not the encoder's choice and its level falls away
    // freely: the model starts afresh with the next coded frame.
    ResetFarEndModel(&st->farEnd);
    fp.frameType = CodeComfortNoise(&st->cng, st->analysis.cngAutocorr, st->vad.adapt, st->vad.filter,
                                    st->hist.excHist + kHistOffset, &fp, lsp, st->mem.prevLsp);
    InterpLspToLpc(qlpc, lsp, st->mem.prevLsp);
    for (int k = 0; k < 4; k++) {
      const int p = kHistOffset + kSubLen * k;
      UpdateMemories(st->hist.excHist + p, qlpc[k], wc[k], st->mem.synMem, st->hist.wsynHist + p,
                     recon ? recon + kSubLen * k : nullptr);
    }
  }

  std::memmove(st->hist.speechHist, st->hist.speechHist + kFrameLen, sizeof(float) * 120);
  std::memmove(st->hist.wspHist, st->hist.wspHist + kFrameLen, sizeof(float) * kHistOffset);
  std::memmove(st->hist.wsynHist, st->hist.wsynHist + kFrameLen, sizeof(float) * kHistOffset);
  std::memmove(st->hist.excHist, st->hist.excHist + kFrameLen, sizeof(float) * kHistOffset);
  std::memcpy(st->mem.prevLsp, lsp, sizeof st->mem.prevLsp);

  return PackFrame(fp, out, set.lowRate);
}

}  // namespace mervox
