#include "weighting/subframe_filters.h"

namespace mervox {

namespace {

// Pole filter in place: u[n] += sum a[i-1] * u[n-i], n = first..59; u[-10..-1]
// must be valid.
void PoleFilter(float *u, const float a[10], int first) {
  for (int n = first; n < 60; n++) {
    double acc = u[n];
    for (int i = 1; i <= 10; i++) acc += (double)a[i - 1] * u[n - i];
    u[n] = (float)acc;
  }
}

// FIR numerator of A(z/0.9): z[n] = s[n] - sum zeroCoef[i-1] * s[n-i].
void ZeroFilter(float *z, const float *s, const float zeroCoef[10]) {
  for (int n = 0; n < 60; n++) {
    double acc = s[n];
    for (int i = 1; i <= 10; i++) acc -= (double)zeroCoef[i - 1] * s[n - i];
    z[n] = (float)acc;
  }
}

}  // namespace

void CalcImpulseResp(float h[60], const float qlpc[10], const WeightCoefs &wc,
                     const HnsParams &hns) {
  // Starts from the numerator's impulse response, then both pole filters.
  float buf[70] = {0.0f};
  float *u = buf + 10;
  u[0] = 1.0f;
  for (int i = 1; i <= 10; i++) u[i] = -wc.zeroCoef[i - 1];
  PoleFilter(u, qlpc, 1);
  PoleFilter(u, wc.poleCoef, 1);
  for (int n = 0; n < 60; n++) h[n] = u[n];

  // Descending, so that every step reads an unshaped h[n - lag].
  if (hns.gain != 0.0f && hns.lag < 60) {
    for (int n = 59; n >= hns.lag; n--) h[n] = (float)(h[n] - (double)hns.gain * h[n - hns.lag]);
  }
}

void SubtractRinging(float target[60], const float qlpc[10], const WeightCoefs &wc,
                     const HnsParams &hns, float *wsyn, const float synMem[10]) {
  float ybuf[70];
  float *y = ybuf + 10;
  for (int i = 0; i < 10; i++) ybuf[i] = synMem[i];
  for (int n = 0; n < 60; n++) {
    double acc = 0.0;
    for (int i = 1; i <= 10; i++) acc += (double)qlpc[i - 1] * y[n - i];
    y[n] = (float)acc;
  }

  // The ringing goes into the subframe's slot of wsynHist as scratch;
  // UpdateMemories overwrites it with the real output.
  ZeroFilter(wsyn, y, wc.zeroCoef);
  PoleFilter(wsyn, wc.poleCoef, 0);

  // P(z) reaches back into the past weighted synthesis for n < lag.
  for (int n = 0; n < 60; n++) {
    target[n] =
        (float)((double)target[n] - ((double)wsyn[n] - (double)hns.gain * wsyn[n - hns.lag]));
  }
}

void UpdateMemories(const float *exc, const float qlpc[10], const WeightCoefs &wc,
                    float synMem[10], float *wsyn, float *syn) {
  float sbuf[70];
  float *s = sbuf + 10;
  for (int i = 0; i < 10; i++) sbuf[i] = synMem[i];
  for (int n = 0; n < 60; n++) s[n] = exc[n];
  PoleFilter(s, qlpc, 0);
  for (int i = 0; i < 10; i++) synMem[i] = s[50 + i];
  if (syn) {
    for (int n = 0; n < 60; n++) syn[n] = s[n];
  }

  ZeroFilter(wsyn, s, wc.zeroCoef);
  PoleFilter(wsyn, wc.poleCoef, 0);
}

}  // namespace mervox
