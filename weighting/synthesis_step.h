// SPDX-License-Identifier: BSD-3-Clause
// One output of the synthesis filter 1/A^(z), rounded as the encoder rounds
// it (PoleFilter, the cascade kernels): the sum
//   u + a[0] y[-1] + a[1] y[-2] + ... + a[9] y[-10]
// in double, left to right, rounded to float. That order puts all ten
// additions on the filter's recursion (each output waits on the one before
// it). Here the newest product is added last, so that one multiply-add
// sits on the recursion, and the result is proved the same:
//   - every product is of two floats, exact in double;
//   - any order of summing the eleven terms is within 10 * 2^-53 * S of the
//     exact sum (S the sum of their magnitudes, to first order), so the two
//     orders are within 2^-48.6 * S of each other;
//   - with err = 2^-46 * (|u| + bound), bound >= the products' magnitudes,
//     when acc - err and acc + err round to the same float, every value
//     between them does (rounding is monotonic), the filter's order among
//     them.
// Otherwise, a sum within a few double steps of a rounding boundary of
// float (on the codec2 speech about once in 600 outputs), the terms are
// summed again in the filter's order. Infinities and NaNs fail the check
// and take that path too.
#pragma once

#include <cmath>

namespace mervox {

//   u      the input sample
//   a      the ten coefficients, as doubles
//   y      y[-10..-1]: the past outputs (float values, as doubles)
//   bound  at least sum |a[i] y[-1-i]|
// Returns the output as a float value, in double.
inline double SynthesisStep(double u, const double a[10], const double *y, double bound) {
  double t[10];
#pragma GCC unroll 10
  for (int i = 0; i < 10; i++) t[i] = a[i] * y[-1 - i];
  double acc = u;
#pragma GCC unroll 10
  for (int i = 9; i >= 0; i--) acc += t[i];
  const double err = (std::fabs(u) + bound) * 0x1p-46;
  const float f = (float)acc;
  if ((float)(acc - err) == f && (float)(acc + err) == f) return f;
  double ex = u;
#pragma GCC unroll 10
  for (int i = 0; i < 10; i++) ex += t[i];
  return (float)ex;
}

// The larger of m and |v| (a NaN v gives m: a NaN output fails its own
// check, not the bound).
inline double MaxAbs(double m, double v) {
  const double a = std::fabs(v);
  return a > m ? a : m;
}

// sum |a[i]|, rounded up enough to cover its own rounding: with M >= every
// |y[-1-i]|, SumAbs(a) * M is a bound for SynthesisStep.
inline double SumAbs(const double a[10]) {
  double s = 0.0;
  for (int i = 0; i < 10; i++) s += std::fabs(a[i]);
  return s * (1.0 + 0x1p-40);
}

}  // namespace mervox
