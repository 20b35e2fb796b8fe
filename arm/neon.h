// SPDX-License-Identifier: BSD-3-Clause
// For the NEON kernels: two doubles or four floats to a vector. Every
// product the kernels fuse (vfmaq_f64, vfmsq_f64) is of two floats, exact in
// double, so it rounds like the separate multiply and add of the plain code.
#pragma once

#include <arm_neon.h>

namespace mervox {
namespace {

// Rounds each lane to single precision, staying in double.
inline float64x2_t RoundToFloat(float64x2_t x) { return vcvt_f64_f32(vcvt_f32_f64(x)); }

// Two floats, as doubles.
inline float64x2_t LoadFloats2(const float *p) { return vcvt_f64_f32(vld1_f32(p)); }

// The lanes rounded to single precision and stored as two floats.
inline void StoreFloats2(float *p, float64x2_t x) { vst1_f32(p, vcvt_f32_f64(x)); }

}  // namespace
}  // namespace mervox
