// SPDX-License-Identifier: BSD-3-Clause
// The fuzz targets' reader of their input: values taken from the front of
// the bytes, zeros once they run out, so that every input is a complete
// script.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mervox_fuzz {

struct Input {
  const uint8_t *p;
  size_t n;
  uint8_t U8() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
};

}  // namespace mervox_fuzz
