#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/GradientMeasures.h"

namespace {

TEST(GradientMeasures, FlatMapHasNoGradientAndOctantFour) {
  std::vector<uint8_t> in(12 * 9, 50), out(in.size(), 7), orient(in.size(), 9);
  fillSobel(out.data(), in.data(), 12, 9, orient.data());
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(out[i], 0);
    EXPECT_EQ(orient[i], 4);
  }
  fillSobel(out.data(), in.data(), 12, 9, nullptr);  // scratch orientation
  EXPECT_EQ(out[0], 0);
}

TEST(GradientMeasures, OctantTable) {
  std::vector<uint8_t> t(512 * 512);
  FillOctantDirectionTable(t.data());
  auto code = [&](int gx, int gy) { return t[(gy + 255) * 512 + gx + 255]; };
  EXPECT_EQ(code(5, 2), 0);
  EXPECT_EQ(code(2, 5), 1);
  EXPECT_EQ(code(-2, 5), 2);
  EXPECT_EQ(code(-5, 2), 3);
  EXPECT_EQ(code(-5, -2), 4);
  EXPECT_EQ(code(-2, -5), 5);
  EXPECT_EQ(code(2, -5), 6);
  EXPECT_EQ(code(5, -2), 7);
}

TEST(GradientMeasures, EdgeLevelAndBlockDeviation) {
  std::vector<uint8_t> sixteen(400 * 10, 16), zero(400 * 10, 0);
  EXPECT_FLOAT_EQ(calcEdgeThreshold(sixteen.data(), 400, 10), 64.0f);
  EXPECT_FLOAT_EQ(calcEdgeThreshold(zero.data(), 400, 10), 0.0f);
  std::vector<uint8_t> flat(40 * 40, 90);
  EXPECT_EQ(stdev_grey(flat.data(), 40, 40, 5), 0.0);
  std::vector<uint8_t> small(18 * 18, 1);
  EXPECT_EQ(stdev_grey(small.data(), 18, 18, 5), 0.0);  // fewer than four block rows
  // Alternating 0/255 columns: each 2x2 block has b^2 = 4 samples, M2 = 4 * 127.5^2.
  std::vector<uint8_t> stripes(8 * 8);
  for (int i = 0; i < 64; ++i) stripes[i] = (i % 2) ? 255 : 0;
  const double block = std::sqrt(4 * 127.5 * 127.5 / 5.0);
  EXPECT_NEAR(stdev_grey(stripes.data(), 8, 8, 2), block * 1 / (255.0 * 1 * 1), 1e-12);
}

TEST(GradientMeasures, StretchBinarizeAndFloor) {
  const uint8_t src[4] = {1, 2, 3, 4};
  std::vector<uint8_t> dst(16);
  stretchNNgrey(dst.data(), src, 4, 4, 2, 2);
  const uint8_t expected[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], expected[i]);
  const uint8_t g[4] = {0, 10, 50, 100};
  std::vector<uint8_t> bin(5 * 5, 7);
  binarizeSobel(bin.data(), g, 5, 5, 2, 2, 20.0f, 10.0f, true);
  EXPECT_EQ(bin[0], 255);   // 41 > 0
  EXPECT_EQ(bin[3], 255);   // 41 > 10, written to column 3 only (f = 3)
  EXPECT_EQ(bin[3 * 5], 0);  // 50 >= 41
  binarizeSobel(bin.data(), g, 5, 5, 2, 2, 0, 0, false);
  EXPECT_EQ(bin[3], 255 - 60);
  std::vector<uint8_t> m(100 * 2, 255);
  addGrad(m.data(), 2, 100, 100, 20, 55);
  EXPECT_EQ(m[79 * 2], 255);
  EXPECT_EQ(m[80 * 2], 255);
  EXPECT_EQ(m[90 * 2], static_cast<int>(255 - 200 * 10 / 20.0));
  EXPECT_LT(m[99 * 2], 70);
}

TEST(GradientMeasures, QuintilePrintsAndMapsLevels) {
  std::vector<int> hist(8, 10), levels(8, -1);
  int lower = 0, upper = 7;
  testing::internal::CaptureStdout();
  calcQuintile(levels.data(), hist.data(), &lower, &upper, 8);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "histMin = 0, histMax = 6\n");
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(levels[7], 6);
  for (int i = 1; i < 8; ++i) EXPECT_GE(levels[i], levels[i - 1]);
}

}  // namespace
