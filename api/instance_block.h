// SPDX-License-Identifier: BSD-3-Clause
// The blocks of mervox_encoder_create and mervox_decoder_create: malloc
// guarantees less alignment than an instance needs on some systems (8 bytes
// on 32-bit Windows), so the instance sits at the first aligned address
// inside a larger block, and the block's address is kept just before it.
#ifndef MERVOX_API_INSTANCE_BLOCK_H
#define MERVOX_API_INSTANCE_BLOCK_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace mervox {

// Room for an instance of `size` bytes at an `align`-byte boundary (a power
// of two), or null when the allocation fails.
inline void *AllocInstance(size_t size, size_t align) {
  void *block = std::malloc(size + align + sizeof(void *));
  if (!block) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(block) + sizeof(void *);
  const uintptr_t at = (base + align - 1) & ~static_cast<uintptr_t>(align - 1);
  std::memcpy(reinterpret_cast<void **>(at) - 1, &block, sizeof block);
  return reinterpret_cast<void *>(at);
}

// Frees what AllocInstance gave back (null is ignored).
inline void FreeInstance(void *instance) {
  if (!instance) return;
  void *block;
  std::memcpy(&block, static_cast<void **>(instance) - 1, sizeof block);
  std::free(block);
}

}  // namespace mervox

#endif  // MERVOX_API_INSTANCE_BLOCK_H
