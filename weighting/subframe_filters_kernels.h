// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the subframe filter cascade, one table entry per arithmetic path
// (dsp/cpu.h); every entry gives the bytes of the plain one.
#pragma once

#include "dsp/cpu.h"
#include "weighting/weight_filter.h"

namespace mervox {

// Impulse responses of four subframes for the vector forms: lane k of each
// row is subframe k.
struct ResponseHistory {
  alignas(32) double a[70][4];  // synthesis pole output, a[10 + n]
  alignas(32) double b[70][4];  // weighting pole output
  alignas(32) double u[12][4];  // numerator impulse response; zero from 11 on
  alignas(32) double q[10][4];
  alignas(32) double p[10][4];
  alignas(16) float out[60][4];
};

void LoadResponses(ResponseHistory *rh, const float qlpc[4][10], const WeightCoefs wc[4]);
void StoreResponses(float h[4][60], const ResponseHistory &rh);

// One subframe of the cascade for kBatchLanes streams, lane l of each row
// being stream l: the coefficients, the synthesis s[10 + n] (s[0..9] the
// memory, s[10..69] the input in and the output out) and the weighted
// synthesis w[10 + n] (w[0..9] the history).
struct CascadeLanes {
  alignas(32) double q[10][kBatchLanes];
  alignas(32) double z[10][kBatchLanes];  // zeroCoef
  alignas(32) double p[10][kBatchLanes];  // poleCoef
  alignas(32) double s[70][kBatchLanes];
  alignas(32) double w[70][kBatchLanes];
};

struct SubframeFiltersKernels {
  // The cascade 1/A^(z) -> A(z/0.9) -> 1/A(z/0.5) over one subframe:
  //   s       out     60 synthesis outputs, from input e (null: zero input)
  //                   and the synthesis memory synMem
  //   q, wc   in      synthesis coefficients, weighting coefficients
  //   wsyn    in/out  wsyn[-10..-1] the weighted history; wsyn[0..59]
  //                   receives the weighted outputs
  void (*cascade)(float s[60], const float *e, const float q[10], const WeightCoefs &wc,
                  const float synMem[10], float *wsyn);
  // target[n] -= w[n] - gain w[n - lag], n = 0..59, each n on its own.
  void (*subtractShaped)(float target[60], const float *w, float gain, int lag);
  // The unshaped impulse responses (1/A^(z) then 1/A(z/0.5) after A(z/0.9))
  // of four subframes.   h  out  60 samples each
  void (*responses)(float h[4][60], const float qlpc[4][10], const WeightCoefs wc[4]);
  // The cascade in every lane, each output rounded as in cascade.
  void (*cascadeLanes)(CascadeLanes *c);
};

void CascadeLanesPlain(CascadeLanes *c);

void CascadePlain(float s[60], const float *e, const float q[10], const WeightCoefs &wc,
                  const float synMem[10], float *wsyn);
void SubtractShapedPlain(float target[60], const float *w, float gain, int lag);
void ResponsesPlain(float h[4][60], const float qlpc[4][10], const WeightCoefs wc[4]);

extern const SubframeFiltersKernels kSubframeFiltersPlain, kSubframeFiltersSse2, kSubframeFiltersAvx2,
    kSubframeFiltersNeon;
extern const SubframeFiltersKernels *const kSubframeFiltersKernels[kSimdPathCount];

}  // namespace mervox
