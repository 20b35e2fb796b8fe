// SPDX-License-Identifier: BSD-3-Clause
// Kernels of the tone test, one table entry per arithmetic path (dsp/cpu.h);
// every entry gives the bytes of the plain one.
#pragma once

#include "dsp/cpu.h"
#include "dsp/frame.h"

namespace mervox {

constexpr int kToneOrder = 4;

// The steady-level check on the energies of the two halves.
inline bool ToneLevelFails(double e1, double e2) { return e1 * 4.0 < e2 || e2 * 4.0 < e1; }

// x[n] at d[8 + n], zeros before, for the vector forms.
struct ToneWork {
  alignas(32) double d[8 + kSpeechHistLen];
};

inline void LoadToneWork(ToneWork *w, const float *x) {
  for (int n = 0; n < 8; n++) w->d[n] = 0.0;
  for (int n = 0; n < kSpeechHistLen; n++) w->d[8 + n] = x[n];
}

struct ToneGuardKernels {
  // The level sums e1, e2 of the two halves of x[0..359] and the 15 sums
  // c[d][i] = phi(i, i + d), i + d <= 4 (tone_guard.cpp), each in its own
  // order. Returns false (c then partly written) as soon as the level check
  // fails.
  bool (*levelAndSums)(double c[kToneOrder + 1][kToneOrder + 1], const float *x);
};

bool LevelAndSumsPlain(double c[kToneOrder + 1][kToneOrder + 1], const float *x);

extern const ToneGuardKernels kToneGuardPlain, kToneGuardSse2, kToneGuardAvx2, kToneGuardNeon;
extern const ToneGuardKernels *const kToneGuardKernels[kSimdPathCount];

}  // namespace mervox
