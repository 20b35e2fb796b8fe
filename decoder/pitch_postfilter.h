// SPDX-License-Identifier: BSD-3-Clause
// Long-term (pitch) postfilter: strengthens the periodicity of a voiced
// subframe's excitation by adding a scaled copy of it one pitch period
// earlier or later, at the same energy. It works on the excitation of the
// whole frame, so that later subframes serve as the look-ahead.
#pragma once

#include <cstdint>

namespace mervox {

// Filters subframe k of a frame's excitation.
//   out      out  60 filtered samples (PCM scale)
//   exc      in   &excHist[145]: exc[-145..239], the past excitation and the
//                 frame's 240 new samples (not changed: the adaptive codebook
//                 keeps the unfiltered excitation)
//   k        in   subframe 0..3
//   lag      in   the subframe's decoded pitch lag, 17..143
//   lowRate  in   1: 5.3 kbit/s (a stronger filter, as that rate's fixed
//                 codebook carries less of the periodicity)
void PitchPostfilter(float out[60], const float *exc, int k, int32_t lag, int32_t lowRate);

}  // namespace mervox
