// TEMPORARY stand-ins for the LPC, LSP and adaptive-codebook stages, so that
// the silence tests link before those stages land. Delete this file once
// lpc/ and excitation/ provide these functions.
#include "excitation/adaptive_cb.h"
#include "lpc/analyze_lpc.h"
#include "lpc/lpc_to_lsp.h"
#include "lpc/lsp_decode.h"
#include "lpc/quant_lsp.h"

namespace mervox {

// Levinson-Durbin recursion that returns the remaining prediction error. A white input, with only
// r[0] nonzero, leaves all coefficients zero and returns r[0].
float SolveDurbin(float a[10], const float r[11], float *refl2) {
  float k[10] = {};
  for (int j = 0; j < 10; j++) a[j] = 0.0f;
  float err = r[0];
  for (int i = 0; i < 10; i++) {
    double acc = r[i + 1];
    for (int j = 0; j < i; j++) acc -= (double)a[j] * r[i - j];
    const float accf = (float)acc;
    // Negated so that a NaN also stops the recursion. A zero error stops it too, before the
    // division; later coefficients stay zero.
    if (!(accf < err && -accf < err)) break;
    const float kappa = (float)((double)accf / err);
    k[i] = kappa;
    float old[10];
    for (int j = 0; j < i; j++) old[j] = a[j];
    a[i] = kappa;
    err = (float)((double)err - (double)kappa * accf);
    for (int j = 0; j < i; j++) a[j] = (float)((double)old[j] - (double)kappa * old[i - 1 - j]);
  }
  *refl2 = k[1];
  return err;
}

void LpcToLsp(float lsp[10], const float fallback[10], const float *) {
  for (int j = 0; j < 10; j++) lsp[j] = fallback[j];
}

void QuantLsp(int32_t index[3], float lsp[10], const float *) {
  for (int j = 0; j < 3; j++) index[j] = 0;
  for (int j = 0; j < 10; j++) lsp[j] = 0.0f;
}

// Ignores the indices and repeats the previous vector.
void DequantLsp(float lsp[10], const float prevLsp[10], const int32_t *, int32_t) {
  for (int j = 0; j < 10; j++) lsp[j] = prevLsp[j];
}

// Extends the past periodically first, because the five taps reach up to exc[61 - T]. The second
// loop runs downwards so that it reads samples it has not yet overwritten; this needs T above 2.
void BuildAcbVector(float *exc, int32_t T, const float *row) {
  for (int i = 0; i <= 61 - T; i++) exc[i] = exc[i - T];
  for (int n = 59; n >= 0; n--) {
    float s = (float)((double)row[0] * exc[n - T - 2]);
    for (int j = 1; j < 5; j++) s = (float)((double)s + (double)row[j] * exc[n - T - 2 + j]);
    exc[n] = s;
  }
}

}  // namespace mervox
