// The faster forms of the analysis kernels against the forms that define them: the same bits on
// random and structured input of many sizes.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "analysis/CartoonDetector.h"
#include "range/VectorPath.h"

namespace {

uint32_t bitsOf(float v) {
  uint32_t b;
  memcpy(&b, &v, sizeof(b));
  return b;
}

struct MagnitudeCase {
  const char* name;
  // The value of pixel i of n, from a generator seeded per case.
  std::function<uint8_t(std::mt19937&, int64_t i, int64_t n)> value;
};

TEST(AnalysisKernelForms, RunningMomentsMatchTheInOrderForm) {
  const MagnitudeCase cases[] = {
      {"uniform 0..99", [](std::mt19937& r, int64_t, int64_t) { return uint8_t(r() % 100); }},
      {"every byte", [](std::mt19937& r, int64_t, int64_t) { return uint8_t(r() & 255); }},
      {"photograph-like: small with rare edges",
       [](std::mt19937& r, int64_t, int64_t) {
         const uint32_t v = r();
         return uint8_t(v % 97 == 0 ? 60 + v % 40 : v % 7);
       }},
      {"zero, then a burst at the end",
       [](std::mt19937& r, int64_t i, int64_t n) { return uint8_t(i + 50 >= n ? 99 - r() % 3 : 0); }},
      {"constant", [](std::mt19937&, int64_t, int64_t) { return uint8_t(42); }},
      {"all zero", [](std::mt19937&, int64_t, int64_t) { return uint8_t(0); }},
      {"extremes alternating in runs",
       [](std::mt19937&, int64_t i, int64_t) { return uint8_t((i / 1237) % 2 ? 99 : 0); }},
      {"slow ramp with noise",
       [](std::mt19937& r, int64_t i, int64_t n) { return uint8_t((99 * i) / n + r() % 2); }},
  };
  const int64_t sizes[] = {0, 1, 2, 3, 17, 1001, 65537, 333333, 1234567};
  // With the wide vector forms where the processor has them, and with the plain ones.
  for (const bool wide : {true, false}) {
  SetCoreWideVectorPathEnabled(wide);
  for (const MagnitudeCase& c : cases) {
    for (const int64_t n : sizes) {
      std::mt19937 random(static_cast<uint32_t>(n * 7919 + strlen(c.name)));
      std::vector<uint8_t> magnitude(static_cast<size_t>(n) + 1);
      for (int64_t i = 0; i < n; ++i) magnitude[static_cast<size_t>(i)] = c.value(random, i, n);
      const CartoonMagnitudeMoments expected =
          CartoonMagnitudeRunningMomentsInOrder(magnitude.data(), n);
      const CartoonMagnitudeMoments got = CartoonMagnitudeRunningMoments(magnitude.data(), n);
      EXPECT_EQ(bitsOf(got.sum), bitsOf(expected.sum)) << c.name << ", " << n << " pixels";
      EXPECT_EQ(bitsOf(got.squaredDeviation), bitsOf(expected.squaredDeviation))
          << c.name << ", " << n << " pixels: " << got.squaredDeviation << " against "
          << expected.squaredDeviation << (wide ? " (wide forms)" : " (plain forms)");
    }
  }
  }
  SetCoreWideVectorPathEnabled(true);
}

// Every prefix of one long random run: a difference at any pixel would show in some prefix's
// total, and each prefix ends on a different state of the fast form's binade.
TEST(AnalysisKernelForms, RunningMomentsMatchOnEveryPrefixLength) {
  std::mt19937 random(20261215);
  std::vector<uint8_t> magnitude(300000);
  for (uint8_t& m : magnitude) m = uint8_t(random() % 4 == 0 ? random() % 100 : random() % 12);
  for (int64_t n = 60000; n <= int64_t(magnitude.size()); n += 997) {
    SetCoreWideVectorPathEnabled(n % 2 == 0);
    const CartoonMagnitudeMoments expected =
        CartoonMagnitudeRunningMomentsInOrder(magnitude.data(), n);
    const CartoonMagnitudeMoments got = CartoonMagnitudeRunningMoments(magnitude.data(), n);
    ASSERT_EQ(bitsOf(got.squaredDeviation), bitsOf(expected.squaredDeviation)) << n << " pixels";
    ASSERT_EQ(bitsOf(got.sum), bitsOf(expected.sum)) << n << " pixels";
  }
  SetCoreWideVectorPathEnabled(true);
}

}  // namespace
