// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/lpc_to_lsp.h"

#include <cmath>

#include "lpc/lpc_to_lsp_kernels.h"
#include "tables/lpc_tables.h"
#include "tables/lsp_tables.h"

namespace mervox {

namespace {

// F(g) = F[5] + F[4] c1 + F[3] c2 + F[2] c3 + F[1] c4 + F[0] c5 on the grid
// row of g = 2(m + 1).
float GridValue(const float f[6], int m) {
  const float *c = lspGridCos[m];
  double acc = (double)f[4] * c[0];
  acc += f[5];
  acc += (double)f[3] * c[1];
  acc += (double)f[2] * c[2];
  acc += (double)f[1] * c[3];
  acc += (double)f[0] * c[4];
  return (float)acc;
}

}  // namespace

void GridValuesPlain(float v[2][128], const float f[2][6]) {
  for (int p = 0; p < 2; p++)
    for (int m = 0; m < 128; m++) v[p][m] = GridValue(f[p], m);
}

const LpcToLspKernels kLpcToLspPlain = {GridValuesPlain};

void LpcToLsp(float lsp[10], const float fallback[10], const float lpc[10]) {
  // Bandwidth expansion keeps the roots off the unit circle.
  float ae[10];
  for (int j = 0; j < 10; j++) ae[j] = (float)((double)lpc[j] * bwExpand[j]);

  // Sum and difference polynomials with their trivial roots at z = -1 and
  // z = 1 divided out; symmetric, so six coefficients each.
  float f[2][6];
  f[0][0] = f[1][0] = 1.0f;
  for (int k = 0; k < 5; k++) {
    f[0][k + 1] = (float)(-(((double)f[0][k] + ae[9 - k]) + ae[k]));
    f[1][k + 1] = (float)(((double)f[1][k] - ae[k]) + ae[9 - k]);
  }
  f[0][5] = (float)((double)f[0][5] * 0.5);
  f[1][5] = (float)((double)f[1][5] * 0.5);

  // The roots of the two polynomials interlace: search them alternately,
  // starting with the sum polynomial. NaN values never change sign, so a
  // broken filter simply ends in the fallback.
  float roots[10];
  int found = 0;
  int poly = 0;
  double sum0 = 0.0;  // at g = 0 every cosine is 1
  for (int k = 0; k < 6; k++) sum0 += f[0][k];
  float prev = (float)sum0;
  float values[2][128];
  Active(kLpcToLspKernels).gridValues(values, f);
  auto value = [&](int p, int m) { return values[p][m]; };
  for (int m = 0; m < 127 && found < 10; m++) {
    const int g = 2 * (m + 1);
    float cur = value(poly, m);
    if ((double)prev * cur < 0.0) {
      roots[found++] = (float)((double)(g - 2) +
                               2.0 * std::fabs((double)prev) / std::fabs((double)prev - cur));
      if (found == 10) break;
      poly ^= 1;
      cur = value(poly, m);
    }
    prev = cur;
  }

  const float *src = found == 10 ? roots : fallback;
  for (int j = 0; j < 10; j++) lsp[j] = src[j];
}

}  // namespace mervox
