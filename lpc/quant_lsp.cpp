// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/quant_lsp.h"

#include "lpc/quant_lsp_kernels.h"
#include "tables/lsp_codebooks.h"
#include "tables/lsp_tables.h"

namespace mervox {

namespace {

const double kPredict = 0.375;  // share of last frame's deviation from the mean

}  // namespace

// Weighted search of a three-value band: maximizes x.cw - c.cw with
// cw = c * w, which minimizes sum w (x/2 - c)^2. The zero vector (entry 0)
// is the starting best; ties keep the earlier entry.
int32_t SearchWeightedPlain(const float (*book)[4], const float x[3], const float w[3]) {
  float best = 0.0f;
  int32_t index = 0;
  for (int e = 1; e < 256; e++) {
    const float *c = book[e];
    float cw[3];
    for (int j = 0; j < 3; j++) cw[j] = (float)((double)c[j] * w[j]);
    double crit = (double)x[0] * cw[0];
    crit += (double)x[1] * cw[1];
    crit += (double)x[2] * cw[2];
    crit -= (double)c[0] * cw[0];
    crit -= (double)c[1] * cw[1];
    crit -= (double)c[2] * cw[2];
    if (crit > best) {
      best = (float)crit;
      index = e;
    }
  }
  return index;
}

// Band 2: plain squared error, x.c - |c|^2 with the stored energy.
int32_t SearchBand2Plain(const float x[4]) {
  float best = 0.0f;
  int32_t index = 0;
  for (int e = 1; e < 256; e++) {
    const float *c = lspBand2[e];
    double crit = (double)c[1] * x[1];
    crit += (double)x[0] * c[0];
    crit += (double)c[2] * x[2];
    crit += (double)c[3] * x[3];
    crit -= c[4];
    if (crit > best) {
      best = (float)crit;
      index = e;
    }
  }
  return index;
}

const QuantLspKernels kQuantLspPlain = {SearchWeightedPlain, SearchBand2Plain};

void QuantLsp(int32_t index[3], float lsp[10], const float prevLsp[10]) {
  // Closely spaced LSPs (formant peaks) get the larger weights.
  float w[6];
  w[0] = (float)(1.0 / ((double)lsp[1] - lsp[0]));
  for (int j = 1; j < 6; j++) {
    const double lo = (double)lsp[j] - lsp[j - 1];
    const double hi = (double)lsp[j + 1] - lsp[j];
    w[j] = (float)(1.0 / (lo < hi ? lo : hi));
  }

  // Residual of the prediction from the last decoded vector, doubled.
  for (int j = 0; j < 10; j++) {
    const double dc = LspMeanVector[j];
    const float t = (float)((((double)prevLsp[j] - dc) * -kPredict - dc) + lsp[j]);
    lsp[j] = (float)(2.0 * t);
  }

  const QuantLspKernels &k = Active(kQuantLspKernels);
  index[0] = k.searchWeighted(lspBand0, lsp, w);
  index[1] = k.searchWeighted(lspBand1, lsp + 3, w + 3);
  index[2] = k.searchBand2(lsp + 6);
}

}  // namespace mervox
