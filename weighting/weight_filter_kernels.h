// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the formant weighting filter, one table entry per arithmetic
// path (dsp/cpu.h); every entry gives the bytes of the plain one.
#pragma once

#include "dsp/cpu.h"
#include "weighting/weight_filter.h"

namespace mervox {

// One accumulator for numerator and denominator, y[n] rounded once. The
// numerator terms come first and read only the input, so they form a prefix
// of every output's sum that needs no earlier output: the prefixes of all
// 240 outputs are summed side by side (each on its own, in its order), and
// only the ten pole terms remain in the recurrence.
struct WeightWork {
  alignas(32) double x[256];  // speech[n] at x[10 + n], n = -10..239
  alignas(32) double y[256];  // weighted output at y[10 + n]
  alignas(32) double pre[240];
};

// One subframe of the weighting filter for kBatchLanes streams, lane l of
// each row being stream l: the subframe's coefficients, the input x[10 + n]
// (n = -10..59) and the output y[10 + n] (y[0..9] the history).
struct WeightLanes {
  alignas(32) double z[10][kBatchLanes];  // zeroCoef
  alignas(32) double p[10][kBatchLanes];  // poleCoef
  alignas(32) double x[70][kBatchLanes];
  alignas(32) double y[70][kBatchLanes];
};

struct WeightFilterKernels {
  // pre[n] = x[n] - sum over i = 1..10 of zeroCoef[i-1] x[n-i], subframe n / 60's
  // coefficients.   w  in: x; out: pre
  void (*prefixes)(WeightWork *w, const WeightCoefs wc[4]);
  // The recurrence: wsp[n] = pre[n] + sum poleCoef[i-1] y[n-i], rounded.
  //   wsp  out     240 weighted samples
  //   w    in/out  pre and y[0..9] (the history) in; y[10..249] out
  void (*poles)(float *wsp, WeightWork *w, const WeightCoefs wc[4]);
  // Every lane's y[10 + n], n = 0..59, as prefixes and poles give it: one
  // sum x[n] - sum z[i-1] x[n-i] + sum p[i-1] y[n-i], in that order, rounded.
  void (*lanes)(WeightLanes *w);
};

void PrefixesPlain(WeightWork *w, const WeightCoefs wc[4]);
void PolesPlain(float *wsp, WeightWork *w, const WeightCoefs wc[4]);
void WeightLanesPlain(WeightLanes *w);

extern const WeightFilterKernels kWeightFilterPlain, kWeightFilterSse2, kWeightFilterAvx2, kWeightFilterNeon;
extern const WeightFilterKernels *const kWeightFilterKernels[kSimdPathCount];

}  // namespace mervox
