// SPDX-License-Identifier: BSD-3-Clause
#include "lpc/high_pass_kernels.h"
#include "x86/avx2.h"

namespace mervox {

namespace {

// The recurrence with the product fused into the add: the coefficient has 7
// significant bits and y a float's 24, so the product is exact and the fused
// rounding is the same; the serial path is one operation shorter.
MERVOX_TARGET_AVX2 void HighPassPolesAvx2(float *out, const double d[kFrameLen], float y1) {
  const __m128d c = _mm_set_sd(0.9921875), absMask = _mm_castsi128_pd(_mm_set_epi64x(0, 0x7fffffffffffffffll));
  const __m128d zone = _mm_set_sd(0.03125);
  __m128d yd = _mm_set_sd(y1);
  for (int n = 0; n < kFrameLen; n++) {
    const __m128d t = _mm_fmadd_sd(c, yd, _mm_load_sd(&d[n]));
    const __m128d dead = _mm_cmplt_sd(_mm_and_pd(t, absMask), zone);
    const __m128 y = _mm_cvtsd_ss(_mm_setzero_ps(), t);
    yd = _mm_andnot_pd(dead, _mm_cvtss_sd(_mm_setzero_pd(), y));
    out[n] = _mm_cvtss_f32(_mm_andnot_ps(_mm_castpd_ps(dead), y));
  }
}

}  // namespace

const HighPassKernels kHighPassAvx2 = {HighPassPolesAvx2};

}  // namespace mervox
