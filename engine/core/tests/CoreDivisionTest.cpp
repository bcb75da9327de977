// The vector kernels' divisions by 1000 against the integer division, over the whole domain of
// the single-precision form and across the range of the integer one.
#include <gtest/gtest.h>

#include <stdint.h>

#include "core/CoreDivision.h"

#if LMV_CORE_HAVE_AVX2_KERNELS
namespace {

// Eight consecutive values from x0 through `divide`; the index of the first wrong lane or -1.
template <typename F>
LMV_TARGET_AVX2 int FirstWrong(uint32_t x0, F divide) {
  const __m256i x = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(x0)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  alignas(32) uint32_t q[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(q), divide(x));
  for (int k = 0; k < 8; ++k)
    if (q[k] != (x0 + static_cast<uint32_t>(k)) / 1000u) return k;
  return -1;
}

// Eight consecutive d from d0 scaled by k; the index of the first lane that differs from the
// truncating integer quotient or -1.
LMV_TARGET_AVX2 int FirstWrongScaled(int32_t d0, int32_t k) {
  const __m256i d = _mm256_add_epi32(_mm256_set1_epi32(d0), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  alignas(32) int32_t q[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(q), ScaledDiv1000(d, _mm256_set1_ps(ScaleOf1000(k))));
  for (int j = 0; j < 8; ++j)
    if (q[j] != static_cast<int64_t>(d0 + j) * k / 1000) return j;
  return -1;
}

LMV_TARGET_AVX2 __m256i Small(__m256i x) { return Div1000Small(x); }
LMV_TARGET_AVX2 __m256i Exact(__m256i x) { return Div1000(x); }

}  // namespace

TEST(CoreDivision, SinglePrecisionFormIsTheFloorOnItsWholeDomain) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  for (uint32_t x = 0; x < static_cast<uint32_t>(kDiv1000SmallLimit); x += 8) {
    const int k = FirstWrong(x, Small);
    ASSERT_EQ(k, -1) << "x = " << x + k;
  }
  // Just past the domain it is no longer exact everywhere: the limit is not loose by a factor
  // that would hide a wrong bound.
  bool wrong = false;
  for (uint32_t x = 4u << 20; x < (8u << 20) && !wrong; x += 8) wrong = FirstWrong(x, Small) >= 0;
  EXPECT_TRUE(wrong);
}

TEST(CoreDivision, IntegerFormIsTheFloorAcrossUnsignedInts) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  for (uint64_t x = 0; x < (uint64_t{1} << 32) - 8; x += 999983) {
    const int k = FirstWrong(static_cast<uint32_t>(x), Exact);
    ASSERT_EQ(k, -1) << "x = " << x + k;
  }
  EXPECT_EQ(FirstWrong(0xFFFFFFF8u, Exact), -1);
}

// Every multiplier up to 2^20 in magnitude, each with every d of its domain (|d x k| < 2^22),
// which holds the tinted gains (|d| <= 255) and the levels factors.
TEST(CoreDivision, ScaledFormIsTheTruncatedQuotientOnItsWholeDomain) {
  if (!CoreVectorPathAvailable()) GTEST_SKIP() << "no AVX2 on this processor";
  for (int32_t k = -(1 << 20); k <= (1 << 20); ++k) {
    const int32_t reach = k == 0 ? 1 << 20 : (kScaleOf1000Limit - 1) / (k < 0 ? -k : k);
    for (int32_t d = -reach; d <= reach - 7; d += 8) {
      const int j = FirstWrongScaled(d, k);
      ASSERT_EQ(j, -1) << "k = " << k << ", d = " << d + j;
    }
    ASSERT_EQ(FirstWrongScaled(reach - 7, k), -1) << "k = " << k;
  }
  // The rounding away from zero matters: k / 1000 rounded to nearest loses exact quotients.
  bool wrong = false;
  for (int32_t k = 1; k < 20000 && !wrong; ++k) {
    const float c = static_cast<float>(k) / 1000.0f;
    for (int32_t d = 1; d <= 255 && !wrong; ++d)
      wrong = static_cast<int32_t>(static_cast<float>(d) * c) != d * k / 1000;
  }
  EXPECT_TRUE(wrong);
}
#endif
