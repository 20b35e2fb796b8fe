// SPDX-License-Identifier: BSD-3-Clause
// Open-loop pitch of one half frame (120 samples) of weighted speech.
#pragma once

#include <cstdint>

namespace mervox {

//   w  in  first sample of the half frame in wspHist; w[-143..119] are read
// Returns the lag 18..142 (108 for a silent half frame).
int32_t FindOpenLoopPitch(const float *w);

}  // namespace mervox
