// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the Levinson-Durbin recursion, one table entry per arithmetic
// path (dsp/cpu.h); every entry gives the bytes of the plain one.
#pragma once

#include "dsp/cpu.h"

namespace mervox {

struct SolveDurbinKernels {
  // SolveDurbin of four autocorrelations (solve_durbin.h: SolveDurbin4).
  void (*solveDurbin4)(float a[4][10], const float r[4][11], float refl2[4]);
};

void SolveDurbin4Plain(float a[4][10], const float r[4][11], float refl2[4]);

extern const SolveDurbinKernels kSolveDurbinPlain, kSolveDurbinSse2, kSolveDurbinAvx2, kSolveDurbinNeon;
extern const SolveDurbinKernels *const kSolveDurbinKernels[kSimdPathCount];

}  // namespace mervox
