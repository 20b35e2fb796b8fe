// SPDX-License-Identifier: BSD-3-Clause
#include "dsp/scan_best.h"

namespace mervox {

const ScanBestKernels kScanBestPlain = {ScanBestPlain};

}  // namespace mervox
