#include "lpc/quant_lsp.h"

#include "api/scan_best.h"
#include "api/simd_path.h"
#include "tables/lsp_codebooks.h"
#include "tables/lsp_tables.h"

#if MERVOX_HAVE_AVX2
#include <immintrin.h>
#endif

namespace mervox {

namespace {

const double kPredict = 0.375;  // share of last frame's deviation from the mean

// Weighted search of a three-value band: maximizes x.cw - c.cw with
// cw = c * w, which minimizes sum w (x/2 - c)^2. The zero vector (entry 0)
// is the starting best; ties keep the earlier entry.
int32_t SearchWeightedPortable(const float (*book)[4], const float x[3], const float w[3]) {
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
int32_t SearchBand2Portable(const float x[4]) {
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

#if MERVOX_HAVE_AVX2
// Entries 1..255 in order against the start value 0 (entry 0).
int32_t FirstBest(const double crit[256]) {
  float best = 0.0f;
  return ScanBest(crit + 1, 255, &best) + 1;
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
    const __m256d cw0 = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(c0, w0)));
    const __m256d cw1 = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(c1, w1)));
    const __m256d cw2 = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(c2, w2)));
    __m256d c = _mm256_mul_pd(x0, cw0);
    c = _mm256_fmadd_pd(x1, cw1, c);
    c = _mm256_fmadd_pd(x2, cw2, c);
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
#endif  // MERVOX_HAVE_AVX2

int32_t SearchWeighted(const float (*book)[4], const float x[3], const float w[3]) {
  MERVOX_DISPATCH(SearchWeighted, book, x, w);
}
int32_t SearchBand2(const float x[4]) { MERVOX_DISPATCH(SearchBand2, x); }

}  // namespace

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

  index[0] = SearchWeighted(lspBand0, lsp, w);
  index[1] = SearchWeighted(lspBand1, lsp + 3, w + 3);
  index[2] = SearchBand2(lsp + 6);
}

}  // namespace mervox
