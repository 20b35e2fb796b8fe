// SPDX-License-Identifier: BSD-3-Clause
// Caller-owned memory for one instance of the handle API, aligned as the
// header asks (plus `misalign` bytes, to test the rejection).
#ifndef MERVOX_TESTS_SUPPORT_CALLER_BLOCK_H
#define MERVOX_TESTS_SUPPORT_CALLER_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mervox_test {

struct CallerBlock {
  std::vector<unsigned char> bytes;
  void *mem;
  size_t size;
  CallerBlock(int instanceSize, size_t align, size_t misalign)
      : bytes(static_cast<size_t>(instanceSize) + 2 * align), size(static_cast<size_t>(instanceSize)) {
    uintptr_t p = reinterpret_cast<uintptr_t>(bytes.data());
    p = (p + align - 1) / align * align + misalign;
    mem = reinterpret_cast<void *>(p);
  }
  // The instance's bytes as they stand.
  std::vector<unsigned char> Snapshot() const {
    const unsigned char *p = static_cast<const unsigned char *>(mem);
    return std::vector<unsigned char>(p, p + size);
  }
};

}  // namespace mervox_test

#endif  // MERVOX_TESTS_SUPPORT_CALLER_BLOCK_H
