// Quotients of the tone row without its vector divisions, which occupy their unit for many
// cycles while these take a few multiply-adds.
//
// ByteQuotient: the single-precision quotient n / d of two whole numbers of a byte (n in 0..255,
// d in 1..255), rounded as the division rounds it, from five multiply-adds around a reciprocal
// estimate. The estimate is refined once (relative error near 2^-28), the quotient taken from it,
// and its remainder n - q x d (exact with a fused multiply-add) moves it onto the rounded
// quotient. The test of this header compares every pair with the division, which is what makes
// it exact: the estimate's bits are fixed by the instruction set, not by the processor.
#pragma once
#include <stdint.h>

#include "range/VectorPath.h"

#if LMV_CORE_HAVE_AVX512_KERNELS
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

// n / d lane by lane in the lanes of `some` (0 in the others, whatever their d).
LMV_TARGET_AVX512 __attribute__((always_inline)) inline __m512 ByteQuotient(__mmask16 some, __m512 n, __m512 d) {
  const __m512 one = _mm512_set1_ps(1.0f);
  // (All lanes through the zeroing form: the plain one starts from an undefined register.)
  const __m512 y0 = _mm512_maskz_rcp14_ps(0xFFFF, d);
  const __m512 y = _mm512_fmadd_ps(y0, _mm512_fnmadd_ps(d, y0, one), y0);
  const __m512 q = _mm512_mul_ps(n, y);
  return _mm512_maskz_fmadd_ps(some, _mm512_fnmadd_ps(q, d, n), y, q);
}

// The blend weight min(max(fl(v) / fl(span), 0), 1) of whole numbers v (32 bits) over a span in
// 1..kWeightSpanLimit, as the quotient of v clamped to 0..span first (the clamps give the same
// 0 and 1, as 0 / span and span / span are exactly those) by the reciprocal 1 / span rounded once
// and its remainder's correction. Whether that correction rounds every quotient of the span as
// the division does is checked once for each span (WeightQuotient::Exact), by all of them.
const int32_t kWeightSpanLimit = 1 << 20;

struct WeightQuotient {
  __m512 span, inv;
  __m512i top;

  LMV_TARGET_AVX512 explicit WeightQuotient(int32_t s)
      : span(_mm512_set1_ps(static_cast<float>(s))), inv(_mm512_set1_ps(1.0f / static_cast<float>(s))),
        top(_mm512_set1_epi32(s)) {}

  LMV_TARGET_AVX512 __attribute__((always_inline)) __m512 Of(__m512i v) const {
    const __m512 a = _mm512_cvtepi32_ps(_mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), top));
    const __m512 q = _mm512_mul_ps(a, inv);
    return _mm512_fmadd_ps(_mm512_fnmadd_ps(q, span, a), inv, q);
  }

  // Of gives the division's bits for every v in 0..s (s in 1..kWeightSpanLimit). The answer of
  // the thread's last span is kept: the rows of an image all ask about one span.
  LMV_TARGET_AVX512 static bool Exact(int32_t s) {
    static thread_local int32_t askedSpan = 0;
    static thread_local bool answer = false;
    if (s == askedSpan) return answer;
    bool same = s >= 1 && s <= kWeightSpanLimit;
    if (same) {
      const WeightQuotient w(s);
      const __m512i steps = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
      for (int32_t v = 0; v <= s && same; v += 16) {
        const __m512i lanes = _mm512_min_epi32(_mm512_add_epi32(_mm512_set1_epi32(v), steps), w.top);
        const __m512 division = _mm512_div_ps(_mm512_cvtepi32_ps(lanes), w.span);
        same = _mm512_cmpneq_epi32_mask(_mm512_castps_si512(division), _mm512_castps_si512(w.Of(lanes))) == 0;
      }
    }
    askedSpan = s;
    answer = same;
    return same;
  }
};
#endif
