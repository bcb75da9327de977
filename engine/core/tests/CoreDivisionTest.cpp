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
#endif
