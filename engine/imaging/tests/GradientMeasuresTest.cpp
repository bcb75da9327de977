#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/GradientMeasures.h"
#include "noise/tests/NoiseTestImages.h"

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

// The edge level is the root of four times the mean squared magnitude (twice the root mean
// square), so the strongest magnitudes of a map capped at 99 can lie above it.
struct EdgeLevelCase {
  const char* name;
  int width, height;
  int every;  // one sample in `every` (column-wise) holds `strong`, the rest `weak`
  uint8_t strong, weak;
  float level;
};

TEST(GradientMeasures, EdgeLevelIsTwiceTheRootMeanSquare) {
  const EdgeLevelCase cases[] = {
      {"all 16, sampled every column", 200, 10, 1, 16, 16, 32.0f},
      {"all 16, sampled every 2nd row and column", 601, 10, 1, 16, 16, 32.0f},
      {"all zero", 400, 10, 1, 0, 0, 0.0f},
      // mean square 9801 / 10 = 980.1: the strong samples at 99 lie above 2 x 31.31
      {"sparse edges at 99", 100, 10, 10, 99, 0, static_cast<float>(std::sqrt(4.0 * 980.1))},
  };
  for (const EdgeLevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> map(static_cast<size_t>(c.width) * c.height);
    for (size_t i = 0; i < map.size(); ++i) map[i] = (i % c.width) % c.every == 0 ? c.strong : c.weak;
    const float level = calcEdgeThreshold(map.data(), c.width, c.height);
    EXPECT_NEAR(level, c.level, 1e-4f);
    if (c.strong > c.weak) {
      EXPECT_GT(static_cast<float>(c.strong), level);
    }
  }
  // Only every (width / 300)-th row and column is read: a strong sample off that grid is unseen.
  std::vector<uint8_t> grid(601 * 10, 16);
  grid[601 * 1 + 1] = 99;
  EXPECT_FLOAT_EQ(calcEdgeThreshold(grid.data(), 601, 10), 32.0f);
}

// HSL lightness of a photo, as the sharpness estimate builds it.
std::vector<uint8_t> lightness(const TestPhoto& photo) {
  std::vector<uint8_t> grey(static_cast<size_t>(photo.width) * photo.height);
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t* p = photo.rgb.data() + 3 * i;
    grey[i] = static_cast<uint8_t>((std::min({p[0], p[1], p[2]}) + std::max({p[0], p[1], p[2]})) / 2);
  }
  return grey;
}

// 5 x 5 box blur with the border samples repeated, integer mean truncated.
std::vector<uint8_t> boxBlur5(const std::vector<uint8_t>& grey, int w, int h) {
  std::vector<uint8_t> out(grey.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int sum = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          sum += grey[static_cast<size_t>(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)];
      out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(sum / 25);
    }
  return out;
}

// The sharpness estimate measures edge widths only where the gradient is mainly vertical (codes 2
// and 5) and its magnitude exceeds the edge level; on real photos, sharp or blurred, such pixels
// must exist, or the estimate falls back on contrast alone.
TEST(GradientMeasures, EdgeLevelLeavesMeasurableEdgesOnPhotos) {
  for (const char* name : {"motorcycle.jpg", "astronaut.jpg", "coffee.jpg", "chelsea.jpg"}) {
    SCOPED_TRACE(name);
    const TestPhoto photo = loadPhoto(name);
    ASSERT_FALSE(photo.rgb.empty());
    const int w = photo.width, h = photo.height;
    const std::vector<uint8_t> sharp = lightness(photo);
    float levels[2] = {0, 0};
    int index = 0;
    for (const std::vector<uint8_t>& grey : {sharp, boxBlur5(sharp, w, h)}) {
      std::vector<uint8_t> magnitude(grey.size()), orientation(grey.size());
      fillSobel(magnitude.data(), grey.data(), w, h, orientation.data());
      const float level = calcEdgeThreshold(magnitude.data(), w, h);
      size_t edges = 0, vertical = 0;
      for (size_t i = 0; i < grey.size(); ++i) {
        if (!(magnitude[i] > level)) continue;
        ++edges;
        if (orientation[i] == 2 || orientation[i] == 5) ++vertical;
      }
      EXPECT_LT(level, 99.0f);
      // an edge is a minority of the pixels, but more than a stray few
      EXPECT_GT(edges, grey.size() / 100);
      EXPECT_LT(edges, grey.size() / 4);
      EXPECT_GT(vertical, grey.size() / 400);
      levels[index++] = level;
    }
    EXPECT_LT(levels[1], levels[0]);  // blurring weakens the gradients and the level with them
  }
}

TEST(GradientMeasures, BlockDeviation) {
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
