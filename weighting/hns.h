// SPDX-License-Identifier: BSD-3-Clause
// Harmonic noise shaping P(z) = 1 - g z^-L of one subframe.
#pragma once

#include <cstdint>

namespace mervox {

struct HnsParams {
  int32_t lag;  // shaping lag, olpLag - 3 .. olpLag + 3
  float gain;   // 0 (no shaping) or in (0, 0.3125]
};

//   x       in  first weighted sample of the subframe; x[-145..59] may be read
//   olpLag  in  open-loop lag of the subframe's half frame, 18..142
HnsParams FindHnsParams(const float *x, int32_t olpLag);

//   target  out  60 samples: x shaped by P(z)
//   x       in   first weighted sample of the subframe (history before it)
//   hns     in   the subframe's shaping filter
void ApplyHns(float target[60], const float *x, const HnsParams &hns);

}  // namespace mervox
