// SPDX-License-Identifier: BSD-3-Clause
// The kernel tables of a processor without vector forms: every entry is the
// plain one.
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

// Gives each stage a table of kernel pointers, one slot per arithmetic path, with the stage's
// plain kernels in every slot, so the path chosen makes no difference here. The four initialisers
// go with kSimdPathCount: a larger count would leave null pointers at the end, a smaller one would
// not compile.
#define MERVOX_PLAIN_TABLE(Stage)                                    \
  const Stage##Kernels *const k##Stage##Kernels[kSimdPathCount] = {  \
      &k##Stage##Plain, &k##Stage##Plain, &k##Stage##Plain, &k##Stage##Plain}

namespace mervox {

MERVOX_PLAIN_TABLE(Pcm16);
MERVOX_PLAIN_TABLE(ScanBest);
MERVOX_PLAIN_TABLE(HighPass);
MERVOX_PLAIN_TABLE(AnalyzeLpc);
MERVOX_PLAIN_TABLE(SolveDurbin);
MERVOX_PLAIN_TABLE(LpcToLsp);
MERVOX_PLAIN_TABLE(QuantLsp);
MERVOX_PLAIN_TABLE(WeightFilter);
MERVOX_PLAIN_TABLE(Hns);
MERVOX_PLAIN_TABLE(OpenLoopPitch);
MERVOX_PLAIN_TABLE(SubframeFilters);
// Expands to kToneGuardKernels with four times &kToneGuardPlain. The extern declaration in
// tone_guard_kernels.h must come first: a const table at namespace scope would otherwise be local
// to this source.
MERVOX_PLAIN_TABLE(ToneGuard);
MERVOX_PLAIN_TABLE(AdaptiveCb);
MERVOX_PLAIN_TABLE(PulseSearch);
MERVOX_PLAIN_TABLE(Postfilter);

}  // namespace mervox
