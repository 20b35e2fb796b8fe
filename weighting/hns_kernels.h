// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the harmonic noise shaping filter, one table entry per
// arithmetic path (dsp/cpu.h); every entry gives the bytes of the plain one.
#pragma once

#include "dsp/cpu.h"

namespace mervox {

// The seven cross-correlations c[j] = sum_{n=0}^{59} x[n] x[n - first - j]
// and the two energies sum x[n - first]^2, sum x[n]^2: nine independent
// sums, each in its own order.
struct HnsSums {
  double corr[7];
  double delayedEnergy;
  double energy;
};

// x[-first-6..59] in double, for the vector forms: xd[k + 152] = x[k].
struct HnsOperands {
  alignas(32) double xd[216];
};

inline void LoadHns(HnsOperands *o, const float *x, int first) {
  for (int k = -first - 6; k < 60; k++) o->xd[152 + k] = x[k];
}

struct HnsKernels {
  //   r      out  the nine sums
  //   x      in   x[-first-6 .. 59]
  //   first  in   shortest lag, 15..140
  void (*sums)(HnsSums *r, const float *x, int first);
  // target[n] = x[n] - gain x[n - lag], n = 0..59.
  void (*shape)(float target[60], const float *x, float gain, int lag);
};

void HnsSumsPlain(HnsSums *r, const float *x, int first);
void HnsShapePlain(float target[60], const float *x, float gain, int lag);

extern const HnsKernels kHnsPlain, kHnsSse2, kHnsAvx2, kHnsNeon;
extern const HnsKernels *const kHnsKernels[kSimdPathCount];

}  // namespace mervox
