#include "lpc/analyze_lpc.h"

#include <cmath>

#include "api/simd_path.h"
#include "tables/lpc_tables.h"

#if MERVOX_HAVE_AVX2
#include <immintrin.h>
#endif

namespace mervox {

namespace {

const int kWinLen = 180;
const int kSlot = 11;  // r[0..10] per cngAutocorr slot

// Windowed, lag-windowed autocorrelation r[0..10] of one 180-sample segment.
void WindowAutocorrPortable(float r[11], const float *s) {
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


#if MERVOX_HAVE_AVX2
// The same sums with lags 1..4, 5..8 and 9..12 side by side (11 and 12 are
// not used); lane i runs over n in the original order and blocks, and in the
// last block stops at its own end 180 - i.
MERVOX_TARGET_AVX2 void WindowAutocorrAvx2(float r[11], const float *s) {
  alignas(32) double y[kWinLen + 12];
  for (int n = 0; n < kWinLen; n += 4) {
    const __m256d p = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(hammingWindow + n)),
                                    _mm256_cvtps_pd(_mm_loadu_ps(s + n)));
    _mm256_store_pd(y + n, _mm256_cvtps_pd(_mm256_cvtpd_ps(p)));
  }
  for (int n = kWinLen; n < kWinLen + 12; n++) y[n] = 0.0;

  double energy = 0.0;
  for (int n = 0; n < kWinLen; n++) energy += y[n] * y[n];
  if (energy * (double)lagWindow[0] < 0.0625) {
    r[0] = 1.0f;
    for (int i = 1; i <= 10; i++) r[i] = 0.0f;
    return;
  }
  r[0] = (float)(energy * (double)lagWindow[0]);

  __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0;
  const int ends[3] = {60, 120, kWinLen - 10};
  int n = 0;
  for (int blk = 0; blk < 3; blk++) {
    for (; n < ends[blk]; n++) {
      const __m256d b = _mm256_broadcast_sd(y + n);
      a0 = _mm256_fmadd_pd(b, _mm256_loadu_pd(y + n + 1), a0);
      a1 = _mm256_fmadd_pd(b, _mm256_loadu_pd(y + n + 5), a1);
      a2 = _mm256_fmadd_pd(b, _mm256_loadu_pd(y + n + 9), a2);
    }
    if (blk < 2) {  // the running total is kept in single precision between blocks
      a0 = _mm256_cvtps_pd(_mm256_cvtpd_ps(a0));
      a1 = _mm256_cvtps_pd(_mm256_cvtpd_ps(a1));
      a2 = _mm256_cvtps_pd(_mm256_cvtpd_ps(a2));
    }
  }
  // n = 170..178: lag i still takes the term while n < 180 - i.
  const __m256d i0 = _mm256_set_pd(4, 3, 2, 1), i1 = _mm256_set_pd(8, 7, 6, 5), i2 = _mm256_set_pd(12, 11, 10, 9);
  for (; n < kWinLen - 1; n++) {
    const __m256d b = _mm256_broadcast_sd(y + n);
    const __m256d lim = _mm256_set1_pd((double)(kWinLen - n));
    a0 = _mm256_blendv_pd(a0, _mm256_fmadd_pd(b, _mm256_loadu_pd(y + n + 1), a0), _mm256_cmp_pd(i0, lim, _CMP_LT_OQ));
    a1 = _mm256_blendv_pd(a1, _mm256_fmadd_pd(b, _mm256_loadu_pd(y + n + 5), a1), _mm256_cmp_pd(i1, lim, _CMP_LT_OQ));
    a2 = _mm256_blendv_pd(a2, _mm256_fmadd_pd(b, _mm256_loadu_pd(y + n + 9), a2), _mm256_cmp_pd(i2, lim, _CMP_LT_OQ));
  }
  alignas(32) double t[12];
  _mm256_store_pd(t, a0);
  _mm256_store_pd(t + 4, a1);
  _mm256_store_pd(t + 8, a2);
  for (int i = 1; i <= 10; i++) r[i] = (float)((double)(float)t[i - 1] * lagWindow[i]);
}
#endif  // MERVOX_HAVE_AVX2

void WindowAutocorr(float r[11], const float *s) { MERVOX_DISPATCH(WindowAutocorr, r, s); }

}  // namespace

void AnalyzeLpc(float lpc[4][10], float cngAutocorr[44], const float speechHist[360],
                int16_t *sineDet) {
  // Age the history by one slot, newest first; slot 0 collects this frame.
  for (int i = 4 * kSlot - 1; i >= kSlot; i--) cngAutocorr[i] = cngAutocorr[i - kSlot];
  for (int i = 0; i < kSlot; i++) cngAutocorr[i] = 0.0f;

  float refl2[4];
  for (int k = 0; k < 4; k++) {
    float r[11];
    WindowAutocorr(r, speechHist + 60 * k);
    for (int i = 0; i < kSlot; i++) cngAutocorr[i] = (float)((double)cngAutocorr[i] + r[i]);
    SolveDurbin(lpc[k], r, &refl2[k]);
  }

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
