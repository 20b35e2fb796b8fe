// SPDX-License-Identifier: BSD-3-Clause
// The SSE2 kernels that AVX2 table entries repeat (AVX2 adds nothing to
// them). SSE2 is the base instruction set of every x86 build, so these have
// ordinary linkage.
#pragma once

#include "excitation/pulse_search_kernels.h"

namespace mervox {

void HnsShapeSse2(float target[60], const float *x, float gain, int lag);
void SubtractShapedSse2(float target[60], const float *w, float gain, int lag);
void LoadPulseOperandsSse2(PulseOperands *o, const float target[60], const float h[60]);
int FirstPulseSse2(const float tc[32], float *amax);

}  // namespace mervox
