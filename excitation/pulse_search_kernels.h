// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the pulse search, one table entry per arithmetic path
// (dsp/cpu.h); every entry gives the bytes of the plain one.
#pragma once

#include <cstdint>

#include "dsp/cpu.h"
#include "excitation/pulse_search.h"

namespace mervox {

// The response split into its even and odd samples, and the target, in
// double and padded with zeros, so that a vector of lanes can read past the
// subframe end. A padded product is +-0 and the sums start at +0, so it
// leaves every sum exactly as it was.
struct PulseOperands {
  alignas(32) double he[36];  // h[2i]
  alignas(32) double ho[36];  // h[2i + 1]
  alignas(32) double hd[64];  // h[n]
  alignas(32) double td[64];  // t[n]
  alignas(32) double te[36];  // t[2i]
  alignas(32) double to[36];  // t[2i + 1]
};

// Steps kept (0..30-d) of diagonal d that read only samples below keep: the
// repeated response equals the old one there.
inline int KeptSteps(int keep, int d) {
  const int k = keep / 2 - d;
  return k < 0 ? 0 : k;
}

struct PulseSearchKernels {
  // The operands of 60 target and response samples (padding zeroed).
  void (*loadOperands)(PulseOperands *o, const float target[60], const float h[60]);
  // sc->energy[s][d], s <= 29 - d: diagonal d of the energy matrix as a
  // running single-precision sum from the far end of the subframe. Steps
  // that read only samples below keep (even, 0..60) may be kept from the
  // pass before, which had the same samples there.
  void (*energyDiagonals)(FcbScratch *sc, const PulseOperands &o, int keep);
  // sc->targetCorr[g][p], p < 30: the backward-filtered target at start
  // 2p + g; a start reading only samples below keep may be kept.
  void (*targetCorr)(FcbScratch *sc, const PulseOperands &o, int keep);
  // Residual update r[p] -= lc[p] aprev (all 32) and the pick of the free
  // position (freeMask all ones) of largest |r|, the lowest on a tie.
  int (*nextPulse)(float r[32], const uint32_t freeMask[32], const float *lc, float aprev);
  // The largest |tc[p]| of p = 0..29 (in *amax), the last of equal ones.
  int (*firstPulse)(const float tc[32], float *amax);
};

void LoadPulseOperandsPlain(PulseOperands *o, const float target[60], const float h[60]);
void EnergyDiagonalsPlain(FcbScratch *sc, const PulseOperands &o, int keep);
void TargetCorrPlain(FcbScratch *sc, const PulseOperands &o, int keep);
int NextPulsePlain(float r[32], const uint32_t freeMask[32], const float *lc, float aprev);
int FirstPulsePlain(const float tc[32], float *amax);

extern const PulseSearchKernels kPulseSearchPlain, kPulseSearchSse2, kPulseSearchAvx2, kPulseSearchNeon;
extern const PulseSearchKernels *const kPulseSearchKernels[kSimdPathCount];

}  // namespace mervox
