// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the open-loop pitch search, one table entry per arithmetic path
// (dsp/cpu.h); every entry gives the bytes of the plain one.
#pragma once

#include "dsp/cpu.h"

namespace mervox {

constexpr int kOlpFirstLag = 18;
constexpr int kOlpLags = 126;  // 18..143

// Decimated correlation of phase p: 40 products, w[p + 3j] against the same
// positions lag samples earlier.
double PhaseCorr(const float *w, int p, int lag);

struct OpenLoopPitchKernels {
  // e[p] = sum over i = 0..39 of w[3i + p]^2 (w: half a frame, 120 samples).
  void (*phaseEnergies)(float e[3], const float *w);
  // c[t - 18] = PhaseCorr(w, p, t) for t = 18..143 (w from w[-143] on).
  void (*phaseCorrs)(double c[kOlpLags], const float *w, int p);
};

void PhaseEnergiesPlain(float e[3], const float *w);
void PhaseCorrsPlain(double c[kOlpLags], const float *w, int p);

extern const OpenLoopPitchKernels kOpenLoopPitchPlain, kOpenLoopPitchSse2, kOpenLoopPitchAvx2, kOpenLoopPitchNeon;
extern const OpenLoopPitchKernels *const kOpenLoopPitchKernels[kSimdPathCount];

}  // namespace mervox
