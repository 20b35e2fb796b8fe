#include "lpc/interp_lsp.h"

#include "lpc/lsp_to_lpc.h"

#include "tables/lsp_tables.h"

namespace mervox {

void InterpLspToLpc(float qlpc[4][10], const float lsp[10], const float prevLsp[10]) {
  for (int k = 0; k < 4; k++) {
    const double w = lspInterpWeights[k];
    float u[10];
    // With w = 1 this is the current vector exactly.
    for (int j = 0; j < 10; j++) u[j] = (float)(((double)lsp[j] - prevLsp[j]) * w + prevLsp[j]);
    LspToLpc(u);
    for (int j = 0; j < 10; j++) qlpc[k][j] = u[j];
  }
}

}  // namespace mervox
