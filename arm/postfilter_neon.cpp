// SPDX-License-Identifier: BSD-3-Clause
#include <cstring>

#include "arm/neon.h"
#include "decoder/postfilter_kernels.h"

namespace mervox {

namespace {

// Two lags to a vector, four vectors each for the correlations and the
// energies: eight chains side by side, read from a zero-padded local copy
// of p. The fused products are of two floats (arm/neon.h).
void LagSumsNeon(const float *e, const float *p, int count, double c[kPostfilterLags],
                 double en[kPostfilterLags]) {
  alignas(16) float q[60 + kPostfilterLags] = {};
  std::memcpy(q, p, sizeof(float) * static_cast<size_t>(count + 59));
  float64x2_t cv[4], ev[4];
  for (int i = 0; i < 4; i++) cv[i] = ev[i] = vdupq_n_f64(0.0);
  for (int n = 0; n < 60; n++) {
    const float64x2_t x = vdupq_n_f64((double)e[n]);
    for (int i = 0; i < 4; i++) {
      const float64x2_t pv = LoadFloats2(q + n + 2 * i);
      cv[i] = vfmaq_f64(cv[i], x, pv);
      ev[i] = vfmaq_f64(ev[i], pv, pv);
    }
  }
  double vc[8], ve[8];
  for (int i = 0; i < 4; i++) {
    vst1q_f64(vc + 2 * i, cv[i]);
    vst1q_f64(ve + 2 * i, ev[i]);
  }
  for (int j = 0; j < count; j++) {
    c[j] = vc[j];
    en[j] = ve[j];
  }
}

}  // namespace

const PostfilterKernels kPostfilterNeon = {LagSumsNeon};

}  // namespace mervox
