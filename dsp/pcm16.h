// SPDX-License-Identifier: BSD-3-Clause
// Output samples to 16 bits: each float rounded to the nearest integer, ties
// to even, and clipped to [-32768, 32767]; NaN gives 0. (The preview and the
// decoder's output both.)
#pragma once

#include <cstdint>

#include "dsp/cpu.h"

namespace mervox {

// One sample. Clipped first, then rounded by adding and taking away
// 1.5 * 2^23: for |c| <= 32768 the sum lies in [2^23, 2^24), where floats
// are the integers, so the addition rounds c to the nearest integer, ties
// to even (1.5 * 2^23 is even), and the subtraction is exact. The entry
// points compute in round-to-nearest (dsp/fp_env.h). The same values as
// rounding first and clipping after, with no library call.
inline int16_t Pcm16Sample(float v) {
  float c = v < 32767.0f ? v : 32767.0f;
  c = c > -32768.0f ? c : -32768.0f;
  constexpr float kMagic = 12582912.0f;  // (not folded: no reassociation without -ffast-math)
  const int32_t r = static_cast<int32_t>((c + kMagic) - kMagic);
  return static_cast<int16_t>(v == v ? r : 0);
}

struct Pcm16Kernels {
  // pcm[i] = Pcm16Sample(v[i]), i = 0..239.
  void (*frame)(const float v[240], int16_t pcm[240]);
};

void Pcm16FramePlain(const float v[240], int16_t pcm[240]);

extern const Pcm16Kernels kPcm16Plain, kPcm16Sse2, kPcm16Neon;
extern const Pcm16Kernels *const kPcm16Kernels[kSimdPathCount];

}  // namespace mervox
