// SPDX-License-Identifier: BSD-3-Clause
#include "decoder/formant_postfilter.h"

#include <cmath>
#include <cstring>

namespace mervox {

namespace {
constexpr int kSub = 60;
constexpr float kZeroGamma = 0.65f;   // bandwidth of the zeros
constexpr float kPoleGamma = 0.75f;   // and of the poles: wider, so the valleys deepen
constexpr float kTiltWeight = 0.25f;  // share of the input's tilt compensated
constexpr float kTiltSmooth = 0.25f;  // weight of the new subframe's tilt
constexpr float kAgcStep = 0.0625f;   // per-sample step of the gain towards its target
}  // namespace

void ResetFormantPostfilter(FormantPostfilterState *st) {
  std::memset(st, 0, sizeof *st);
  st->agcGain = 1.0f;
}

void FormantPostfilter(FormantPostfilterState *st, const float qlpc[10], const float in[60],
                       float out[60]) {
  float num[10], den[10];
  float gz = kZeroGamma, gp = kPoleGamma;
  for (int i = 0; i < 10; i++) {
    num[i] = (float)((double)qlpc[i] * gz);
    den[i] = (float)((double)qlpc[i] * gp);
    gz = (float)((double)gz * kZeroGamma);
    gp = (float)((double)gp * kPoleGamma);
  }

  // x[-10..-1] the past inputs, y[-10..-1] the past outputs.
  float xbuf[70], ybuf[70];
  std::memcpy(xbuf, st->firMem, sizeof st->firMem);
  std::memcpy(ybuf, st->iirMem, sizeof st->iirMem);
  std::memcpy(xbuf + 10, in, sizeof(float) * kSub);
  float *x = xbuf + 10, *y = ybuf + 10;
  for (int n = 0; n < kSub; n++) {
    double acc = x[n];
    for (int i = 0; i < 10; i++) acc -= (double)num[i] * x[n - 1 - i];
    for (int i = 0; i < 10; i++) acc += (double)den[i] * y[n - 1 - i];
    y[n] = (float)acc;
  }
  std::memcpy(st->firMem, x + kSub - 10, sizeof st->firMem);
  std::memcpy(st->iirMem, y + kSub - 10, sizeof st->iirMem);

  // Tilt of the input: its first normalised autocorrelation, smoothed.
  double r0 = 0.0, r1 = 0.0;
  for (int n = 0; n < kSub; n++) r0 += (double)x[n] * x[n];
  for (int n = 1; n < kSub; n++) r1 += (double)x[n] * x[n - 1];
  const float k1 = r0 > 0.0 ? (float)(r1 / r0) : 0.0f;
  st->tilt = (float)((double)st->tilt * (1.0 - kTiltSmooth) + (double)k1 * kTiltSmooth);
  const float mu = (float)((double)st->tilt * kTiltWeight);

  float z[kSub];
  float prev = st->tiltMem;
  for (int n = 0; n < kSub; n++) {
    z[n] = (float)((double)y[n] - (double)mu * prev);
    prev = y[n];
  }
  st->tiltMem = prev;

  // Gain control: the output's energy follows the input's.
  double ein = 0.0, ez = 0.0;
  for (int n = 0; n < kSub; n++) ein += (double)x[n] * x[n];
  for (int n = 0; n < kSub; n++) ez += (double)z[n] * z[n];
  const float target = ez > 0.0 ? (float)std::sqrt(ein / ez) : 0.0f;
  float g = st->agcGain;
  for (int n = 0; n < kSub; n++) {
    g = (float)((double)g * (1.0 - kAgcStep) + (double)target * kAgcStep);
    out[n] = (float)((double)z[n] * g);
  }
  st->agcGain = g;
}

}  // namespace mervox
