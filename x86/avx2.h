// SPDX-License-Identifier: BSD-3-Clause
// For the AVX2 kernels: the intrinsics and the per-function target. The files
// are built for the base instruction set, so only the functions marked
// MERVOX_TARGET_AVX2 use AVX2 and FMA, and every one of them has internal
// linkage; the stage's table entry is what leaves the file.
#pragma once

#include <immintrin.h>

#define MERVOX_TARGET_AVX2 __attribute__((target("avx2,fma")))
