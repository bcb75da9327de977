// Lane-wise division by 1000 of the core's vector kernels, where the scalar forms divide ints by
// 1000 (truncating): an exact integer form for every non-negative 32-bit value, a shorter
// single-precision form for a smaller domain, and a single multiply for a product and its
// quotient taken in one step, of either sign.
#pragma once

#include "range/VectorPath.h"

#include <math.h>
#include <stdint.h>

// The bound of ScaleOf1000's products: |d x k| < 2^22.
const int32_t kScaleOf1000Limit = 1 << 22;

// A float c for which trunc(fl(d x c)) == trunc(d x k / 1000) (toward zero, as the integer `/`)
// for every int d with |d x k| < kScaleOf1000Limit: k / 1000 rounded away from zero, so that an
// exact quotient is never rounded below its integer. Both roundings together stay within
// 1.5 x 2^-23 of the product, below 2^22 / 1000 < 2^13, i.e. within 7.5e-4, while a quotient that
// is not an integer lies at least 0.001 inside its two integers. One multiply and the truncating
// conversion replace the integer multiply and the division.
inline float ScaleOf1000(int32_t k) {
  float c = static_cast<float>(k) / 1000.0f;
  // c x 1000 is exact in double (24 + 10 bits).
  while (fabs(static_cast<double>(c) * 1000.0) < fabs(static_cast<double>(k)))
    c = nextafterf(c, k < 0 ? -INFINITY : INFINITY);
  return c;
}

#if LMV_CORE_HAVE_AVX2_KERNELS
// Quiet inside the header, as in range/Avx2Pixels.h: GCC 12's AVX-512 intrinsics start some
// results from a deliberately undefined register value and report it where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

// floor(x / 1000) for 0 <= x < 2^32 as x * 274877907 >> 38, lane by lane.
LMV_TARGET_AVX2 inline __m256i Div1000(__m256i x) {
  const __m256i magic = _mm256_set1_epi32(274877907);
  const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(x, magic), 38);
  const __m256i odd = _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), magic), 38), 32);
  return _mm256_or_si256(even, odd);
}

// The domain of Div1000Small: 0 <= x < kDiv1000SmallLimit.
const int32_t kDiv1000SmallLimit = 1 << 21;

// floor(x / 1000) for 0 <= x < 2^21 in single precision: x / 1000 lies at least 0.001 below the
// next integer above it (or on an integer), while x * fl(0.001), rounded, plus 0.0005, rounded,
// lies within 3.7e-4 of x / 1000 + 0.0005 below 2^21 / 1000; so the truncation gives the floor.
// Three operations where Div1000 takes six. Without FMA, so the two roundings are the ones
// counted.
LMV_TARGET_AVX2 inline __m256i Div1000Small(__m256i x) {
  return _mm256_cvttps_epi32(
      _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(x), _mm256_set1_ps(0.001f)), _mm256_set1_ps(0.0005f)));
}
// trunc(d x k / 1000) lane by lane for int32 lanes d, with c = ScaleOf1000(k) and
// |d x k| < kScaleOf1000Limit.
LMV_TARGET_AVX2 inline __m256i ScaledDiv1000(__m256i d, __m256 c) {
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(d), c));
}
#endif
