// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/analyze_lpc.h"

#include <cmath>

#include "lpc/analyze_lpc_kernels.h"
#include "lpc/solve_durbin.h"
#include "lpc/solve_durbin_kernels.h"
#include "tables/lpc_tables.h"

namespace mervox {

namespace {

const int kWinLen = kLpcWindowLen;
const int kSlot = 11;  // r[0..10] per cngAutocorr slot

// Windowed, lag-windowed autocorrelation r[0..10] of one 180-sample segment.
void WindowAutocorrPlain(float r[11], const float *s) {
  float y[kWinLen];
  for (int n = 0; n < kWinLen; n++) y[n] = (float)((double)hammingWindow[n] * s[n]);

  double energy = 0.0;
  for (int n = 0; n < kWinLen; n++) energy += (double)y[n] * y[n];

  // Silent window: a flat spectrum, so the predictor comes out all zero.
  if (energy * (double)lagWindow[0] < 0.0625) {
    r[0] = 1.0f;
    for (int i = 1; i <= 10; i++) r[i] = 0.0f;
    return;
  }
  r[0] = (float)(energy * (double)lagWindow[0]);

  for (int i = 1; i <= 10; i++) {
    // Three blocks of products; the running total is kept in single
    // precision between blocks.
    float total = 0.0f;
    const int ends[3] = {60, 120, kWinLen - i};
    int n = 0;
    for (int blk = 0; blk < 3; blk++) {
      double acc = total;
      for (; n < ends[blk]; n++) acc += (double)y[n] * y[n + i];
      total = (float)acc;
    }
    r[i] = (float)((double)total * lagWindow[i]);
  }
}

}  // namespace

// The four windows of a frame; window k starts at s + 60k.
void WindowAutocorr4Plain(float r[4][11], const float *s) {
  for (int k = 0; k < 4; k++) WindowAutocorrPlain(r[k], s + 60 * k);
}

const AnalyzeLpcKernels kAnalyzeLpcPlain = {WindowAutocorr4Plain};

void AnalyzeLpc(float lpc[4][10], LpcAnalysisState *an, const float speechHist[360]) {
  float *cngAutocorr = an->cngAutocorr;
  int16_t *sineDet = &an->sineDet;
  // Age the history by one slot, newest first; slot 0 collects this frame.
  for (int i = 4 * kSlot - 1; i >= kSlot; i--) cngAutocorr[i] = cngAutocorr[i - kSlot];
  for (int i = 0; i < kSlot; i++) cngAutocorr[i] = 0.0f;

  float refl2[4];
  float r[4][11];
  Active(kAnalyzeLpcKernels).windowAutocorr4(r, speechHist);
  for (int k = 0; k < 4; k++)
    for (int i = 0; i < kSlot; i++) cngAutocorr[i] = (float)((double)cngAutocorr[i] + r[k][i]);
  Active(kSolveDurbinKernels).solveDurbin4(lpc, r, refl2);

  // A steady tone drives the second reflection coefficient towards -1 (its
  // sign follows the predictor convention of SolveDurbin), so the flag tests
  // the magnitude.
  const float kToneRefl = 0.949999988f;
  uint16_t reg = (uint16_t)*sineDet;
  for (int k = 0; k < 4; k++) {
    reg = (uint16_t)(reg << 1);
    if (std::fabs(refl2[k]) > kToneRefl) reg |= 1u;
  }
  reg &= 0x7FFFu;
  int ones = 0;
  for (int b = 0; b < 15; b++) ones += (reg >> b) & 1u;
  if (ones > 13) reg |= 0x8000u;
  *sineDet = (int16_t)reg;
}

}  // namespace mervox
