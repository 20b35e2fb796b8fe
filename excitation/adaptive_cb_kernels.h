// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the adaptive-codebook search, one table entry per arithmetic
// path (dsp/cpu.h); every entry gives the bytes of the plain one.
#pragma once

#include <cstdint>

#include "dsp/cpu.h"
#include "excitation/adaptive_cb.h"

namespace mervox {

// Position of <t_i, t_j> (i != j) in the correlation vector.
constexpr int kAcbCross[5][5] = {
    {-1, 10, 11, 13, 16},
    {10, -1, 12, 14, 17},
    {11, 12, -1, 15, 18},
    {13, 14, 15, -1, 19},
    {16, 17, 18, 19, -1},
};

struct AdaptiveCbKernels {
  // t4[n], n = n0..59: the running single-precision sum over m = 0..n of
  // imp[n-m] s4[m], s4[m] = exc[m - T + 2], the last term with the unit imp[0].
  void (*filterLeastDelayed)(float *t4, const float *exc, const float imp[60], int32_t T, int n0);
  // One tap more delay: dst[n] = src[n-1] + s0 imp[n], n = n0..59 (dst[0] = s0
  // when n0 is 0).
  void (*filterOneStep)(float *dst, const float *src, float s0, const float imp[60], int n0);
  // All 20 correlations of the current taps (tp->corr).
  void (*correlateAll)(AcbTaps *tp, const float target[60]);
  // The six involving t_0: corr[0], corr[5] and <t_0, t_j>, j = 1..4.
  void (*correlateT0)(AcbTaps *tp, const float target[60]);
  // c[i] = sum over m = 0..19 of cols[m stride + first + i] corr[m], i <
  // count (a multiple of 4); colsD is the table in double.
  void (*scoreSlots)(double *c, const float *cols, const double *colsD, int stride, int first, int count,
                     const float corr[20]);
  // Criteria of the rows 0 .. 4 group - 1 of a column-major table in row order.
  void (*scoreAllRows)(double *c, const float *cols, const double *colsD, int group, const float corr[20]);
  // Criteria of eight consecutive rows of a row-major table.
  void (*scoreRows)(double c[8], const float (*rows)[20], const float corr[20]);
  // exc[n] = b_0 x[n - T - 2] + ... + b_4 x[n - T + 2], n = 59 down to 0,
  // rounded after each tap; T >= 17.
  void (*buildFromTaps)(float *exc, int32_t T, const float *row);
  // target[n] -= b_j t_j[n] for j = 0..4 in turn, rounded after each tap.
  void (*removeContribution)(float target[60], const float (*taps)[60], const float *row);
};

void FilterLeastDelayedPlain(float *t4, const float *exc, const float imp[60], int32_t T, int n0);
void FilterOneStepPlain(float *dst, const float *src, float s0, const float imp[60], int n0);
void CorrelateAllPlain(AcbTaps *tp, const float target[60]);
void CorrelateT0Plain(AcbTaps *tp, const float target[60]);
void ScoreSlotsPlain(double *c, const float *cols, const double *colsD, int stride, int first, int count,
                     const float corr[20]);
void ScoreAllRowsPlain(double *c, const float *cols, const double *colsD, int group, const float corr[20]);
void ScoreRowsPlain(double c[8], const float (*rows)[20], const float corr[20]);
void BuildFromTapsPlain(float *exc, int32_t T, const float *row);
void RemoveContributionPlain(float target[60], const float (*taps)[60], const float *row);

extern const AdaptiveCbKernels kAdaptiveCbPlain, kAdaptiveCbSse2, kAdaptiveCbAvx2, kAdaptiveCbNeon;
extern const AdaptiveCbKernels *const kAdaptiveCbKernels[kSimdPathCount];

}  // namespace mervox
