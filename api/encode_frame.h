// SPDX-License-Identifier: BSD-3-Clause
// The per-frame driver: runs every stage of the encoder in order on one state.
// The frame is split into steps at the filters that a batch runs for many
// streams side by side (api/encode_batch.h): EncodeFrame runs the steps with
// the single-stream filters between them, the batch with the lane filters,
// and both call the same steps.
#pragma once

#include <cstdint>

#include "api/encoder_state.h"
#include "bitstream/frame_params.h"
#include "weighting/hns.h"
#include "weighting/weight_filter.h"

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
  bool toneGuard;
};

// Encodes one frame.
//   st     in/out  the encoder state
//   set    in      settings in force for this frame
//   pcm    in      240 input samples
//   out    out     24 bytes of room; the frame's bytes are written
//   recon  out     240 samples of the decoder's reconstruction of the coded
//                  frame (synthesis output before any postfilter), or null
// Returns the frame's byte count: 24, 20, 4 or 1.
int32_t EncodeFrame(EncoderState *st, const EncoderSettings &set, const int16_t pcm[240],
                    uint8_t out[24], float *recon);

// The steps, in order (defined in api/frame_steps.h). Between FrameInput and FrameAnalysis the high-pass
// filter (ApplyHighPass, when set.useHighPass is 1); between FrameAnalysis
// and FramePitch the weighting filter (WeightSpeech of FrameSpeech into
// FrameWsp with fw->wc).
inline void FrameInput(EncoderState *st, const int16_t pcm[240]);
inline void FrameAnalysis(EncoderState *st, const EncoderSettings &set, FrameWork *fw);
inline const float *FrameSpeech(const EncoderState &st) { return st.hist.speechHist + 60; }
inline float *FrameWsp(EncoderState *st) { return st->hist.wspHist + kHistOffset; }

// Open-loop pitch, and for a speech frame the subframes' filters and
// responses. Returns false for a frame without speech, which FrameSilence
// then codes.
inline bool FramePitch(EncoderState *st, FrameWork *fw);
inline void FrameSilence(EncoderState *st, FrameWork *fw, float *recon);

// Subframe k of a speech frame: the shaped target (SubframeTarget), then
// the cascade's ringing subtracted from it (SubtractRinging), the searches
// and the far-end guard (SubframeSearch), then the memories updated with the
// chosen excitation
// (UpdateMemories on SubframeExc with fw->qlpc[k], fw->wc[k]).
inline void SubframeTarget(EncoderState *st, FrameWork *fw, int k);
inline void SubframeSearch(EncoderState *st, const EncoderSettings &set, FrameWork *fw, int k);
inline float *SubframeWsyn(EncoderState *st, int k) { return st->hist.wsynHist + kHistOffset + kSubLen * k; }
inline float *SubframeExc(EncoderState *st, int k) { return st->hist.excHist + kHistOffset + kSubLen * k; }

// Ages the histories and writes the frame's bytes; returns their count.
inline int32_t FrameFinish(EncoderState *st, const EncoderSettings &set, FrameWork *fw, uint8_t out[24]);

}  // namespace mervox
