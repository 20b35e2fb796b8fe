// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/dequant_lsp.h"

#include "tables/lsp_codebooks.h"
#include "tables/lsp_tables.h"

namespace mervox {

bool StabilizeLsp(float lsp[10], const float prevLsp[10]) {
  const double kSpacing = 2.0;
  const double kAccept = 1.96875;  // a little slack for the corrections of the same pass
  for (int pass = 0; pass < 4; pass++) {
    if (lsp[0] < 3.0f) lsp[0] = 3.0f;
    if (lsp[9] > 252.0f) lsp[9] = 252.0f;

    // Each step sees the values the previous one left.
    for (int j = 0; j < 9; j++) {
      const double d = ((double)lsp[j] - lsp[j + 1]) + kSpacing;
      if (d > 0.0) {
        lsp[j] = (float)((double)lsp[j] - d * 0.5);
        lsp[j + 1] = (float)((double)lsp[j + 1] + d * 0.5);
      }
    }

    bool ok = true;
    for (int j = 1; j < 10; j++) {
      if (!((double)lsp[j] - lsp[j - 1] >= kAccept)) ok = false;
    }
    if (ok) return true;
  }
  for (int j = 0; j < 10; j++) lsp[j] = prevLsp[j];
  return false;
}

bool DequantLsp(float lsp[10], const float prevLsp[10], const int32_t index[3], int32_t erased) {
  // The encoder never loses a frame; the flag exists for the decoder's sake.
  (void)erased;

  for (int j = 0; j < 10; j++) {
    const double dc = LspMeanVector[j];
    lsp[j] = (float)(((double)prevLsp[j] - dc) * 0.375 + dc);
  }

  // Indices are eight bits wide; the mask keeps any other value inside the books.
  const float *c0 = lspBand0[index[0] & 0xFF];
  const float *c1 = lspBand1[index[1] & 0xFF];
  const float *c2 = lspBand2[index[2] & 0xFF];
  for (int j = 0; j < 3; j++) lsp[j] = (float)((double)lsp[j] + c0[j]);
  for (int j = 0; j < 3; j++) lsp[3 + j] = (float)((double)lsp[3 + j] + c1[j]);
  for (int j = 0; j < 4; j++) lsp[6 + j] = (float)((double)lsp[6 + j] + c2[j]);

  return StabilizeLsp(lsp, prevLsp);
}

}  // namespace mervox
