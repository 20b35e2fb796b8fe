// SPDX-License-Identifier: BSD-3-Clause
#include "arm/neon.h"
#include "weighting/hns_kernels.h"

namespace mervox {

namespace {

// Lags (first + 2b, first + 2b + 1) per vector, the last pair (first + 5,
// first + 6) overlapping the one before; the two energies in one more (as
// the SSE2 form).
void HnsSumsNeon(HnsSums *r, const float *x, int first) {
  HnsOperands o;
  LoadHns(&o, x, first);
  const double *xd = o.xd + 152;
  float64x2_t c0 = vdupq_n_f64(0.0), c1 = c0, c2 = c0, c3 = c0, e = c0;
  for (int n = 0; n < 60; n++) {
    const double xn = xd[n];
    // xd + n - t - 1 holds (x[n - t - 1], x[n - t]): lags t + 1, t.
    c0 = vfmaq_n_f64(c0, vld1q_f64(xd + n - first - 1), xn);
    c1 = vfmaq_n_f64(c1, vld1q_f64(xd + n - first - 3), xn);
    c2 = vfmaq_n_f64(c2, vld1q_f64(xd + n - first - 5), xn);
    c3 = vfmaq_n_f64(c3, vld1q_f64(xd + n - first - 6), xn);
    const double vv[2] = {xd[n - first], xn};
    const float64x2_t v = vld1q_f64(vv);
    e = vfmaq_f64(e, v, v);
  }
  double t[10];
  vst1q_f64(t, c0);
  vst1q_f64(t + 2, c1);
  vst1q_f64(t + 4, c2);
  vst1q_f64(t + 6, c3);
  vst1q_f64(t + 8, e);
  r->corr[0] = t[1];
  r->corr[1] = t[0];
  r->corr[2] = t[3];
  r->corr[3] = t[2];
  r->corr[4] = t[5];
  r->corr[5] = t[4];
  r->corr[6] = t[6];
  r->delayedEnergy = t[8];
  r->energy = t[9];
}

void HnsShapeNeon(float target[60], const float *x, float gain, int lag) {
  for (int n = 0; n < 60; n += 2)
    StoreFloats2(target + n, vfmsq_n_f64(LoadFloats2(x + n), LoadFloats2(x + n - lag), (double)gain));
}

}  // namespace

const HnsKernels kHnsNeon = {HnsSumsNeon, HnsShapeNeon};

}  // namespace mervox
