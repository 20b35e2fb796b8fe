// SPDX-License-Identifier: BSD-3-Clause
#include <arm_neon.h>

#include "dsp/pcm16.h"

namespace mervox {

namespace {

// Eight samples a step: FCVTNS rounds to the nearest, ties to even, whatever
// FPCR says, saturates out of range and gives 0 for a NaN; the narrowing
// saturates to 16 bits: Pcm16Sample's values.
void Pcm16FrameNeon(const float v[240], int16_t pcm[240]) {
  for (int i = 0; i < 240; i += 8) {
    const int16x4_t a = vqmovn_s32(vcvtnq_s32_f32(vld1q_f32(v + i)));
    const int16x4_t b = vqmovn_s32(vcvtnq_s32_f32(vld1q_f32(v + i + 4)));
    vst1q_s16(pcm + i, vcombine_s16(a, b));
  }
}

}  // namespace

const Pcm16Kernels kPcm16Neon = {Pcm16FrameNeon};

}  // namespace mervox
