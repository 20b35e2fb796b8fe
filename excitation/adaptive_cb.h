// SPDX-License-Identifier: BSD-3-Clause
// Closed-loop pitch search: a lag and a five-tap gain row per subframe.
#pragma once

#include <cstdint>

#include "bitstream/frame_params.h"

namespace mervox {

// Continues the past excitation periodically into the current subframe.
// src = dst - D; for D < 62 writes dst[0..61-D] so that src[0..61] repeats
// with period D; for D >= 62 does nothing.
void CopyPeriodic(float *dst, const float *src);

// Writes the five-tap pitch contribution of lag T into exc[0..59].
//   exc  in/out  subframe start in excHist; exc[-T-2..-1] is the past excitation
//   T    in      lag, 17..145
//   row  in      gain row (b0..b4 first)
void BuildAcbVector(float *exc, int32_t T, const float *row);

// The gain row a subframe's adaptive contribution uses: the 170-row table at
// 5.3 kbit/s and from lag 58 on, the 85-row one below it at 6.3 kbit/s.
//   lowRate  in  1: 5.3 kbit/s
//   pairLag  in  lag[k/2] of the subframe pair (the table follows it, not the
//                subframe's own lag)
//   row      in  0..84 or 0..169
// Returns b0..b4 and the row's criterion terms (20 values).
const float *AcbGainRow(int32_t lowRate, int32_t pairLag, int32_t row);

// Searches lag and gain row of subframe k, writes the contribution into
// exc[0..59] and removes its filtered version from the target.
//   target         in/out  60 samples
//   exc            in/out  &excHist[145 + 60k]
//   imp            in      impulse response of the cascade (imp[0] = 1 is not read)
//   fp             in/out  reads lag[k/2]; writes sub[k].lagDelta, acbGainIndex, and lag[k/2] for even k
//   lowRate        in      1: 5.3 kbit/s
//   searchVariant  in      1: coarse row grid with refinement; 0: exhaustive
//   k              in      subframe 0..3
//   rowSet         in      the gain rows scored: kAcbRowsAll; kAcbRowsDamped,
//                          those whose pitch predictor's gain is at most 0.9
//                          (the first acbDampedRows85/170: pure-tone guard, far-end
//                          model); kAcbRowsPeriodic, at most 0.945
//                          (the first acbPeriodicRows85/170: the periodic tier);
//                          kAcbRowsNone, row 0 alone: no contribution, the
//                          middle lag coded (the first speech frame after a
//                          pause whose comfort noise may differ at the far end)
constexpr int32_t kAcbRowsAll = 0;
constexpr int32_t kAcbRowsDamped = 1;
constexpr int32_t kAcbRowsPeriodic = 2;
constexpr int32_t kAcbRowsNone = 3;
void SearchAdaptiveCb(float target[60], float *exc, const float imp[60], FrameParams *fp,
                      int32_t lowRate, int32_t searchVariant, int k, int32_t rowSet = kAcbRowsAll);

// ---- Building blocks of the search ----------------------------------------

// Lags scored per subframe at most.
constexpr int kMaxAcbLags = 4;

// Filtered tap vectors t_0..t_4 of a run of consecutive lags, with their 20
// correlations (acbCorr, in the order of a gain-table row). For lag T the
// taps are s_j[n] = u(n - T - 2 + j), u being the excitation continued with
// period T; t_j is s_j filtered by the impulse response. Moving to lag T + 1
// moves a window over vec by one vector, so the new t_j (j >= 1) is the old
// t_(j-1) without copying.
struct AcbTaps {
  float vec[kMaxAcbLags + 4][60];  // t_j of the current lag is vec[step + 4 - j]
  int32_t step;                    // lags moved since the first one
  int32_t lag;                     // current lag T
  float corr[20];                  // <target,t_j>, 0.5<t_j,t_j>, <t_i,t_j> (i < j)
};

// Filtered tap vector j (0..4) of the current lag: 60 samples.
inline const float *AcbTap(const AcbTaps *tp, int j) { return tp->vec[tp->step + 4 - j]; }

// Starts a run at lag T: t_4 filtered directly, t_3..t_0 by the one-step
// recursion, all correlations computed.
//   tp      out  taps and correlations of lag T
//   exc     in   subframe start; exc[-T-2..61-T] must hold the excitation
//                continued with period T (CopyPeriodic(exc, exc - T) done)
//   imp     in   impulse response (imp[0] taken as 1, not read)
//   target  in   60 samples
//   T       in   lag, 17..143
void AcbTapsFirstLag(AcbTaps *tp, const float *exc, const float imp[60], const float target[60],
                     int32_t T);

// Moves the run on to lag tp->lag + 1, reusing what carries over. Arguments
// as for AcbTapsFirstLag; exc must be continued with the new lag's period.
void AcbTapsNextLag(AcbTaps *tp, const float *exc, const float imp[60], const float target[60]);

// Criterion of a gain row: sum of row[m] * corr[m], m = 0..19, in double.
// Half the drop in squared error the row's filtered contribution gives.
double AcbCriterion(const float row[20], const float corr[20]);

}  // namespace mervox
