// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "dsp/scan_best.h"
#include "lpc/quant_lsp_kernels.h"
#include "tables/lsp_codebooks.h"

namespace mervox {

namespace {

// Entries 1..255 in order against the start value 0 (entry 0).
int32_t FirstBest(const double crit[256]) {
  float best = 0.0f;
  // Entry 0's own score is not read; the + 1 undoes the offset of the pointer passed in.
  return ScanBestPlain(crit + 1, 255, &best) + 1;
}

// Two entries side by side (entry 0 is scored too and ignored), each
// criterion summed in the original order; then the comparisons in entry
// order.
int32_t SearchWeightedSse2(const float (*book)[4], const float x[3], const float w[3]) {
  alignas(16) double crit[256];
  const __m128d x0 = _mm_set1_pd((double)x[0]), x1 = _mm_set1_pd((double)x[1]), x2 = _mm_set1_pd((double)x[2]);
  const __m128d w0 = _mm_set1_pd((double)w[0]), w1 = _mm_set1_pd((double)w[1]), w2 = _mm_set1_pd((double)w[2]);
  for (int e = 0; e < 256; e += 2) {
    const __m128 a = _mm_loadu_ps(book[e]), b = _mm_loadu_ps(book[e + 1]);
    const __m128 lo = _mm_unpacklo_ps(a, b), hi = _mm_unpackhi_ps(a, b);  // (a0 b0 a1 b1), (a2 b2 . .)
    // _mm_cvtps_pd widens only the two low floats, so the pair a1 b1 is moved down first. The
    // fourth float of each row is loaded but not used.
    const __m128d c0 = _mm_cvtps_pd(lo), c1 = _mm_cvtps_pd(_mm_movehl_ps(lo, lo)), c2 = _mm_cvtps_pd(hi);
    const __m128d cw0 = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(c0, w0)));
    const __m128d cw1 = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(c1, w1)));
    const __m128d cw2 = _mm_cvtps_pd(_mm_cvtpd_ps(_mm_mul_pd(c2, w2)));
    __m128d c = _mm_mul_pd(x0, cw0);
    // x1 and cw1 hold float values, so their product is exact and only the add rounds. Reordering
    // the terms could change the last bits of a score and with them the chosen entry.
    c = _mm_add_pd(c, _mm_mul_pd(x1, cw1));
    c = _mm_add_pd(c, _mm_mul_pd(x2, cw2));
    c = _mm_sub_pd(c, _mm_mul_pd(c0, cw0));
    c = _mm_sub_pd(c, _mm_mul_pd(c1, cw1));
    c = _mm_sub_pd(c, _mm_mul_pd(c2, cw2));
    _mm_store_pd(crit + e, c);
  }
  return FirstBest(crit);
}

// An entry scores its dot product with x less the row's fifth float. For x = (1, 2, 0, 0) and a
// row (1, 1, 0, 0, 1) that is 2 + 1 - 1 = 2.
int32_t SearchBand2Sse2(const float x[4]) {
  alignas(16) double crit[256];
  const __m128d x0 = _mm_set1_pd((double)x[0]), x1 = _mm_set1_pd((double)x[1]);
  const __m128d x2 = _mm_set1_pd((double)x[2]), x3 = _mm_set1_pd((double)x[3]);
  for (int e = 0; e < 256; e += 2) {
    const float(*b)[5] = lspBand2 + e;
    const __m128d c0 = _mm_set_pd(b[1][0], b[0][0]), c1 = _mm_set_pd(b[1][1], b[0][1]);
    const __m128d c2 = _mm_set_pd(b[1][2], b[0][2]), c3 = _mm_set_pd(b[1][3], b[0][3]);
    __m128d c = _mm_mul_pd(c1, x1);
    // Elements 1 and 0 can swap places, as one add joins two exact products; elements 2 and 3 have
    // to follow in this order to round alike.
    c = _mm_add_pd(c, _mm_mul_pd(x0, c0));
    c = _mm_add_pd(c, _mm_mul_pd(c2, x2));
    c = _mm_add_pd(c, _mm_mul_pd(c3, x3));
    c = _mm_sub_pd(c, _mm_set_pd(b[1][4], b[0][4]));
    _mm_store_pd(crit + e, c);
  }
  return FirstBest(crit);
}

}  // namespace

const QuantLspKernels kQuantLspSse2 = {SearchWeightedSse2, SearchBand2Sse2};

}  // namespace mervox
