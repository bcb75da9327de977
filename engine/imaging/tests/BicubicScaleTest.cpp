/*
 * Checks the bicubic scaler through its kernel weights, small images with values worked out by
 * hand, and a comparison of the threaded and single-threaded results. Thread failure is provoked
 * by installing a replacement for the thread start function, which must be removed again so that
 * later calls do not use it.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <vector>

#include "imaging/BicubicScale.h"
#include "range/BandWorkers.h"

namespace {

TEST(Bicubic, KernelWeights) {
  EXPECT_NEAR(BiCubicR(0.0), 4.0 / 6, 1e-15);
  EXPECT_NEAR(BiCubicR(1.0), 1.0 / 6, 1e-15);
  EXPECT_NEAR(BiCubicR(-1.0), 1.0 / 6, 1e-15);
  EXPECT_EQ(BiCubicR(2.0), 0.0);
  double sum = 0;
  // Four neighbouring weights at any offset must add up to 1, or flat areas would change
  // brightness.
  for (int k = -1; k <= 2; ++k) sum += BiCubicR(k - 0.3);
  EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST(Bicubic, SameSizeSmoothsAndUniformLosesAtMostOneLevel) {
  std::vector<uint8_t> src(5 * 5 * 3, 0), dst(5 * 5 * 3);
  src[(2 * 5 + 2) * 3] = 216;
  BiCubicScale(src.data(), 5, 5, 15, 3, dst.data(), 5, 5, 15);
  // The centre keeps (4/6)^2 = 16/36 of 216, which is 96; a side neighbour gets 4/6 * 1/6, which
  // is 24.
  EXPECT_EQ(dst[(2 * 5 + 2) * 3], static_cast<int>(216 * 16.0 / 36));
  EXPECT_EQ(dst[(2 * 5 + 3) * 3], static_cast<int>(216 * 4.0 / 36));
  std::vector<uint8_t> uni(7 * 3 * 4, 90), out(11 * 5 * 4);
  BiCubicScale(uni.data(), 7, 3, 28, 4, out.data(), 11, 5, 44);
  for (uint8_t v : out) EXPECT_TRUE(v == 90 || v == 89);
  const uint8_t one[3] = {10, 20, 30};
  std::vector<uint8_t> big(9 * 4 * 3);
  BiCubicScale(one, 1, 1, 3, 3, big.data(), 9, 4, 27);
  for (size_t i = 0; i < big.size(); i += 3) EXPECT_GE(big[i + 2], 29);
}

TEST(Bicubic, FourThreadsGiveTheSameBytes) {
  const int sw = 37, sh = 23, dw = 61, dh = 1;
  std::vector<uint8_t> src(sw * sh * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 13);
  // Different fill values make a byte that neither call writes show up as a mismatch.
  std::vector<uint8_t> a(dw * dh * 3, 1), b(dw * dh * 3, 2);
  BiCubicScale(src.data(), sw, sh, sw * 3, 3, a.data(), dw, dh, dw * 3);
  ASSERT_EQ(BiCubicScaleMT(src.data(), sw, sh, sw * 3, 3, b.data(), dw, dh, dw * 3), 0);
  EXPECT_EQ(a, b);  // height 1: quadrants 1 and 3 are empty
}

std::atomic<int> g_started{0};
int failThird(pthread_t* t, void* (*body)(void*), void* arg) {
  // The counter is read before it is raised, so two starts succeed and the third returns an error
  // without creating a thread.
  if (g_started++ >= 2) return 11;
  return pthread_create(t, nullptr, body, arg);
}

TEST(Bicubic, FailedThreadStartReportsMinusTwoAfterJoining) {
  std::vector<uint8_t> src(16 * 16 * 3, 50), dst(32 * 32 * 3, 0);
  g_started = 0;
  LmvSetThreadCreateFunction(failThird);
  EXPECT_EQ(BiCubicScaleMT(src.data(), 16, 16, 48, 3, dst.data(), 32, 32, 96), -2);
  LmvSetThreadCreateFunction(nullptr);
  // Quadrants 1 and 2 (the left half) were started and finished before the call returned.
  EXPECT_GE(dst[(31 * 32 + 0) * 3], 49);
  // The top right corner still holds its initial 0, as its quadrant never ran.
  EXPECT_EQ(dst[(0 * 32 + 31) * 3], 0);
}

}  // namespace
