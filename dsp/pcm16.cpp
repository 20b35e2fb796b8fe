// SPDX-License-Identifier: BSD-3-Clause
#include "dsp/pcm16.h"

namespace mervox {

// Converts one 240-sample frame to 16 bits, each sample independently, so order never matters.
void Pcm16FramePlain(const float v[240], int16_t pcm[240]) {
  for (int i = 0; i < 240; i++) pcm[i] = Pcm16Sample(v[i]);
}

const Pcm16Kernels kPcm16Plain = {Pcm16FramePlain};

}  // namespace mervox
