// The tone row's quotients against the divisions they stand for: every pair of bytes, and the
// blend weights of spans across the contrast range.
#include <gtest/gtest.h>

#include <cstring>

#include "core/ByteQuotient.h"

// GCC 12's AVX-512 intrinsics start some results from a deliberately undefined register value and
// report it where they are inlined.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace {

#if LMV_CORE_HAVE_AVX512_KERNELS
// Every n in 0..255 over every d in 0..255, sixteen quotients a call: the bits of each lane, with
// d = 0 masked off (0 expected, as the tone row's masked division gives).
LMV_TARGET_AVX512 void Quotients(int n, int d0, const int32_t* lanesOff, float viaQuotient[16], float viaDivision[16]) {
  const __m512 num = _mm512_set1_ps(static_cast<float>(n));
  const __m512 den = _mm512_add_ps(_mm512_set1_ps(static_cast<float>(d0)),
                                   _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __mmask16 some = _mm512_cmpneq_epi32_mask(_mm512_loadu_si512(lanesOff), _mm512_set1_epi32(1));
  _mm512_storeu_ps(viaQuotient, ByteQuotient(some, num, den));
  _mm512_storeu_ps(viaDivision, _mm512_maskz_div_ps(some, num, den));
}
#endif

TEST(ByteQuotient, EveryPairOfBytesGivesTheDivisionsBits) {
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (!__builtin_cpu_supports("avx512f")) GTEST_SKIP() << "no AVX-512 on this processor";
  int differ = 0, compared = 0;
  for (int n = 0; n < 256; ++n)
    for (int d0 = 0; d0 < 256; d0 += 16) {
      int32_t off[16] = {};
      if (d0 == 0) off[0] = 1;  // the lane of d = 0
      float q[16], div[16];
      Quotients(n, d0, off, q, div);
      for (int k = 0; k < 16; ++k) {
        ++compared;
        if (std::memcmp(&q[k], &div[k], sizeof(float)) != 0) {
          if (++differ <= 5) ADD_FAILURE() << n << " / " << d0 + k << ": " << q[k] << " instead of " << div[k];
        }
      }
    }
  EXPECT_EQ(compared, 65536);
  EXPECT_EQ(differ, 0);
  // A quotient that is not a whole number is there at all (the comparison is of real values).
  float q[16], div[16];
  int32_t off[16] = {};
  Quotients(200, 0, off, q, div);
  EXPECT_FLOAT_EQ(q[3], 200.0f / 3.0f);
#else
  GTEST_SKIP() << "built without the AVX-512 kernels";
#endif
}

}  // namespace

namespace {

#if LMV_CORE_HAVE_AVX512_KERNELS
// The weights of sixteen values v0 .. v0 + 15 over a span, by WeightQuotient and by the division
// with its clamps.
LMV_TARGET_AVX512 void Weights(int32_t span, int32_t v0, float quick[16], float divided[16]) {
  const __m512i v = _mm512_add_epi32(_mm512_set1_epi32(v0), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  _mm512_storeu_ps(quick, WeightQuotient(span).Of(v));
  const __m512 t = _mm512_div_ps(_mm512_cvtepi32_ps(v), _mm512_set1_ps(static_cast<float>(span)));
  _mm512_storeu_ps(divided, _mm512_min_ps(_mm512_max_ps(t, _mm512_setzero_ps()), _mm512_set1_ps(1.0f)));
}
#endif

// For spans of the contrast plane's range (multiples of 32 and not, up to the limit): the
// quotient is found exact, and then gives the clamped division's bits for every value in the
// span and for values beyond it on both sides.
TEST(WeightQuotient, SpansFoundExactGiveTheClampedDivisionsBits) {
#if LMV_CORE_HAVE_AVX512_KERNELS
  if (!__builtin_cpu_supports("avx512f")) GTEST_SKIP() << "no AVX-512 on this processor";
  for (int32_t span : {1, 3, 32, 100, 4095, 32 * 700, 65535, 65536 + 32 * 77, kWeightSpanLimit}) {
    ASSERT_TRUE(WeightQuotient::Exact(span)) << span;
    int differ = 0;
    for (int32_t v0 = -40000; v0 <= span + 40000; v0 += 16) {
      float quick[16], divided[16];
      Weights(span, v0, quick, divided);
      differ += std::memcmp(quick, divided, sizeof quick) != 0;
    }
    EXPECT_EQ(differ, 0) << span;
  }
  // Asked again (the kept answer), and outside its domain.
  EXPECT_TRUE(WeightQuotient::Exact(100));
  EXPECT_FALSE(WeightQuotient::Exact(0));
  EXPECT_FALSE(WeightQuotient::Exact(kWeightSpanLimit + 1));
  float quick[16], divided[16];
  Weights(3, 0, quick, divided);
  EXPECT_FLOAT_EQ(quick[1], 1.0f / 3.0f);
  EXPECT_EQ(quick[3], 1.0f);
  EXPECT_EQ(quick[15], 1.0f);
#else
  GTEST_SKIP() << "built without the AVX-512 kernels";
#endif
}

}  // namespace
