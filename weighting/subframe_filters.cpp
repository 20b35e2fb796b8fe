// SPDX-License-Identifier: BSD-3-Clause
#include "weighting/subframe_filters.h"

#include <cstring>

#include "api/simd_portable.h"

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

// Harmonic shaping of a response, in place. Descending, so that every step
// reads an unshaped h[n - lag].
void ShapeResponse(float h[60], const HnsParams &hns) {
  if (hns.gain != 0.0f && hns.lag < 60) {
    for (int n = 59; n >= hns.lag; n--) h[n] = (float)(h[n] - (double)hns.gain * h[n - hns.lag]);
  }
}

// The cascade 1/A^(z) -> A(z/0.9) -> 1/A(z/0.5) over one subframe:
//   s     out     60 synthesis outputs, from input e (null: zero input) and
//                 the synthesis memory synMem
//   wsyn  in/out  wsyn[-10..-1] the weighted history; wsyn[0..59] receives
//                 the weighted outputs
// Every output is its own sum in the order of the filter it belongs to.
[[maybe_unused]] void CascadePlain(float s[60], const float *e, const float q[10],
                                   const WeightCoefs &wc, const float synMem[10], float *wsyn) {
  float sbuf[70];
  float *sp = sbuf + 10;
  for (int i = 0; i < 10; i++) sbuf[i] = synMem[i];
  for (int n = 0; n < 60; n++) sp[n] = e ? e[n] : 0.0f;
  PoleFilter(sp, q, 0);
  ZeroFilter(wsyn, sp, wc.zeroCoef);
  PoleFilter(wsyn, wc.poleCoef, 0);
  std::memcpy(s, sp, 60 * sizeof(float));
}

// The vector cascades run the three filters skewed: step n computes the
// synthesis output y[n], the numerator output z[n-1] (from y up to n-1) and
// the weighted output w[n-2] (from z[n-2]) side by side, lanes 0, 1, 2. The
// tap-i operand of all three is the history vector V[n-i] with
// V[m] = (y[m], y[m-1], w[m-2]), so one vector multiply-add per tap serves
// the three sums, each in its own order.
#if MERVOX_SSE2
struct CascadeHistory {
  alignas(32) double v[72][4];   // V[m] at v[10 + m], m = -10..61
  alignas(32) double c[10][4];   // tap i: (q[i], -zeroCoef[i], poleCoef[i], 0)
  alignas(32) double e[64];      // input, zero-padded
  alignas(16) float out[62][4];  // rounded (y[n], z[n-1], w[n-2], -) of step n
};

void LoadCascade(CascadeHistory *ch, const float *e, const float q[10], const WeightCoefs &wc,
                 const float synMem[10], const float *wsyn) {
  for (int i = 0; i < 10; i++) {
    ch->c[i][0] = q[i];
    ch->c[i][1] = -(double)wc.zeroCoef[i];
    ch->c[i][2] = wc.poleCoef[i];
    ch->c[i][3] = 0.0;
  }
  int n = 0;
  if (e) {
    for (; n < 60; n += 4) {
      const __m128 v = _mm_loadu_ps(e + n);
      _mm_store_pd(ch->e + n, _mm_cvtps_pd(v));
      _mm_store_pd(ch->e + n + 2, _mm_cvtps_pd(_mm_movehl_ps(v, v)));
    }
  }
  for (; n < 64; n++) ch->e[n] = 0.0;
  // Lanes that only feed the first two steps' unused outputs are zero.
  for (int m = -10; m < 0; m++) {
    double *v = ch->v[10 + m];
    v[0] = synMem[10 + m];
    v[1] = m >= -9 ? synMem[9 + m] : 0.0;
    v[2] = m >= -8 ? wsyn[m - 2] : 0.0;
    v[3] = 0.0;
  }
}

void StoreCascade(float s[60], float *wsyn, const CascadeHistory &ch) {
  for (int n = 0; n < 60; n++) {
    s[n] = ch.out[n][0];
    wsyn[n] = ch.out[n + 2][2];
  }
}

// Lanes (y, z) in one vector, (w, -) in another.
void CascadeSse2(float s[60], const float *e, const float q[10], const WeightCoefs &wc,
                 const float synMem[10], float *wsyn) {
  CascadeHistory ch;
  LoadCascade(&ch, e, q, wc, synMem, wsyn);
  __m128d prevLo = _mm_set_sd(synMem[9]);  // rounded outputs of step -1
  __m128d prevHi = _mm_setzero_pd();
  // V[n-1] heads every sum: kept in registers, not read back from memory.
  __m128d vLo = _mm_load_pd(ch.v[9]), vHi = _mm_load_pd(ch.v[9] + 2);
  for (int n = 0; n < 62; n++) {
    // y[n] starts from e[n], z[n-1] from y[n-1], w[n-2] from z[n-2].
    const __m128d initLo = _mm_unpacklo_pd(_mm_load_sd(&ch.e[n]), prevLo);
    const __m128d initHi = _mm_shuffle_pd(prevLo, prevHi, 1);
    __m128d lo = _mm_add_pd(initLo, _mm_mul_pd(_mm_load_pd(ch.c[0]), vLo));
    __m128d hi = _mm_add_pd(initHi, _mm_mul_pd(_mm_load_pd(ch.c[0] + 2), vHi));
#pragma GCC unroll 9
    for (int i = 1; i < 10; i++) {
      const double *v = ch.v[10 + n - 1 - i];
      lo = _mm_add_pd(lo, _mm_mul_pd(_mm_load_pd(ch.c[i]), _mm_load_pd(v)));
      hi = _mm_add_pd(hi, _mm_mul_pd(_mm_load_pd(ch.c[i] + 2), _mm_load_pd(v + 2)));
    }
    const __m128 fLo = _mm_cvtpd_ps(lo), fHi = _mm_cvtpd_ps(hi);
    _mm_store_ps(ch.out[n], _mm_movelh_ps(fLo, fHi));
    prevLo = _mm_cvtps_pd(fLo);
    prevHi = _mm_cvtps_pd(fHi);
    double *v = ch.v[10 + n];
    vLo = _mm_move_sd(initLo, prevLo);  // (y[n], y[n-1])
    // Steps 0 and 1 compute no weighted output: V keeps the history there.
    vHi = n >= 2 ? prevHi : _mm_set_sd(wsyn[n - 2]);
    _mm_store_pd(v, vLo);
    _mm_store_pd(v + 2, vHi);
  }
  StoreCascade(s, wsyn, ch);
}
#endif

#if MERVOX_HAVE_AVX2
// A wider skew, so that no output crosses lanes on the serial path: step n
// computes y[n], z[n-2] and w[n-4] in lanes 0, 1, 2, with the tap-i operand
// H[n-i], H[m] = (y[m], y[m-2], w[m-4], 0). Lanes 0 and 2 of H[n] are this
// step's own outputs where they stand; y[n-2] and the inits y[n-2] (of
// z[n-2]) and z[n-4] (of w[n-4]) come from the outputs of two steps back,
// out of memory and off the serial path. The products of older outputs are
// separate from the adds (on common cores an add is quicker than a fused
// multiply-add) and ready early; the newest output's product is one fused
// multiply-add. The rounding is the same, the products being exact.
struct CascadeHistoryWide {
  alignas(32) double h[74][4];   // H[m] at h[10 + m], m = -10..63
  alignas(32) double p[66][4];   // rounded outputs of step n at p[2 + n]
  alignas(32) double c[10][4];   // tap i: (q[i], -zeroCoef[i], poleCoef[i], 0)
  alignas(32) double e[64];      // input, zero-padded
  alignas(16) float out[64][4];  // rounded (y[n], z[n-2], w[n-4], -) of step n
};

MERVOX_TARGET_AVX2 void CascadeAvx2(float s[60], const float *e, const float q[10],
                                    const WeightCoefs &wc, const float synMem[10], float *wsyn) {
  CascadeHistoryWide ch;
  for (int i = 0; i < 10; i++) {
    ch.c[i][0] = q[i];
    ch.c[i][1] = -(double)wc.zeroCoef[i];
    ch.c[i][2] = wc.poleCoef[i];
    ch.c[i][3] = 0.0;
  }
  int n = 0;
  if (e) {
    for (; n < 60; n += 4) _mm256_store_pd(ch.e + n, _mm256_cvtps_pd(_mm_loadu_ps(e + n)));
  }
  for (; n < 64; n++) ch.e[n] = 0.0;
  // History: lanes that only feed the first steps' unused outputs are zero.
  for (int m = -10; m < 0; m++) {
    double *h = ch.h[10 + m];
    h[0] = synMem[10 + m];
    h[1] = m >= -8 ? synMem[8 + m] : 0.0;
    h[2] = m >= -6 ? wsyn[m - 4] : 0.0;
    h[3] = 0.0;
  }
  // Steps -2 and -1: y[-2], y[-1] in lane 0 (the z inits of steps 0 and 1).
  for (int m = 0; m < 2; m++) {
    ch.p[m][0] = synMem[8 + m];
    ch.p[m][1] = ch.p[m][2] = ch.p[m][3] = 0.0;
  }
  __m256d c[10];
  for (int i = 0; i < 10; i++) c[i] = _mm256_load_pd(ch.c[i]);
  __m256d hlast = _mm256_load_pd(ch.h[9]);  // H[n-1], kept out of memory
  const __m256d zero = _mm256_setzero_pd();
  for (n = 0; n < 64; n++) {
    // (e[n], y[n-2], z[n-4], 0) from the outputs of step n - 2.
    const __m256d old = _mm256_load_pd(ch.p[n]);
    __m256d init = _mm256_permute4x64_pd(old, _MM_SHUFFLE(3, 1, 0, 0));
    init = _mm256_blend_pd(init, _mm256_broadcast_sd(&ch.e[n]), 1);
    init = _mm256_blend_pd(init, zero, 8);
    __m256d acc = _mm256_fmadd_pd(c[0], hlast, init);
#pragma GCC unroll 9
    for (int i = 1; i < 10; i++)
      acc = _mm256_add_pd(acc, _mm256_mul_pd(c[i], _mm256_load_pd(ch.h[10 + n - 1 - i])));
    const __m128 f = _mm256_cvtpd_ps(acc);
    _mm_store_ps(ch.out[n], f);
    const __m256d prev = _mm256_cvtps_pd(f);
    _mm256_store_pd(ch.p[2 + n], prev);
    // H[n] = (y[n], y[n-2], w[n-4], 0); steps 0..3 compute no weighted
    // output: H keeps the history there.
    hlast = _mm256_blend_pd(prev, _mm256_permute4x64_pd(init, _MM_SHUFFLE(3, 1, 1, 1)), 0xA);
    if (n < 4) hlast = _mm256_blend_pd(hlast, _mm256_set1_pd(wsyn[n - 4]), 4);
    _mm256_store_pd(ch.h[10 + n], hlast);
  }
  for (n = 0; n < 60; n++) {
    s[n] = ch.out[n][0];
    wsyn[n] = ch.out[n + 4][2];
  }
}
#endif

void Cascade(float s[60], const float *e, const float q[10], const WeightCoefs &wc,
             const float synMem[10], float *wsyn) {
#if MERVOX_HAVE_AVX2
  if (ActiveSimdPath() == kSimdAvx2) return CascadeAvx2(s, e, q, wc, synMem, wsyn);
#endif
#if MERVOX_SSE2
  CascadeSse2(s, e, q, wc, synMem, wsyn);
#else
  CascadePlain(s, e, q, wc, synMem, wsyn);
#endif
}

// target[n] -= w[n] - gain * w[n - lag], each n on its own.
void SubtractShaped(float target[60], const float *w, const HnsParams &hns) {
  int n = 0;
#if MERVOX_SSE2
  const __m128d g = _mm_set1_pd(hns.gain);
  for (; n < 60; n += 2) {
    const __m128d t = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(target + n))));
    const __m128d wn = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(w + n))));
    const __m128d wl = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(w + n - hns.lag))));
    const __m128d r = _mm_sub_pd(t, _mm_sub_pd(wn, _mm_mul_pd(g, wl)));
    _mm_storel_pi((__m64 *)(target + n), _mm_cvtpd_ps(r));
  }
#endif
  for (; n < 60; n++)
    target[n] = (float)((double)target[n] - ((double)w[n] - (double)hns.gain * w[n - hns.lag]));
}

#if MERVOX_SSE2 || MERVOX_HAVE_AVX2
// Impulse responses of four subframes: lane k of each vector is subframe k.
// Both pole filters run in the same loop, the weighting one a sample behind,
// so that two independent recurrences are in flight.
struct ResponseHistory {
  alignas(32) double a[70][4];  // synthesis pole output, a[10 + n]
  alignas(32) double b[70][4];  // weighting pole output
  alignas(32) double u[12][4];  // numerator impulse response; zero from 11 on
  alignas(32) double q[10][4];
  alignas(32) double p[10][4];
  alignas(16) float out[60][4];
};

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
    rh->a[10][k] = 1.0;
    rh->b[10][k] = 1.0;
  }
}

void StoreResponses(float h[4][60], const ResponseHistory &rh) {
  for (int n = 0; n < 60; n++)
    for (int k = 0; k < 4; k++) h[k][n] = rh.out[n][k];
}
#endif

[[maybe_unused]] void ResponsesPlain(float h[4][60], const float qlpc[4][10], const WeightCoefs wc[4],
                                     const HnsParams hns[4]) {
  for (int k = 0; k < 4; k++) CalcImpulseResp(h[k], qlpc[k], wc[k], hns[k]);
}

#if MERVOX_SSE2
void ResponsesSse2(float h[4][60], const float qlpc[4][10], const WeightCoefs wc[4]) {
  ResponseHistory rh;
  LoadResponses(&rh, qlpc, wc);
  _mm_store_ps(rh.out[0], _mm_set1_ps(1.0f));
  for (int n = 1; n <= 60; n++) {
    if (n <= 59) {
      const double *un = rh.u[n < 11 ? n : 11];
      __m128d a0 = _mm_load_pd(un), a1 = _mm_load_pd(un + 2);
#pragma GCC unroll 10
      for (int i = 0; i < 10; i++) {
        a0 = _mm_add_pd(a0, _mm_mul_pd(_mm_load_pd(rh.q[i]), _mm_load_pd(rh.a[10 + n - 1 - i])));
        a1 = _mm_add_pd(a1, _mm_mul_pd(_mm_load_pd(rh.q[i] + 2), _mm_load_pd(rh.a[10 + n - 1 - i] + 2)));
      }
      _mm_store_pd(rh.a[10 + n], _mm_cvtps_pd(_mm_cvtpd_ps(a0)));
      _mm_store_pd(rh.a[10 + n] + 2, _mm_cvtps_pd(_mm_cvtpd_ps(a1)));
    }
    const int m = n - 1;
    if (m >= 1) {
      __m128d b0 = _mm_load_pd(rh.a[10 + m]), b1 = _mm_load_pd(rh.a[10 + m] + 2);
#pragma GCC unroll 10
      for (int i = 0; i < 10; i++) {
        b0 = _mm_add_pd(b0, _mm_mul_pd(_mm_load_pd(rh.p[i]), _mm_load_pd(rh.b[10 + m - 1 - i])));
        b1 = _mm_add_pd(b1, _mm_mul_pd(_mm_load_pd(rh.p[i] + 2), _mm_load_pd(rh.b[10 + m - 1 - i] + 2)));
      }
      const __m128 f0 = _mm_cvtpd_ps(b0), f1 = _mm_cvtpd_ps(b1);
      _mm_store_ps(rh.out[m], _mm_movelh_ps(f0, f1));
      _mm_store_pd(rh.b[10 + m], _mm_cvtps_pd(f0));
      _mm_store_pd(rh.b[10 + m] + 2, _mm_cvtps_pd(f1));
    }
  }
  StoreResponses(h, rh);
}
#endif

#if MERVOX_HAVE_AVX2
// Separate products and adds but the newest output's product fused, as in
// CascadeAvx2.
MERVOX_TARGET_AVX2 void ResponsesAvx2(float h[4][60], const float qlpc[4][10], const WeightCoefs wc[4]) {
  ResponseHistory rh;
  LoadResponses(&rh, qlpc, wc);
  _mm_store_ps(rh.out[0], _mm_set1_ps(1.0f));
  __m256d alast = _mm256_load_pd(rh.a[10]), blast = _mm256_load_pd(rh.b[10]);
  for (int n = 1; n <= 60; n++) {
    const int m = n - 1;
    // b[m] needs a[m], the a of the step before.
    const __m256d am = alast;
    if (n <= 59) {
      __m256d a = _mm256_fmadd_pd(_mm256_load_pd(rh.q[0]), alast, _mm256_load_pd(rh.u[n < 11 ? n : 11]));
#pragma GCC unroll 9
      for (int i = 1; i < 10; i++)
        a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_load_pd(rh.q[i]), _mm256_load_pd(rh.a[10 + n - 1 - i])));
      alast = _mm256_cvtps_pd(_mm256_cvtpd_ps(a));
      _mm256_store_pd(rh.a[10 + n], alast);
    }
    if (m >= 1) {
      __m256d b = _mm256_fmadd_pd(_mm256_load_pd(rh.p[0]), blast, am);
#pragma GCC unroll 9
      for (int i = 1; i < 10; i++)
        b = _mm256_add_pd(b, _mm256_mul_pd(_mm256_load_pd(rh.p[i]), _mm256_load_pd(rh.b[10 + m - 1 - i])));
      const __m128 f = _mm256_cvtpd_ps(b);
      _mm_store_ps(rh.out[m], f);
      blast = _mm256_cvtps_pd(f);
      _mm256_store_pd(rh.b[10 + m], blast);
    }
  }
  StoreResponses(h, rh);
}
#endif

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
  ShapeResponse(h, hns);
}

void CalcImpulseResps(float h[4][60], const float qlpc[4][10], const WeightCoefs wc[4],
                      const HnsParams hns[4]) {
#if MERVOX_HAVE_AVX2
  if (ActiveSimdPath() == kSimdAvx2) {
    ResponsesAvx2(h, qlpc, wc);
    for (int k = 0; k < 4; k++) ShapeResponse(h[k], hns[k]);
    return;
  }
#endif
#if MERVOX_SSE2
  ResponsesSse2(h, qlpc, wc);
  for (int k = 0; k < 4; k++) ShapeResponse(h[k], hns[k]);
#else
  ResponsesPlain(h, qlpc, wc, hns);
#endif
}

void SubtractRinging(float target[60], const float qlpc[10], const WeightCoefs &wc,
                     const HnsParams &hns, float *wsyn, const float synMem[10]) {
  // The ringing goes into the subframe's slot of wsynHist as scratch;
  // UpdateMemories overwrites it with the real output.
  float y[60];
  Cascade(y, nullptr, qlpc, wc, synMem, wsyn);

  // P(z) reaches back into the past weighted synthesis for n < lag.
  SubtractShaped(target, wsyn, hns);
}

void UpdateMemories(const float *exc, const float qlpc[10], const WeightCoefs &wc,
                    float synMem[10], float *wsyn, float *syn) {
  float s[60];
  Cascade(s, exc, qlpc, wc, synMem, wsyn);
  for (int i = 0; i < 10; i++) synMem[i] = s[50 + i];
  if (syn) {
    for (int n = 0; n < 60; n++) syn[n] = s[n];
  }
}

void SynthesizeSubframe(const float *exc, const float qlpc[10], float synMem[10], float syn[60]) {
  float sbuf[70];
  float *sp = sbuf + 10;
  for (int i = 0; i < 10; i++) sbuf[i] = synMem[i];
  for (int n = 0; n < 60; n++) sp[n] = exc[n];
  PoleFilter(sp, qlpc, 0);
  for (int i = 0; i < 10; i++) synMem[i] = sp[50 + i];
  for (int n = 0; n < 60; n++) syn[n] = sp[n];
}

}  // namespace mervox
