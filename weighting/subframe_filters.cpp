// SPDX-License-Identifier: BSD-3-Clause
#include "weighting/subframe_filters.h"

#include <cmath>
#include <cstring>

#include "weighting/subframe_filters_kernels.h"
#include "weighting/synthesis_step.h"

namespace mervox {

namespace {

// Pole filter in place: u[n] += sum a[i-1] * u[n-i], n = first..59; u[-10..-1]
// must be valid.
void PoleFilter(float *u, const float a[10], int first) {
  // Ascending order matters: each u[n - i] must already be a finished output, rounded to float,
  // before the next sum reads it. With first = 0, u[0] draws on the ten values before it.
  for (int n = first; n < 60; n++) {
    double acc = u[n];
    for (int i = 1; i <= 10; i++) acc += (double)a[i - 1] * u[n - i];
    u[n] = (float)acc;
  }
}

// FIR numerator of A(z/0.9): z[n] = s[n] - sum zeroCoef[i-1] * s[n-i].
void ZeroFilter(float *z, const float *s, const float zeroCoef[10]) {
  // Not for use in place: z must not overlap s, because later outputs still read the unfiltered
  // s[n - i], from s[-10] on.
  for (int n = 0; n < 60; n++) {
    double acc = s[n];
    for (int i = 1; i <= 10; i++) acc -= (double)zeroCoef[i - 1] * s[n - i];
    z[n] = (float)acc;
  }
}

// Harmonic shaping of a response, in place. Descending, so that every step
// reads an unshaped h[n - lag].
void ShapeResponse(float h[60], const HnsParams &hns) {
  // A lag of 60 or more would reach before h[0], where the response is zero. With lag 58 only
  // h[59] and h[58] change, using h[1] and h[0].
  if (hns.gain != 0.0f && hns.lag < 60) {
    for (int n = 59; n >= hns.lag; n--) h[n] = (float)(h[n] - (double)hns.gain * h[n - hns.lag]);
  }
}

// The numerator's impulse response through both pole filters.
void UnshapedResponse(float h[60], const float qlpc[10], const WeightCoefs &wc) {
  // The ten leading zeros are the filters' rest state.
  float buf[70] = {0.0f};
  float *u = buf + 10;
  u[0] = 1.0f;
  for (int i = 1; i <= 10; i++) u[i] = -wc.zeroCoef[i - 1];
  // Output 0 is already 1 and has no past, so both passes start at 1. With qlpc[0] = 1,
  // zeroCoef[0] = 0.75 and poleCoef[0] = 0.5, u[1] goes from -0.75 to 0.25 here, then to 0.75 in
  // the next pass.
  PoleFilter(u, qlpc, 1);
  PoleFilter(u, wc.poleCoef, 1);
  for (int n = 0; n < 60; n++) h[n] = u[n];
}

}  // namespace

// Every output is its own sum in the order of the filter it belongs to.
void CascadePlain(float s[60], const float *e, const float q[10], const WeightCoefs &wc,
                  const float synMem[10], float *wsyn) {
  float sbuf[70];
  float *sp = sbuf + 10;
  for (int i = 0; i < 10; i++) sbuf[i] = synMem[i];
  for (int n = 0; n < 60; n++) sp[n] = e ? e[n] : 0.0f;
  PoleFilter(sp, q, 0);
  // The synthesis memory in sbuf[0..9] doubles as the numerator's input history; wsyn[-10..-1]
  // serves only the pole pass that follows.
  ZeroFilter(wsyn, sp, wc.zeroCoef);
  PoleFilter(wsyn, wc.poleCoef, 0);
  std::memcpy(s, sp, 60 * sizeof(float));
}

// For n < lag the read falls before w: at lag 40, n = 0 takes w[-40]. That history must exist even
// when gain is 0, since the read is unconditional.
void SubtractShapedPlain(float target[60], const float *w, float gain, int lag) {
  for (int n = 0; n < 60; n++)
    target[n] = (float)((double)target[n] - ((double)w[n] - (double)gain * w[n - lag]));
}

void LoadResponses(ResponseHistory *rh, const float qlpc[4][10], const WeightCoefs wc[4]) {
  std::memset(rh->a, 0, sizeof rh->a);
  std::memset(rh->b, 0, sizeof rh->b);
  std::memset(rh->u, 0, sizeof rh->u);
  for (int k = 0; k < 4; k++) {
    rh->u[0][k] = 1.0;
    for (int i = 0; i < 10; i++) {
      rh->u[1 + i][k] = -wc[k].zeroCoef[i];
      rh->q[i][k] = qlpc[k][i];
      rh->p[i][k] = wc[k].poleCoef[i];
    }
    // Output 0 is preset in both stages, as UnshapedResponse starts its recursions at 1; the zero
    // rows 0..9 are the rest state.
    rh->a[10][k] = 1.0;
    rh->b[10][k] = 1.0;
  }
}

void StoreResponses(float h[4][60], const ResponseHistory &rh) {
  for (int n = 0; n < 60; n++)
    for (int k = 0; k < 4; k++) h[k][n] = rh.out[n][k];
}

void ResponsesPlain(float h[4][60], const float qlpc[4][10], const WeightCoefs wc[4]) {
  for (int k = 0; k < 4; k++) UnshapedResponse(h[k], qlpc[k], wc[k]);
}

void CascadeLanesPlain(CascadeLanes *c) {
  for (int l = 0; l < kBatchLanes; l++) {
    for (int n = 10; n < 70; n++) {
      double acc = c->s[n][l];
      for (int i = 1; i <= 10; i++) acc += c->q[i - 1][l] * c->s[n - i][l];
      // The lanes are doubles, but each output is still rounded to float before it is reused;
      // otherwise the results would drift from CascadePlain's.
      c->s[n][l] = (float)acc;
    }
    for (int n = 10; n < 70; n++) {
      double acc = c->s[n][l];
      for (int i = 1; i <= 10; i++) acc -= c->z[i - 1][l] * c->s[n - i][l];
      c->w[n][l] = (float)acc;
    }
    for (int n = 10; n < 70; n++) {
      double acc = c->w[n][l];
      for (int i = 1; i <= 10; i++) acc += c->p[i - 1][l] * c->w[n - i][l];
      c->w[n][l] = (float)acc;
    }
  }
}

const SubframeFiltersKernels kSubframeFiltersPlain = {CascadePlain, SubtractShapedPlain, ResponsesPlain,
                                                      CascadeLanesPlain};

void CalcImpulseResp(float h[60], const float qlpc[10], const WeightCoefs &wc,
                     const HnsParams &hns) {
  UnshapedResponse(h, qlpc, wc);
  ShapeResponse(h, hns);
}

void CalcImpulseResps(float h[4][60], const float qlpc[4][10], const WeightCoefs wc[4],
                      const HnsParams hns[4]) {
  // Only the unshaped part runs side by side; shaping follows per subframe because each has its
  // own lag and gain.
  Active(kSubframeFiltersKernels).responses(h, qlpc, wc);
  for (int k = 0; k < 4; k++) ShapeResponse(h[k], hns[k]);
}

void SubtractRinging(float target[60], const float qlpc[10], const WeightCoefs &wc,
                     const HnsParams &hns, float *wsyn, const float synMem[10]) {
  // The ringing goes into the subframe's slot of wsynHist as scratch;
  // UpdateMemories overwrites it with the real output.
  float y[60];
  const SubframeFiltersKernels &k = Active(kSubframeFiltersKernels);
  // With null input the output is just the decay of synMem and wsyn[-10..-1]. y is dropped and
  // synMem stays unchanged, so UpdateMemories can start from the same state.
  k.cascade(y, nullptr, qlpc, wc, synMem, wsyn);

  // P(z) reaches back into the past weighted synthesis for n < lag.
  k.subtractShaped(target, wsyn, hns.gain, hns.lag);
}

void SubtractShapedRinging(float target[60], const HnsParams &hns, const float *wsyn) {
  Active(kSubframeFiltersKernels).subtractShaped(target, wsyn, hns.gain, hns.lag);
}

void CascadeSubframeLanes(const SubframeLane lane[kBatchLanes]) {
  CascadeLanes c;
  for (int l = 0; l < kBatchLanes; l++) {
    const SubframeLane &a = lane[l];
    for (int i = 0; i < 10; i++) {
      c.q[i][l] = a.qlpc[i];
      c.z[i][l] = a.wc->zeroCoef[i];
      c.p[i][l] = a.wc->poleCoef[i];
      c.s[i][l] = a.synMem[i];
      c.w[i][l] = a.wsyn[i - 10];
    }
    // The choice is made per lane, so ringing and excitation lanes may share a batch.
    for (int n = 0; n < 60; n++) c.s[10 + n][l] = a.exc ? a.exc[n] : 0.0f;
  }
  Active(kSubframeFiltersKernels).cascadeLanes(&c);
  for (int l = 0; l < kBatchLanes; l++) {
    const SubframeLane &a = lane[l];
    for (int n = 0; n < 60; n++) a.wsyn[n] = (float)c.w[10 + n][l];
    // Rows 60..69 are outputs 50..59, the next subframe's memory. A ringing lane keeps its old
    // memory, which the real excitation still needs.
    if (a.exc)
      for (int i = 0; i < 10; i++) a.synMem[i] = (float)c.s[60 + i][l];
  }
}

void UpdateMemories(const float *exc, const float qlpc[10], const WeightCoefs &wc,
                    float synMem[10], float *wsyn, float *syn) {
  float s[60];
  Active(kSubframeFiltersKernels).cascade(s, exc, qlpc, wc, synMem, wsyn);
  // Oldest first: synMem[9] becomes s[59].
  for (int i = 0; i < 10; i++) synMem[i] = s[50 + i];
  if (syn) {
    for (int n = 0; n < 60; n++) syn[n] = s[n];
  }
}

// PoleFilter's outputs, each proved equal to its sum in the filter's order
// by SynthesisStep, with a shorter recursion.
void SynthesizeSubframe(const float *exc, const float qlpc[10], float synMem[10], float syn[60]) {
  double a[10], buf[70];
  for (int i = 0; i < 10; i++) a[i] = qlpc[i];
  double *y = buf + 10, m = 0.0;
  for (int i = 0; i < 10; i++) {
    buf[i] = synMem[i];
    // m is a running peak over the memory and all outputs so far. It never falls, so sumAbs * m
    // stays a valid bound; a loose one only makes SynthesisStep sum again more often.
    m = MaxAbs(m, buf[i]);
  }
  const double sumAbs = SumAbs(a);
  for (int n = 0; n < 60; n++) {
    // y + n puts the past outputs at y[-1] and below; the new output joins m only afterwards,
    // since this step doesn't read it.
    y[n] = SynthesisStep(exc[n], a, y + n, sumAbs * m);
    m = MaxAbs(m, y[n]);
  }
  for (int i = 0; i < 10; i++) synMem[i] = (float)y[50 + i];
  for (int n = 0; n < 60; n++) syn[n] = (float)y[n];
}

}  // namespace mervox
