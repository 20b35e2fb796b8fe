// SPDX-License-Identifier: BSD-3-Clause
// The excitation's 16-bit range: the decoder keeps its excitation and the
// history its pitch loop reads in 16 bits, so the encoder holds its own there
// too, or the two loops part where a loud periodic input (a square wave near
// full scale) drives the float excitation beyond it.
#pragma once

namespace mervox {

// Lowest and highest excitation value.
constexpr float kExcitationMin = -32768.0f;
constexpr float kExcitationMax = 32767.0f;

// Limits n excitation samples in place to [kExcitationMin, kExcitationMax]:
// a sample above kExcitationMax becomes kExcitationMax, one below
// kExcitationMin becomes kExcitationMin, every other one is unchanged.
//   exc  in/out  n samples
//   n    in      count
void LimitExcitation(float *exc, int n);

}  // namespace mervox
