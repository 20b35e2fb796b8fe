// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the LSP quantizer's codebook searches, one table entry per
// arithmetic path (dsp/cpu.h); every entry gives the bytes of the plain one.
#pragma once

#include <cstdint>

#include "dsp/cpu.h"

namespace mervox {

struct QuantLspKernels {
  // Weighted search of a three-value band (bands 0 and 1).
  //   book  in  256 entries of 3 values (and a pad)
  //   x     in  doubled residual of the band; w in: its weights
  // Returns the entry maximizing x.cw - c.cw, cw = c * w (entry 0, the zero
  // vector, to beat; ties keep the earlier entry).
  int32_t (*searchWeighted)(const float (*book)[4], const float x[3], const float w[3]);
  // Band 2: x.c - |c|^2 over lspBand2, the same rules.
  int32_t (*searchBand2)(const float x[4]);
};

int32_t SearchWeightedPlain(const float (*book)[4], const float x[3], const float w[3]);
int32_t SearchBand2Plain(const float x[4]);

extern const QuantLspKernels kQuantLspPlain, kQuantLspSse2, kQuantLspAvx2, kQuantLspNeon;
extern const QuantLspKernels *const kQuantLspKernels[kSimdPathCount];

}  // namespace mervox
