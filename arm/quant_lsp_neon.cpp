// SPDX-License-Identifier: BSD-3-Clause
#include "arm/neon.h"
#include "dsp/scan_best.h"
#include "lpc/quant_lsp_kernels.h"
#include "tables/lsp_codebooks.h"

namespace mervox {

namespace {

// Entries 1..255 in order against the start value 0 (entry 0).
int32_t FirstBest(const double crit[256]) {
  float best = 0.0f;
  // The scan starts at crit[1], so its index 0 is entry 1 and adding 1 restores the entry number:
  // index 4 means entry 5.
  return ScanBestPlain(crit + 1, 255, &best) + 1;
}

// Two entries side by side (entry 0 is scored too and ignored), each
// criterion summed in the original order; then the comparisons in entry
// order.
int32_t SearchWeightedNeon(const float (*book)[4], const float x[3], const float w[3]) {
  double crit[256];
  const float64x2_t w0 = vdupq_n_f64((double)w[0]), w1 = vdupq_n_f64((double)w[1]), w2 = vdupq_n_f64((double)w[2]);
  for (int e = 0; e < 256; e += 2) {
    const float32x4_t r0 = vld1q_f32(book[e]), r1 = vld1q_f32(book[e + 1]);
    // Zipping turns two rows into columns: lo holds component 0 of both entries, then component 1,
    // and the low half of hi holds component 2.
    const float32x4_t lo = vzip1q_f32(r0, r1), hi = vzip2q_f32(r0, r1);
    const float64x2_t c0 = vcvt_f64_f32(vget_low_f32(lo)), c1 = vcvt_high_f64_f32(lo);
    const float64x2_t c2 = vcvt_f64_f32(vget_low_f32(hi));
    // Rounding c * w to single first keeps the products fused below exact in double; unrounded,
    // they could round differently from a separate multiply and add.
    const float64x2_t cw0 = RoundToFloat(vmulq_f64(c0, w0));
    const float64x2_t cw1 = RoundToFloat(vmulq_f64(c1, w1));
    const float64x2_t cw2 = RoundToFloat(vmulq_f64(c2, w2));
    // Each component contributes w * c * (x - c), apart from rounding: w = 2, c = 0.5, x = 1 gives
    // cw = 1 and 1 - 0.5 = 0.5. The sum's order affects its last bits, and so near ties.
    float64x2_t c = vmulq_n_f64(cw0, (double)x[0]);
    c = vfmaq_n_f64(c, cw1, (double)x[1]);
    c = vfmaq_n_f64(c, cw2, (double)x[2]);
    c = vfmsq_f64(c, c0, cw0);
    c = vfmsq_f64(c, c1, cw1);
    c = vfmsq_f64(c, c2, cw2);
    vst1q_f64(crit + e, c);
  }
  return FirstBest(crit);
}

// Scores an entry as the dot product of x with its first four floats minus its fifth, which needs
// no weights.
int32_t SearchBand2Neon(const float x[4]) {
  double crit[256];
  for (int e = 0; e < 256; e += 2) {
    const float(*b)[5] = lspBand2 + e;
    const float32x4_t r0 = vld1q_f32(b[0]), r1 = vld1q_f32(b[1]);
    const float32x4_t lo = vzip1q_f32(r0, r1), hi = vzip2q_f32(r0, r1);
    const float64x2_t c0 = vcvt_f64_f32(vget_low_f32(lo)), c1 = vcvt_high_f64_f32(lo);
    const float64x2_t c2 = vcvt_f64_f32(vget_low_f32(hi)), c3 = vcvt_high_f64_f32(hi);
    const float en[2] = {b[0][4], b[1][4]};
    // Component 1 comes before component 0 here; swapping them can change the rounded sum.
    float64x2_t c = vmulq_n_f64(c1, (double)x[1]);
    c = vfmaq_n_f64(c, c0, (double)x[0]);
    c = vfmaq_n_f64(c, c2, (double)x[2]);
    c = vfmaq_n_f64(c, c3, (double)x[3]);
    c = vsubq_f64(c, LoadFloats2(en));
    vst1q_f64(crit + e, c);
  }
  return FirstBest(crit);
}

}  // namespace

const QuantLspKernels kQuantLspNeon = {SearchWeightedNeon, SearchBand2Neon};

}  // namespace mervox
