// SPDX-License-Identifier: BSD-3-Clause
// The level step shared by the SSE2 and AVX2 tone sums.
#pragma once

#include <emmintrin.h>

#include "excitation/tone_guard_kernels.h"

namespace mervox {
namespace {

constexpr int kOrder = kToneOrder;
constexpr int kHist = kSpeechHistLen;

// The vector versions run the level sums in the same loop as the first 180
// steps of the 15 sums (all of them chains of adds that would otherwise wait
// on each other's latency) and stop there if the level check fails. Every sum
// keeps its terms and order; the products of two floats are exact in double.
//
// The level sums of both vector versions, (e1, e2) in one vector: step n of
// the first kHist / 2 steps adds x[n - kOrder]^2 and x[n - kOrder + kHist / 2]^2.
inline __m128d AddLevelStep(__m128d e, const double *d, int n) {
  const __m128d l = _mm_unpacklo_pd(_mm_load_sd(d + n - kOrder), _mm_load_sd(d + n - kOrder + kHist / 2));
  return _mm_add_pd(e, _mm_mul_pd(l, l));
}

inline bool LevelFails(__m128d e) { return ToneLevelFails(_mm_cvtsd_f64(e), _mm_cvtsd_f64(_mm_unpackhi_pd(e, e))); }

}  // namespace
}  // namespace mervox
