// SPDX-License-Identifier: BSD-3-Clause
#include "tables/lsp_tables.h"

namespace mervox {

// Constants for LSP vectors; the mean rises strictly from element to element.
const float LspMeanVector[10] = {
    24.4609f,  36.8828f,  60.0781f,  84.4219f,  108.375f,
    128.867f, 154.312f, 173.906f, 199.094f, 216.547f,
};

// Weight 1.0 leaves subframe 3 with the current LSPs alone.
const float lspInterpWeights[4] = {0.25f, 0.5f, 0.75f, 1.0f};

}  // namespace mervox
