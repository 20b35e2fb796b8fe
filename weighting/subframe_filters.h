// SPDX-License-Identifier: BSD-3-Clause
// The analysis-by-synthesis filter cascade of a subframe: synthesis
// 1/A^(z), formant weighting W(z), harmonic shaping P(z).
#pragma once

#include "weighting/hns.h"
#include "weighting/weight_filter.h"

namespace mervox {

// Impulse response of the cascade.
//   h     out  60 samples, h[0] = 1
//   qlpc  in   quantized, interpolated LPC set of the subframe
//   wc    in   weighting coefficients of the subframe
//   hns   in   shaping filter of the subframe
void CalcImpulseResp(float h[60], const float qlpc[10], const WeightCoefs &wc, const HnsParams &hns);

// The impulse responses of the four subframes of a frame, each exactly as
// CalcImpulseResp gives it (the four run side by side).
//   h     out  60 samples per subframe
//   qlpc, wc, hns  in  the filters of subframes 0..3
void CalcImpulseResps(float h[4][60], const float qlpc[4][10], const WeightCoefs wc[4],
                      const HnsParams hns[4]);

// Removes the cascade's zero-input response from the target.
//   target  in/out  60 samples
//   qlpc, wc, hns   in  the subframe's filters
//   wsyn    in/out  &wsynHist[145 + 60k]: history before it is read; wsyn[0..59]
//                   receives the ringing as scratch
//   synMem  in      synthesis memory, oldest first
void SubtractRinging(float target[60], const float qlpc[10], const WeightCoefs &wc,
                     const HnsParams &hns, float *wsyn, const float synMem[10]);

// Runs the subframe's final excitation through synthesis and weighting.
//   exc     in      60 excitation samples
//   qlpc, wc        in  the subframe's filters
//   synMem  in/out  synthesis memory
//   wsyn    in/out  &wsynHist[145 + 60k]: the weighted synthesis of the subframe
//   syn     out     60 synthesised samples (the decoder's speech before any
//                   postfilter), or null
// The second half of SubtractRinging: the target less the shaped ringing
// that wsyn[0..59] holds (with its history before).
void SubtractShapedRinging(float target[60], const HnsParams &hns, const float *wsyn);

// One subframe's cascade of a stream in a batch lane.
struct SubframeLane {
  const float *exc;        // 60 excitation samples, or null for the ringing
  const float *qlpc;       // the subframe's filters
  const WeightCoefs *wc;
  float *synMem;           // in; with exc also out (as UpdateMemories)
  float *wsyn;             // &wsynHist[145 + 60k]: history in, 60 outputs out
};

// The cascade of kBatchLanes streams side by side. With exc null in a lane
// that lane's wsyn gets the ringing as SubtractRinging puts it there (then
// SubtractShapedRinging finishes the target); with exc, its synMem and wsyn
// come out as UpdateMemories leaves them (without syn).
void CascadeSubframeLanes(const SubframeLane lane[kBatchLanes]);

void UpdateMemories(const float *exc, const float qlpc[10], const WeightCoefs &wc,
                    float synMem[10], float *wsyn, float *syn);

// The synthesis filter 1/A^(z) alone: syn and synMem exactly as
// UpdateMemories gives them (each output one sum in the filter's order, as
// in every path of the cascade), without the weighting a decoder has no use for.
//   exc     in      60 excitation samples
//   qlpc    in      the subframe's LPC set
//   synMem  in/out  synthesis memory, oldest first
//   syn     out     60 synthesised samples
void SynthesizeSubframe(const float *exc, const float qlpc[10], float synMem[10], float syn[60]);

}  // namespace mervox
