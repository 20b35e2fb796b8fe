// SPDX-License-Identifier: BSD-3-Clause
#include "api/encode_frame.h"

#include <cmath>
#include <cstring>

#include "api/simd_portable.h"
#include "bitstream/pack_frame.h"
#include "excitation/adaptive_cb.h"
#include "excitation/far_end_model.h"
#include "excitation/fixed_cb.h"
#include "excitation/limit_excitation.h"
#include "excitation/tone_guard.h"
#include "lpc/analyze_lpc.h"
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

namespace {

#if MERVOX_HAVE_AVX2
// The recurrence of ApplyHighPass with the product fused into the add: the
// coefficient has 7 significant bits and y a float's 24, so the product is
// exact and the fused rounding is the same; the serial path is one operation
// shorter.
MERVOX_TARGET_AVX2 void HighPassPolesAvx2(float *out, const double d[kFrameLen], float y1) {
  const __m128d c = _mm_set_sd(0.9921875), absMask = _mm_castsi128_pd(_mm_set_epi64x(0, 0x7fffffffffffffffll));
  const __m128d zone = _mm_set_sd(0.03125);
  __m128d yd = _mm_set_sd(y1);
  for (int n = 0; n < kFrameLen; n++) {
    const __m128d t = _mm_fmadd_sd(c, yd, _mm_load_sd(&d[n]));
    const __m128d dead = _mm_cmplt_sd(_mm_and_pd(t, absMask), zone);
    const __m128 y = _mm_cvtsd_ss(_mm_setzero_ps(), t);
    yd = _mm_andnot_pd(dead, _mm_cvtss_sd(_mm_setzero_pd(), y));
    out[n] = _mm_cvtss_f32(_mm_andnot_ps(_mm_castpd_ps(dead), y));
  }
}
#endif

}  // namespace

void ApplyHighPass(float speechHist[360], float *hpfPrevIn) {
  float *s = speechHist;
  // The input differences x[n] - x[n-1] need no output: all of them first,
  // then the recurrence, without branches.
  double d[kFrameLen];
  float prevIn = *hpfPrevIn;
  for (int n = 0; n < kFrameLen; n++) {
    d[n] = (double)s[120 + n] - prevIn;
    prevIn = s[120 + n];
  }
  *hpfPrevIn = prevIn;
  // Dead zone: outputs below 1/32 become exactly zero, so that silence
  // leaves no tiny values in the filter memories.
  float y1 = s[119];
#if MERVOX_HAVE_AVX2
  if (ActiveSimdPath() == kSimdAvx2) return HighPassPolesAvx2(s + 120, d, y1);
#endif
#if MERVOX_SSE2
  const __m128d c = _mm_set_sd(0.9921875), absMask = _mm_castsi128_pd(_mm_set_epi64x(0, 0x7fffffffffffffffll));
  const __m128d zone = _mm_set_sd(0.03125);
  __m128d yd = _mm_set_sd(y1);
  for (int n = 0; n < kFrameLen; n++) {
    const __m128d t = _mm_add_sd(_mm_load_sd(&d[n]), _mm_mul_sd(c, yd));
    const __m128d dead = _mm_cmplt_sd(_mm_and_pd(t, absMask), zone);
    const __m128 y = _mm_cvtsd_ss(_mm_setzero_ps(), t);
    yd = _mm_andnot_pd(dead, _mm_cvtss_sd(_mm_setzero_pd(), y));
    s[120 + n] = _mm_cvtss_f32(_mm_andnot_ps(_mm_castpd_ps(dead), y));
  }
#else
  for (int n = 0; n < kFrameLen; n++) {
    const double t = d[n] + 0.9921875 * y1;
    const float y = (float)t;
    y1 = std::fabs(t) < 0.03125 ? 0.0f : y;
    s[120 + n] = y1;
  }
#endif
}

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
  const bool toneGuard = UpdateToneGuard(&st->toneGuard, st->hist.speechHist);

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
