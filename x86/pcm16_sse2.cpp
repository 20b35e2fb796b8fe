// SPDX-License-Identifier: BSD-3-Clause
#include <emmintrin.h>

#include "dsp/pcm16.h"

namespace mervox {

namespace {

// Eight samples a step: clipped as Pcm16Sample clips (minps gives its second
// operand for a NaN, as the plain comparison does), converted in the codec's
// round-to-nearest (ties to even), a NaN's lane cleared to 0, then packed
// (the values are already in range).
void Pcm16FrameSse2(const float v[240], int16_t pcm[240]) {
  const __m128 hi = _mm_set1_ps(32767.0f), lo = _mm_set1_ps(-32768.0f);
  for (int i = 0; i < 240; i += 8) {
    const __m128 a = _mm_loadu_ps(v + i), b = _mm_loadu_ps(v + i + 4);
    const __m128i ia = _mm_and_si128(_mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(a, hi), lo)), _mm_castps_si128(_mm_cmpord_ps(a, a)));
    const __m128i ib = _mm_and_si128(_mm_cvtps_epi32(_mm_max_ps(_mm_min_ps(b, hi), lo)), _mm_castps_si128(_mm_cmpord_ps(b, b)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(pcm + i), _mm_packs_epi32(ia, ib));
  }
}

}  // namespace

const Pcm16Kernels kPcm16Sse2 = {Pcm16FrameSse2};

}  // namespace mervox
