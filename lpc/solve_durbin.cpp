// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/solve_durbin.h"

#include <cmath>

#include "lpc/solve_durbin_kernels.h"

namespace mervox {

// Raises the predictor order by one per pass: the correlation the current predictor leaves
// unexplained gives the next reflection coefficient, which updates the lower coefficients and
// shrinks the error. The four-window forms apply this to each window, directly or through the
// active kernel.
float SolveDurbin(float a[10], const float r[11], float *refl2) {
  float refl[10];
  for (int j = 0; j < 10; j++) a[j] = refl[j] = 0.0f;
  float err = r[0];

  for (int i = 0; i < 10; i++) {
    double sum = r[i + 1];
    for (int j = 0; j < i; j++) sum -= (double)a[j] * r[i - j];
    const float acc = (float)sum;
    // Not positive definite any more (this also covers err == 0): keep the
    // lower-order predictor instead of producing an unstable one.
    if (std::fabs(acc) >= err) break;

    // With r = 1, 0.5, 0.25, k is 0.5, then 0, and err stays at 0.75 after the first pass.
    const float k = (float)((double)acc / err);
    refl[i] = k;
    err = (float)((double)err - (double)k * acc);

    float old[10];
    for (int j = 0; j < i; j++) old[j] = a[j];
    for (int j = 0; j < i; j++) a[j] = (float)((double)old[j] - (double)k * old[i - 1 - j]);
    a[i] = k;
  }

  *refl2 = refl[1];
  return err;
}

void SolveDurbin4Plain(float a[4][10], const float r[4][11], float refl2[4]) {
  for (int k = 0; k < 4; k++) SolveDurbin(a[k], r[k], &refl2[k]);
}

const SolveDurbinKernels kSolveDurbinPlain = {SolveDurbin4Plain};

void SolveDurbin4(float a[4][10], const float r[4][11], float refl2[4]) {
  Active(kSolveDurbinKernels).solveDurbin4(a, r, refl2);
}

}  // namespace mervox
