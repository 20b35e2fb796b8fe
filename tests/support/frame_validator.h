// SPDX-License-Identifier: BSD-3-Clause
// Unpacks a coded frame and checks every field against the ranges the
// encoder must keep. Independent of the packer: it reads the bits itself.
#pragma once

#include <cstdint>
#include <string>

namespace mervox_test {

struct StreamMode {
  int lowRate;        // 1: 5.3 kbit/s speech frames
  int searchVariant;  // 1: fast (odd-subframe lag delta never 3)
  int useVad;         // 0: only speech frames are allowed
};

StreamMode ModeOf(int mode);

// Checks one frame of n bytes. Returns "" if it is well formed, otherwise
// what is wrong.
std::string ValidateFrame(const uint8_t *frame, int n, const StreamMode &m);

}  // namespace mervox_test
