// SPDX-License-Identifier: BSD-3-Clause
#include "x86/scan_best_avx2.h"

#include "dsp/scan_best.h"

namespace mervox {

const ScanBestKernels kScanBestAvx2 = {ScanBestAvx2};

}  // namespace mervox
