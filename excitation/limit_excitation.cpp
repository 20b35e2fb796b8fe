// SPDX-License-Identifier: BSD-3-Clause
#include "excitation/limit_excitation.h"

namespace mervox {

// The rule, exactly: applied to a subframe's 60 samples once its excitation
// is complete (adaptive plus fixed contribution, before the synthesis filter
// and before the next subframe reads it as history), and to each half frame
// of 120 comfort-noise samples once its pulses are added. Each sample x
// becomes 32767 if x > 32767, -32768 if x < -32768, and stays x otherwise
// (comparisons of floats; no rounding). This departs from the floating-point
// arithmetic of the codec's definition only where the excitation would leave
// the 16-bit range, which a fixed-point decoder cannot hold: without it the
// decoder saturates there and its pitch loop parts from the encoder's.
// Speech rarely comes near the range and is unchanged by it. A comfort-noise
// half frame passes it only from a history near the rail (its pitch
// contribution is at most 0.9 of the history, its pulses at most 5000): from
// 145 samples at 32767, 1332 of the 65536 seeds do; the first pause frame
// after speech draws from seed 12345, which does not, and no input tried
// reaches it through the encoder (excitation_limit_test builds the history).
void LimitExcitation(float *exc, int n) {
  for (int i = 0; i < n; i++) {
    if (exc[i] > kExcitationMax) exc[i] = kExcitationMax;
    if (exc[i] < kExcitationMin) exc[i] = kExcitationMin;
  }
}

}  // namespace mervox
