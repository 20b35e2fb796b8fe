// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/formant_postfilter.h"

#include <array>
#include <cmath>
#include <cstring>

#include "decoder/postfilter_kernels.h"

namespace mervox {

namespace {
constexpr int kSub = 60;
constexpr float kZeroGamma = 0.65f;   // bandwidth of the zeros
constexpr float kPoleGamma = 0.75f;   // and of the poles: wider, so the valleys deepen
constexpr float kTiltWeight = 0.25f;  // share of the input's tilt compensated
constexpr float kTiltSmooth = 0.25f;  // weight of the new subframe's tilt
constexpr double kAgcStep = 0.0625;   // per-sample step of the gain towards its target

// (1 - kAgcStep)^(n + 1), n = 0..59, each power the one before times
// 1 - kAgcStep in double, rounded to float when stored: the gain control's
// first-order smoothing in closed form, so that no sample waits on the one
// before it. (Computed by the compiler; exact powers of 15/16 up to n = 12.)
constexpr std::array<float, kSub> AgcDecay() {
  std::array<float, kSub> d{};
  double p = 1.0;
  for (size_t n = 0; n < d.size(); n++) {
    p = p * (1.0 - kAgcStep);
    d[n] = (float)p;
  }
  return d;
}
constexpr std::array<float, kSub> kAgcDecay = AgcDecay();

// The path's synthesis and pole-zero filter in three passes: the synthesis,
// the zeros (each output on its own), the poles, all in double: within the
// subframe the outputs stay in double (no rounding on the recursions'
// chains); the memories are rounded to float when stored. (In single
// precision a switched-on output could stay an ulp away from the always-on
// one for good; in double the two meet within the documented frames.) The older terms of each
// recursion's sum go to two partial sums (odd and even taps, each oldest
// first); the newest output, held in a register (prev), comes last, so that
// each recursion waits on its previous output for one multiply and one add:
//   x[n] = (pexc[n] + ((q9 x9 + q7 x7 + q5 x5 + q3 x3) + (q8 x8 + q6 x6 + q4 x4 + q2 x2)
//          + q1 x1)) + q0 x0
//   v[n] = ((-num9 x9 - num7 x7 - ... - num1 x1) + (-num8 x8 - ... - num2 x2)) - num0 x0
//   y[n] = ((v[n] + ((den9 y9 + ... + den1 y1) + (den8 y8 + ... + den2 y2))) + x[n]) + den0 y0
// with xk = x[n - 1 - k], yk = y[n - 1 - k].
//   q, num, den  in      the coefficients, as doubles
//   x, y         in/out  [-10..-1] the memories, [0..59] the outputs
//   r0           out     sum x[n]^2, r1: sum x[n] x[n-1] (n >= 1)
void FilterPass(const double q[10], const double num[10], const double den[10], const float *pexc, double *x,
                double *y, double *r0, double *r1) {
  double prev = x[-1];
  for (int n = 0; n < kSub; n++) {
    const double *xk = x + n - 1;  // xk[-k] = x[n - 1 - k]
    double ao = 0.0, ae = 0.0;
#pragma GCC unroll 4
    for (int k = 9; k >= 3; k -= 2) ao += q[k] * xk[-k];
#pragma GCC unroll 4
    for (int k = 8; k >= 2; k -= 2) ae += q[k] * xk[-k];
    double a = pexc[n] + ((ao + ae) + q[1] * xk[-1]);
    a += q[0] * prev;
    x[n] = a;
    prev = a;
  }
  double v[kSub];
  Active(kPostfilterKernels).zeros(num, x, v);
  prev = y[-1];
  for (int n = 0; n < kSub; n++) {
    const double *yk = y + n - 1;
    double io = 0.0, ie = 0.0;
#pragma GCC unroll 5
    for (int k = 9; k >= 1; k -= 2) io += den[k] * yk[-k];
#pragma GCC unroll 4
    for (int k = 8; k >= 2; k -= 2) ie += den[k] * yk[-k];
    double b = v[n] + (io + ie);
    b += x[n];
    b += den[0] * prev;
    y[n] = b;
    prev = b;
  }
  double e0 = x[0] * x[0], e1 = 0.0;
  for (int n = 1; n < kSub; n++) {
    e0 += x[n] * x[n];
    e1 += x[n] * x[n - 1];
  }
  *r0 = e0;
  *r1 = e1;
}

}  // namespace

void ZerosPlain(const double num[10], const double *x, double v[60]) {
  for (int n = 0; n < kSub; n++) {
    const double *xk = x + n - 1;
    double fo = 0.0, fe = 0.0;
#pragma GCC unroll 5
    for (int k = 9; k >= 1; k -= 2) fo -= num[k] * xk[-k];
#pragma GCC unroll 4
    for (int k = 8; k >= 2; k -= 2) fe -= num[k] * xk[-k];
    v[n] = (fo + fe) - num[0] * xk[0];
  }
}

void ResetFormantPostfilter(FormantPostfilterState *st) {
  std::memset(st, 0, sizeof *st);
  st->agcGain = 1.0f;
}

void SynthesizePostfiltered(FormantPostfilterState *st, const float qlpc[10], const float pexc[60],
                            float out[60]) {
  // The coefficients as doubles (float values), the pole-zero filter's
  // rounded to float first.
  double q[10], num[10], den[10];
  float gz = kZeroGamma, gp = kPoleGamma;
  for (int i = 0; i < 10; i++) {
    q[i] = qlpc[i];
    num[i] = (float)((double)qlpc[i] * gz);
    den[i] = (float)((double)qlpc[i] * gp);
    gz = (float)((double)gz * kZeroGamma);
    gp = (float)((double)gp * kPoleGamma);
  }

  // x: the path's synthesis (the pole-zero filter's input), y: the
  // pole-zero filter's output; [-10..-1] the memories.
  double xbuf[70], ybuf[70];
  for (int i = 0; i < 10; i++) {
    xbuf[i] = st->synMem[i];
    ybuf[i] = st->iirMem[i];
  }
  double *x = xbuf + 10, *y = ybuf + 10;
  double r0, r1;
  FilterPass(q, num, den, pexc, x, y, &r0, &r1);
  for (int i = 0; i < 10; i++) {
    st->synMem[i] = (float)x[kSub - 10 + i];
    st->iirMem[i] = (float)y[kSub - 10 + i];
  }

  // Tilt of the input: its first normalised autocorrelation, smoothed.
  const float k1 = r0 > 0.0 ? (float)(r1 / r0) : 0.0f;
  st->tilt = (float)((double)st->tilt * (1.0 - kTiltSmooth) + (double)k1 * kTiltSmooth);
  const float mu = (float)((double)st->tilt * kTiltWeight);

  float z[kSub];
  z[0] = (float)(y[0] - (double)mu * st->tiltMem);
  for (int n = 1; n < kSub; n++) z[n] = (float)(y[n] - (double)mu * y[n - 1]);
  st->tiltMem = (float)y[kSub - 1];

  // Gain control: the output's energy follows the input's (r0), the gain
  // moving from the last one towards the target by kAgcStep a sample.
  double ez = 0.0;
  for (int n = 0; n < kSub; n++) ez += (double)z[n] * z[n];
  const float target = ez > 0.0 ? (float)std::sqrt(r0 / ez) : 0.0f;
  const float g0 = st->agcGain;
  float g = g0;
  for (int n = 0; n < kSub; n++) {
    g = (float)((double)target + ((double)g0 - target) * kAgcDecay[(size_t)n]);
    out[n] = (float)((double)z[n] * g);
  }
  st->agcGain = g;
}

}  // namespace mervox
