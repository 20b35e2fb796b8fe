// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "weighting/subframe_filters_kernels.h"
#include "x86/sse2_kernels.h"

namespace mervox {

namespace {

// The vector cascades run the three filters skewed: step n computes the
// synthesis output y[n], the numerator output z[n-1] (from y up to n-1) and
// the weighted output w[n-2] (from z[n-2]) side by side, lanes 0, 1, 2. The
// tap-i operand of all three is the history vector V[n-i] with
// V[m] = (y[m], y[m-1], w[m-2]), so one vector multiply-add per tap serves
// the three sums, each in its own order.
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

// Impulse responses: both pole filters run in the same loop, the weighting
// one a sample behind, so that two independent recurrences are in flight.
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

}  // namespace

// target[n] -= w[n] - gain * w[n - lag], each n on its own.
void SubtractShapedSse2(float target[60], const float *w, float gain, int lag) {
  const __m128d g = _mm_set1_pd(gain);
  for (int n = 0; n < 60; n += 2) {
    const __m128d t = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(target + n))));
    const __m128d wn = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(w + n))));
    const __m128d wl = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(w + n - lag))));
    const __m128d r = _mm_sub_pd(t, _mm_sub_pd(wn, _mm_mul_pd(g, wl)));
    _mm_storel_pi((__m64 *)(target + n), _mm_cvtpd_ps(r));
  }
}

namespace {

// One pole filter of the cascade in every lane: u[n] += sum a[i-1] u[n-i].
inline void PoleLanesSse2(double (*u)[kBatchLanes], const double (*a)[kBatchLanes]) {
  constexpr int V = kBatchLanes / 2;
  for (int n = 10; n < 70; n++) {
    __m128d acc[V];
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) acc[v] = _mm_load_pd(&u[n][2 * v]);
#pragma GCC unroll 10
    for (int i = 1; i <= 10; i++)
#pragma GCC unroll 8
      for (int v = 0; v < V; v++)
        acc[v] = _mm_add_pd(acc[v], _mm_mul_pd(_mm_load_pd(&a[i - 1][2 * v]), _mm_load_pd(&u[n - i][2 * v])));
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) _mm_store_pd(&u[n][2 * v], _mm_cvtps_pd(_mm_cvtpd_ps(acc[v])));
  }
}

// The streams of a batch in lanes, two to a vector.
void CascadeLanesSse2(CascadeLanes *c) {
  constexpr int V = kBatchLanes / 2;
  PoleLanesSse2(c->s, c->q);
  for (int n = 10; n < 70; n++) {
#pragma GCC unroll 8
    for (int v = 0; v < V; v++) {
      __m128d acc = _mm_load_pd(&c->s[n][2 * v]);
      for (int i = 1; i <= 10; i++)
        acc = _mm_sub_pd(acc, _mm_mul_pd(_mm_load_pd(&c->z[i - 1][2 * v]), _mm_load_pd(&c->s[n - i][2 * v])));
      _mm_store_pd(&c->w[n][2 * v], _mm_cvtps_pd(_mm_cvtpd_ps(acc)));
    }
  }
  PoleLanesSse2(c->w, c->p);
}

}  // namespace

const SubframeFiltersKernels kSubframeFiltersSse2 = {CascadeSse2, SubtractShapedSse2, ResponsesSse2,
                                                     CascadeLanesSse2};

}  // namespace mervox
