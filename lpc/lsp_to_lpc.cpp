#include "lpc/lsp_to_lpc.h"

#include <cmath>

#include "tables/lsp_tables.h"

namespace mervox {

namespace {

// -cos(pi u / 256) by linear interpolation in cosTable. The segment index is
// clamped to 0..510 so that no LSP value (below 0, at or past 511, NaN) can
// reach outside the table; out-of-range values extrapolate the end segment.
float NegCos(float u) {
  const double fu = std::floor((double)u);
  int b;
  if (!(fu >= 0.0)) {
    b = 0;  // negative or NaN
  } else if (fu > 510.0) {
    b = 510;
  } else {
    b = (int)fu;
  }
  const double lo = cosTable[b];
  return (float)(-(lo + ((double)cosTable[b + 1] - lo) * ((double)u - b)));
}

}  // namespace

void LspToLpc(float v[10]) {
  float x[10];
  for (int j = 0; j < 10; j++) x[j] = NegCos(v[j]);

  // Half-coefficients of the symmetric products of (1 + 2 x z^-1 + z^-2):
  // P over the even-numbered LSPs, Q over the odd-numbered ones.
  float p[6], q[6];
  p[0] = 0.5f;
  p[1] = (float)((double)x[0] + x[2]);
  p[2] = (float)(2.0 * x[0] * x[2] + 1.0);
  q[0] = 0.5f;
  q[1] = (float)((double)x[1] + x[3]);
  q[2] = (float)(2.0 * x[1] * x[3] + 1.0);

  for (int m = 2; m <= 4; m++) {
    const double y = x[2 * m];
    const double z = x[2 * m + 1];
    p[m + 1] = (float)(2.0 * (p[m] * y + p[m - 1]));
    q[m + 1] = (float)(2.0 * (q[m] * z + q[m - 1]));
    for (int j = m; j >= 2; j--) {
      p[j] = (float)(2.0 * y * p[j - 1] + p[j - 2] + p[j]);
      q[j] = (float)(2.0 * z * q[j - 1] + q[j - 2] + q[j]);
    }
    p[1] = (float)(y + p[1]);
    q[1] = (float)(z + q[1]);
  }

  // A(z) = P(z)(1 + z^-1) + Q(z)(1 - z^-1), written as predictor coefficients.
  for (int i = 0; i < 5; i++) {
    v[i] = (float)((((double)q[i] - q[i + 1]) - p[i + 1]) - p[i]);
    v[9 - i] = (float)((((double)q[i + 1] - q[i]) - p[i + 1]) - p[i]);
  }
}

}  // namespace mervox
