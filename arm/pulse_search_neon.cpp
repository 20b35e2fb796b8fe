// SPDX-License-Identifier: BSD-3-Clause
#include "arm/neon.h"
#include "excitation/pulse_search_kernels.h"

namespace mervox {

namespace {

// Two diagonals d0, d0 + 1 per vector. A block restarts where its shorter
// diagonal's kept steps end; the longer one recomputes a few steps to the
// same values.
void EnergyDiagonalsNeon(FcbScratch *sc, const PulseOperands &o, int keep) {
  for (int d0 = 0; d0 < 30; d0 += 2) {
    const int s0 = KeptSteps(keep, d0 + 1);
    float64x2_t acc = s0 > 0 ? LoadFloats2(&sc->energy[s0 - 1][d0]) : vdupq_n_f64(0.0);
    for (int s = s0; s <= 29 - d0; s++) {
      acc = vfmaq_n_f64(acc, vld1q_f64(o.he + s + d0), o.he[s]);
      acc = vfmaq_n_f64(acc, vld1q_f64(o.ho + s + d0), o.ho[s]);
      const float32x2_t f = vcvt_f32_f64(acc);
      vst1_f32(&sc->energy[s][d0], f);
      acc = vcvt_f64_f32(f);
    }
  }
}

// Starts 2p and 2p + 1 (both grids at position p) per vector, four
// positions side by side: position p takes n = 0..59 - 2p, so the four run
// together up to the last one's end and the others finish alone.
template <int K>
inline void TargetCorrTail(float64x2_t (&acc)[4], const PulseOperands &o, int p0, int n) {
  const double h = o.hd[n];
#pragma GCC unroll 4
  for (int k = 0; k < K; k++) acc[k] = vfmaq_n_f64(acc[k], vld1q_f64(o.td + 2 * (p0 + k) + n), h);
}

void TargetCorrNeon(FcbScratch *sc, const PulseOperands &o, int keep) {
  for (int p0 = 0; p0 < 30; p0 += 4) {
    float64x2_t acc[4];
    for (auto &a : acc) a = vdupq_n_f64(0.0);
    const double *t = o.td + 2 * p0;
    // The blocks past position 29 (p0 = 28: positions 30, 31) compute
    // nothing anyone reads.
    int n = 0;
    for (; n <= 53 - 2 * p0; n++) {
      const double h = o.hd[n];
#pragma GCC unroll 4
      for (int k = 0; k < 4; k++) acc[k] = vfmaq_n_f64(acc[k], vld1q_f64(t + 2 * k + n), h);
    }
    for (; n <= 55 - 2 * p0; n++) TargetCorrTail<3>(acc, o, p0, n);
    for (; n <= 57 - 2 * p0; n++) TargetCorrTail<2>(acc, o, p0, n);
    for (; n <= 59 - 2 * p0; n++) TargetCorrTail<1>(acc, o, p0, n);
    for (int k = 0; k < 4 && p0 + k < 30; k++) {
      const int p = p0 + k;
      if (2 * p > 59 - keep) continue;
      float f[2];
      StoreFloats2(f, acc[k]);
      sc->targetCorr[0][p] = f[0];
      sc->targetCorr[1][p] = f[1];
    }
  }
}

int NextPulseNeon(float r[32], const uint32_t freeMask[32], const float *lc, float aprev) {
  const float32x4_t minus1 = vdupq_n_f32(-1.0f);
  float32x4_t sel[8];
  float32x4_t best = minus1;
  for (int k = 0; k < 8; k++) {
    const float32x4_t rv = vld1q_f32(r + 4 * k), lv = vld1q_f32(lc + 4 * k);
    const float64x2_t lo = vfmsq_n_f64(vcvt_f64_f32(vget_low_f32(rv)), vcvt_f64_f32(vget_low_f32(lv)), (double)aprev);
    const float64x2_t hi = vfmsq_n_f64(vcvt_high_f64_f32(rv), vcvt_high_f64_f32(lv), (double)aprev);
    const float32x4_t nr = vcvt_high_f32_f64(vcvt_f32_f64(lo), hi);
    vst1q_f32(r + 4 * k, nr);
    sel[k] = vbslq_f32(vld1q_u32(freeMask + 4 * k), vabsq_f32(nr), minus1);
    best = vmaxnmq_f32(best, sel[k]);
  }
  const float32x4_t b = vdupq_n_f32(vmaxnmvq_f32(best));
  for (int k = 0;; k++) {
    const uint32x4_t eq = vceqq_f32(sel[k], b);
    if (vmaxvq_u32(eq) == 0) continue;
    uint32_t lane[4];
    vst1q_u32(lane, eq);
    for (int l = 0;; l++)
      if (lane[l]) return 4 * k + l;
  }
}

int FirstPulseNeon(const float tc[32], float *amax) {
  float32x4_t mag[8];
  float32x4_t best = vdupq_n_f32(0.0f);
  for (int k = 0; k < 8; k++) {
    mag[k] = vabsq_f32(vld1q_f32(tc + 4 * k));
    best = vmaxnmq_f32(best, mag[k]);
  }
  const float m = vmaxnmvq_f32(best);
  *amax = m;
  // The highest position 0..29 that reaches the maximum (the padding is 0,
  // and so is the starting maximum, so one does).
  const float32x4_t b = vdupq_n_f32(m);
  for (int k = 7;; k--) {
    const uint32x4_t eq = vceqq_f32(mag[k], b);
    if (vmaxvq_u32(eq) == 0) continue;
    uint32_t lane[4];
    vst1q_u32(lane, eq);
    for (int l = 3; l >= 0; l--)
      if (lane[l] && 4 * k + l < 30) return 4 * k + l;
  }
}

}  // namespace

const PulseSearchKernels kPulseSearchNeon = {LoadPulseOperandsPlain, EnergyDiagonalsNeon, TargetCorrNeon,
                                             NextPulseNeon, FirstPulseNeon};

}  // namespace mervox
