// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the LPC to LSP conversion, one table entry per arithmetic path
// (dsp/cpu.h); every entry gives the bytes of the plain one.
#pragma once

#include "dsp/cpu.h"

namespace mervox {

struct LpcToLspKernels {
  // Values of the sum (p = 0) and difference (p = 1) polynomials on the
  // cosine grid.
  //   v  out  v[p][m]: F_p at grid row m = 0..127 (g = 2(m + 1))
  //   f  in   f[p][0..5]: the polynomials' coefficients
  void (*gridValues)(float v[2][128], const float f[2][6]);
};

void GridValuesPlain(float v[2][128], const float f[2][6]);

extern const LpcToLspKernels kLpcToLspPlain, kLpcToLspSse2, kLpcToLspAvx2, kLpcToLspNeon;
extern const LpcToLspKernels *const kLpcToLspKernels[kSimdPathCount];

}  // namespace mervox
