// SPDX-License-Identifier: BSD-3-Clause
// Instruction sets of the kernels: the portable path uses SSE2 where it is the
// base instruction set (64-bit x86, and 32-bit x86 built with -msse2) and
// plain loops elsewhere; the AVX2+FMA path is chosen at run time (simd_path.h).
// Defining MERVOX_NO_SSE2 builds the plain loops on x86 too, so that they
// can be checked against the vector code on one machine.
#pragma once

#include "api/simd_path.h"

#if defined(__SSE2__) && !defined(MERVOX_NO_SSE2)
#define MERVOX_SSE2 1
#include <emmintrin.h>
#else
#define MERVOX_SSE2 0
#endif

#if MERVOX_HAVE_AVX2
#include <immintrin.h>
#endif
