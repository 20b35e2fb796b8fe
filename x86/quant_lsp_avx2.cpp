// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/quant_lsp_kernels.h"
#include "tables/lsp_codebooks.h"
#include "x86/avx2.h"
#include "x86/scan_best_avx2.h"

namespace mervox {

namespace {

// Entries 1..255 in order against the start value 0 (entry 0).
MERVOX_TARGET_AVX2 int32_t FirstBest(const double crit[256]) {
  float best = 0.0f;
  // A scan result of -1 (no score above 0) becomes entry 0, and a hit at scan index 4 is crit[5],
  // so entry 5. The scan keeps its best score rounded to float, so a later entry with an equal
  // score still wins if that rounding went down.
  return ScanBestAvx2(crit + 1, 255, &best) + 1;
}

// Four entries side by side (entry 0 is scored too and ignored), each
// criterion summed in the original order; then the comparisons in entry
// order.
MERVOX_TARGET_AVX2 int32_t SearchWeightedAvx2(const float (*book)[4], const float x[3], const float w[3]) {
  alignas(32) double crit[256];
  const __m256d x0 = _mm256_set1_pd((double)x[0]), x1 = _mm256_set1_pd((double)x[1]);
  const __m256d x2 = _mm256_set1_pd((double)x[2]);
  const __m256d w0 = _mm256_set1_pd((double)w[0]), w1 = _mm256_set1_pd((double)w[1]);
  const __m256d w2 = _mm256_set1_pd((double)w[2]);
  for (int e = 0; e < 256; e += 4) {
    __m128 r0 = _mm_loadu_ps(book[e]), r1 = _mm_loadu_ps(book[e + 1]);
    __m128 r2 = _mm_loadu_ps(book[e + 2]), r3 = _mm_loadu_ps(book[e + 3]);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // r_j = element j of the four entries
    const __m256d c0 = _mm256_cvtps_pd(r0), c1 = _mm256_cvtps_pd(r1), c2 = _mm256_cvtps_pd(r2);
    // Rounding each weighted element to float makes the products below exact in double, being of
    // two floats, so a fused multiply-add rounds as a separate multiply and add would.
    const __m256d cw0 = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(c0, w0)));
    const __m256d cw1 = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(c1, w1)));
    const __m256d cw2 = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(c2, w2)));
    __m256d c = _mm256_mul_pd(x0, cw0);
    c = _mm256_fmadd_pd(x1, cw1, c);
    c = _mm256_fmadd_pd(x2, cw2, c);
    // The whole score is the sum of cw_j * (x_j - c_j). With weight 1 and x_j = 2, an element of 1
    // adds 2 - 1 = 1 and an element of 2 adds 4 - 4 = 0.
    c = _mm256_fnmadd_pd(c0, cw0, c);
    c = _mm256_fnmadd_pd(c1, cw1, c);
    c = _mm256_fnmadd_pd(c2, cw2, c);
    _mm256_store_pd(crit + e, c);
  }
  return FirstBest(crit);
}

MERVOX_TARGET_AVX2 int32_t SearchBand2Avx2(const float x[4]) {
  alignas(32) double crit[256];
  const __m256d x0 = _mm256_set1_pd((double)x[0]), x1 = _mm256_set1_pd((double)x[1]);
  const __m256d x2 = _mm256_set1_pd((double)x[2]), x3 = _mm256_set1_pd((double)x[3]);
  for (int e = 0; e < 256; e += 4) {
    const float(*b)[5] = lspBand2 + e;
    __m128 r0 = _mm_loadu_ps(b[0]), r1 = _mm_loadu_ps(b[1]), r2 = _mm_loadu_ps(b[2]), r3 = _mm_loadu_ps(b[3]);
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    // _mm_set_ps takes the highest lane first, so row 0 lands in lane 0, in step with the
    // transposed columns.
    const __m256d energy = _mm256_cvtps_pd(_mm_set_ps(b[3][4], b[2][4], b[1][4], b[0][4]));
    __m256d c = _mm256_mul_pd(_mm256_cvtps_pd(r1), x1);
    c = _mm256_fmadd_pd(x0, _mm256_cvtps_pd(r0), c);
    c = _mm256_fmadd_pd(_mm256_cvtps_pd(r2), x2, c);
    c = _mm256_fmadd_pd(_mm256_cvtps_pd(r3), x3, c);
    c = _mm256_sub_pd(c, energy);
    _mm256_store_pd(crit + e, c);
  }
  return FirstBest(crit);
}

}  // namespace

// The entries need a CPU with both AVX2 and FMA.
const QuantLspKernels kQuantLspAvx2 = {SearchWeightedAvx2, SearchBand2Avx2};

}  // namespace mervox
