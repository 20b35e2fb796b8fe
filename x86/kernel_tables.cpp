// SPDX-License-Identifier: BSD-3-Clause
// The kernel tables of x86 processors: plain, SSE2, AVX2 (64-bit builds
// only; the 32-bit build repeats SSE2 there), and the plain kernels for the
// NEON entry, which no x86 processor runs. A path without its own form of a
// stage's kernels repeats the one below it.
#include "decoder/postfilter_kernels.h"
#include "dsp/pcm16.h"
#include "dsp/scan_best.h"
#include "excitation/adaptive_cb_kernels.h"
#include "excitation/pulse_search_kernels.h"
#include "excitation/tone_guard_kernels.h"
#include "lpc/analyze_lpc_kernels.h"
#include "lpc/high_pass_kernels.h"
#include "lpc/lpc_to_lsp_kernels.h"
#include "lpc/quant_lsp_kernels.h"
#include "lpc/solve_durbin_kernels.h"
#include "weighting/hns_kernels.h"
#include "weighting/open_loop_pitch_kernels.h"
#include "weighting/subframe_filters_kernels.h"
#include "weighting/weight_filter_kernels.h"

#if defined(__x86_64__)
#define MERVOX_AVX2_OR(avx2, below) avx2
#else
#define MERVOX_AVX2_OR(avx2, below) below
#endif

// Plain, SSE2 and AVX2 entries of a stage's table.
#define MERVOX_X86_TABLE(Stage, sse2, avx2)                                        \
  const Stage##Kernels *const k##Stage##Kernels[kSimdPathCount] = {              \
      &k##Stage##Plain, sse2, MERVOX_AVX2_OR(avx2, sse2), &k##Stage##Plain}

namespace mervox {

MERVOX_X86_TABLE(Pcm16, &kPcm16Sse2, &kPcm16Sse2);
MERVOX_X86_TABLE(ScanBest, &kScanBestPlain, &kScanBestAvx2);
MERVOX_X86_TABLE(HighPass, &kHighPassSse2, &kHighPassAvx2);
MERVOX_X86_TABLE(AnalyzeLpc, &kAnalyzeLpcSse2, &kAnalyzeLpcAvx2);
MERVOX_X86_TABLE(SolveDurbin, &kSolveDurbinSse2, &kSolveDurbinAvx2);
MERVOX_X86_TABLE(LpcToLsp, &kLpcToLspSse2, &kLpcToLspAvx2);
MERVOX_X86_TABLE(QuantLsp, &kQuantLspSse2, &kQuantLspAvx2);
MERVOX_X86_TABLE(WeightFilter, &kWeightFilterSse2, &kWeightFilterAvx2);
MERVOX_X86_TABLE(Hns, &kHnsSse2, &kHnsAvx2);
MERVOX_X86_TABLE(OpenLoopPitch, &kOpenLoopPitchSse2, &kOpenLoopPitchAvx2);
MERVOX_X86_TABLE(SubframeFilters, &kSubframeFiltersSse2, &kSubframeFiltersAvx2);
MERVOX_X86_TABLE(ToneGuard, &kToneGuardSse2, &kToneGuardAvx2);
MERVOX_X86_TABLE(AdaptiveCb, &kAdaptiveCbSse2, &kAdaptiveCbAvx2);
MERVOX_X86_TABLE(PulseSearch, &kPulseSearchSse2, &kPulseSearchAvx2);
MERVOX_X86_TABLE(Postfilter, &kPostfilterSse2, &kPostfilterAvx2);

}  // namespace mervox
