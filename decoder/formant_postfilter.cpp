// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/formant_postfilter.h"

#include <array>
#include <cmath>
#include <cstring>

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
  for (int n = 0; n < kSub; n++) {
    p = p * (1.0 - kAgcStep);
    d[n] = (float)p;
  }
  return d;
}
constexpr std::array<float, kSub> kAgcDecay = AgcDecay();

// The pass over the subframe, on doubles that hold floats (each output
// rounded to float as it is made), so that no operand waits on a
// conversion. Sums run newest term last, so that each recursion waits on
// its previous output for one multiply-add only; the plain synthesis keeps
// the encoder's order (newest first: SynthesizeSubframe's outputs exactly),
// its long chain hidden behind the other two recursions' work.
//   s, x, y  in/out  [-10..-1] the memories, [0..59] the outputs
template <bool kPlain>
void FilterPass(const double q[10], const double num[10], const double den[10], const float *pexc,
                const float *plainExc, double *s, double *x, double *y, double *r0, double *r1) {
  double e0 = 0.0, e1 = 0.0;
  for (int n = 0; n < kSub; n++) {
    if (kPlain) {
      double acc = plainExc[n];
#pragma GCC unroll 10
      for (int i = 1; i <= 10; i++) acc += q[i - 1] * s[n - i];
      s[n] = (float)acc;
    }
    double a = pexc[n];
#pragma GCC unroll 10
    for (int i = 10; i >= 1; i--) a += q[i - 1] * x[n - i];
    x[n] = (float)a;
    double b = 0.0;
#pragma GCC unroll 10
    for (int i = 9; i >= 1; i--) b -= num[i] * x[n - 1 - i];
#pragma GCC unroll 10
    for (int i = 9; i >= 1; i--) b += den[i] * y[n - 1 - i];
    b -= num[0] * x[n - 1];
    b += x[n];
    b += den[0] * y[n - 1];
    y[n] = (float)b;
    e0 += x[n] * x[n];
    if (n > 0) e1 += x[n] * x[n - 1];
  }
  *r0 = e0;
  *r1 = e1;
}

}  // namespace

void ResetFormantPostfilter(FormantPostfilterState *st) {
  std::memset(st, 0, sizeof *st);
  st->agcGain = 1.0f;
}

void SynthesizePostfiltered(FormantPostfilterState *st, const float qlpc[10], const float pexc[60],
                            const float *plainExc, float plainMem[10], float out[60]) {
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

  // s: the plain synthesis, x: the path's synthesis (the pole-zero filter's
  // input), y: the pole-zero filter's output; [-10..-1] the memories.
  double sbuf[70], xbuf[70], ybuf[70];
  for (int i = 0; i < 10; i++) {
    xbuf[i] = st->synMem[i];
    ybuf[i] = st->iirMem[i];
  }
  double *s = sbuf + 10, *x = xbuf + 10, *y = ybuf + 10;
  double r0, r1;
  if (plainExc) {
    for (int i = 0; i < 10; i++) sbuf[i] = plainMem[i];
    FilterPass<true>(q, num, den, pexc, plainExc, s, x, y, &r0, &r1);
    for (int i = 0; i < 10; i++) plainMem[i] = (float)s[kSub - 10 + i];
  } else {
    FilterPass<false>(q, num, den, pexc, nullptr, s, x, y, &r0, &r1);
  }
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
    g = (float)((double)target + ((double)g0 - target) * kAgcDecay[n]);
    out[n] = (float)((double)z[n] * g);
  }
  st->agcGain = g;
}

}  // namespace mervox
