// SPDX-License-Identifier: BSD-3-Clause
#include "api/encode_frame.h"

#include "api/frame_steps.h"
#include "lpc/high_pass.h"
#include "weighting/subframe_filters.h"
#include "weighting/weight_filter.h"

namespace mervox {

// Codes one frame of one stream. FramePitch decides between the four-subframe search and the
// silence path, and both end in FrameFinish. The weighting needs the coefficients in fw, so it
// follows FrameAnalysis.
int32_t EncodeFrame(EncoderState *st, const EncoderSettings &set, const int16_t pcm[240],
                    uint8_t out[24], float *recon) {
  FrameWork fw;
  FrameInput(st, pcm);
  if (set.useHighPass == 1) ApplyHighPass(st->hist.speechHist, &st->mem.hpfPrevIn);
  FrameAnalysis(st, set, &fw);
  WeightSpeech(FrameWsp(st), FrameSpeech(*st), fw.wc);
  if (FramePitch(st, &fw)) {
    for (int k = 0; k < 4; k++) {
      SubframeTarget(st, &fw, k);
      SubtractRinging(fw.target, fw.qlpc[k], fw.wc[k], fw.hns[k], SubframeWsyn(st, k), st->mem.synMem);
      SubframeSearch(st, set, &fw, k);
      // Must follow the search, whose excitation it filters; the next subframe's ringing comes
      // from the memories updated here.
      UpdateMemories(SubframeExc(st, k), fw.qlpc[k], fw.wc[k], st->mem.synMem, SubframeWsyn(st, k),
                     recon ? recon + kSubLen * k : nullptr);
    }
  } else {
    FrameSilence(st, &fw, recon);
  }
  return FrameFinish(st, set, &fw, out);
}

}  // namespace mervox
