// SPDX-License-Identifier: BSD-3-Clause
// The kernel tables of ARM64 processors: plain and NEON. The SSE2 and AVX2
// entries, which no ARM processor runs, repeat the plain kernels; so does
// the NEON entry of a stage without NEON forms.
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

// Plain and NEON entries of a stage's table.
#define MERVOX_ARM_TABLE(Stage, neon)                                \
  const Stage##Kernels *const k##Stage##Kernels[kSimdPathCount] = {  \
      &k##Stage##Plain, &k##Stage##Plain, &k##Stage##Plain, neon}

namespace mervox {

MERVOX_ARM_TABLE(Pcm16, &kPcm16Neon);
MERVOX_ARM_TABLE(ScanBest, &kScanBestPlain);
MERVOX_ARM_TABLE(HighPass, &kHighPassPlain);
MERVOX_ARM_TABLE(AnalyzeLpc, &kAnalyzeLpcNeon);
MERVOX_ARM_TABLE(SolveDurbin, &kSolveDurbinPlain);
MERVOX_ARM_TABLE(LpcToLsp, &kLpcToLspNeon);
MERVOX_ARM_TABLE(QuantLsp, &kQuantLspNeon);
MERVOX_ARM_TABLE(WeightFilter, &kWeightFilterNeon);
MERVOX_ARM_TABLE(Hns, &kHnsNeon);
MERVOX_ARM_TABLE(OpenLoopPitch, &kOpenLoopPitchNeon);
MERVOX_ARM_TABLE(SubframeFilters, &kSubframeFiltersNeon);
MERVOX_ARM_TABLE(ToneGuard, &kToneGuardNeon);
MERVOX_ARM_TABLE(AdaptiveCb, &kAdaptiveCbNeon);
MERVOX_ARM_TABLE(PulseSearch, &kPulseSearchNeon);
MERVOX_ARM_TABLE(Postfilter, &kPostfilterNeon);

}  // namespace mervox
