#include "noise/NoisePrimitives.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

namespace {

// The noise code's four-direction table and the square-root magnitude table.
struct Tables {
  std::vector<uint8_t> magnitude = std::vector<uint8_t>(10000);
  std::vector<uint8_t> direction = std::vector<uint8_t>(512 * 512);
  Tables() {
    for (int v = 0; v < 10000; ++v) magnitude[v] = static_cast<uint8_t>(sqrt(double(v)));
    const double t = 0.41421356237309503;
    for (int gy = -255; gy <= 256; ++gy) {
      for (int gx = -255; gx <= 256; ++gx) {
        uint8_t code;
        if (fabs(double(gy)) * t > fabs(double(gx))) {
          code = 2;
        } else if (fabs(double(gx)) * t > fabs(double(gy)) || (gx == 0 && gy == 0)) {
          code = 0;
        } else {
          code = gx * gy > 0 ? 1 : 3;
        }
        direction[(gy + 255) * 512 + gx + 255] = code;
      }
    }
  }
};

// The gx each pixel gets, read back through an identity direction table (code = gx + 128).
std::vector<int> gradientX(const std::vector<uint8_t>& plane, int w, int h) {
  std::vector<uint8_t> magTable(10000, 0), dirTable(512 * 512);
  for (int gy = -255; gy <= 256; ++gy)
    for (int gx = -255; gx <= 256; ++gx)
      dirTable[(gy + 255) * 512 + gx + 255] = static_cast<uint8_t>(std::max(-128, std::min(127, gx)) + 128);
  std::vector<uint8_t> mag(plane.size()), dir(plane.size());
  CalcModuleAndOrientationOfGradients(mag.data(), dir.data(), plane.data(), w, h, w,
                                      magTable.data(), dirTable.data());
  std::vector<int> gx(plane.size());
  for (size_t i = 0; i < plane.size(); ++i) gx[i] = int(dir[i]) - 128;
  return gx;
}

TEST(GradientPrimitives, FlatPlaneHasNoGradientAndNoSignal) {
  Tables t;
  const int w = 9, h = 7;
  std::vector<uint8_t> plane(w * h, 77), mag(w * h, 1), dir(w * h, 9);
  CalcModuleAndOrientationOfGradients(mag.data(), dir.data(), plane.data(), w, h, w,
                                      t.magnitude.data(), t.direction.data());
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(mag[i], 0);
    EXPECT_EQ(dir[i], 0);
  }
  std::vector<uint8_t> strength(w * h, 5), coherence(w * h, 5), threshold(w * h, 1);
  CalcProbSignal(strength.data(), coherence.data(), mag.data(), dir.data(), w, h, w,
                 threshold.data());
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(strength[i], 0);
    EXPECT_EQ(coherence[i], 0);
    EXPECT_EQ(dir[i], 4);
  }
}

TEST(GradientPrimitives, StepEdgeGivesFullGradientBesideTheEdgeOnly) {
  Tables t;
  const int w = 8, h = 5;
  std::vector<uint8_t> plane(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) plane[y * w + x] = x < 4 ? 0 : 255;
  std::vector<uint8_t> mag(w * h), dir(w * h);
  CalcModuleAndOrientationOfGradients(mag.data(), dir.data(), plane.data(), w, h, w,
                                      t.magnitude.data(), t.direction.data());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // gx = 255 in the two columns beside the step: 65025 clamps to 9999, magnitude 99.
      EXPECT_EQ(mag[y * w + x], (x == 3 || x == 4) ? 99 : 0) << x << "," << y;
    }
  }
  // A direction table that marks (gx, gy) = (255, 0) shows where the full gradient is.
  std::vector<uint8_t> marks(512 * 512, 0);
  marks[(0 + 255) * 512 + 255 + 255] = 1;
  CalcModuleAndOrientationOfGradients(mag.data(), dir.data(), plane.data(), w, h, w,
                                      t.magnitude.data(), marks.data());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(dir[y * w + x], (x == 3 || x == 4) ? 1 : 0);
}

TEST(GradientPrimitives, DifferencesTruncateTowardZero) {
  struct Case {
    uint8_t left[3];   // column left of the centre, top to bottom
    uint8_t right[3];  // column right of the centre
    int expected;      // gx of the centre pixel
  };
  // V = top + 2 * middle + bottom; gx = (V right - V left) / 4, truncated toward zero.
  const Case cases[] = {
      {{1, 3, 0}, {0, 0, 0}, -1},  // V difference -7
      {{1, 1, 2}, {0, 0, 0}, -1},  // -5
      {{1, 1, 0}, {0, 0, 0}, 0},   // -3
      {{0, 0, 0}, {1, 1, 0}, 0},   // 3
      {{0, 0, 0}, {1, 3, 0}, 1},   // 7
      {{0, 0, 0}, {4, 4, 4}, 4},   // 16
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> plane(9, 0);
    for (int y = 0; y < 3; ++y) {
      plane[y * 3 + 0] = c.left[y];
      plane[y * 3 + 2] = c.right[y];
    }
    EXPECT_EQ(gradientX(plane, 3, 3)[4], c.expected);
  }
}

TEST(GradientPrimitives, SignalLikelihoodsOfACoherentNeighbourhood) {
  const int w = 5, h = 5;
  std::vector<uint8_t> mag(w * h, 50), dir(w * h, 1), threshold(w * h, 40);
  std::vector<uint8_t> strength(w * h), coherence(w * h), weak(w * h);
  CalcProbWeakSignal(weak.data(), mag.data(), w, h, w, threshold.data());
  CalcProbSignal(strength.data(), coherence.data(), mag.data(), dir.data(), w, h, w,
                 threshold.data());
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(strength[i], 99);
    EXPECT_EQ(coherence[i], 99);
    EXPECT_EQ(weak[i], 99);
    EXPECT_EQ(dir[i], 1);
  }
  EXPECT_DOUBLE_EQ(strength[12] * coherence[12] / 10000.0, 0.9801);

  // One strong pixel in the middle of weak ones: the centre sees 1 of 9, a corner (clamped)
  // sees the middle once only when it is a neighbour.
  std::fill(mag.begin(), mag.end(), 10);
  mag[12] = 60;
  std::fill(dir.begin(), dir.end(), 0);
  dir[12] = 3;
  CalcProbSignal(strength.data(), coherence.data(), mag.data(), dir.data(), w, h, w,
                 threshold.data());
  EXPECT_EQ(strength[12], 11);
  EXPECT_EQ(coherence[12], 88);  // eight neighbours with code 0
  EXPECT_EQ(dir[12], 0);
  EXPECT_EQ(strength[0], 0);
}

TEST(GradientPrimitives, ReductionKeepsFlatPlanesFlatAndPacksTheResult) {
  std::vector<uint8_t> dither(65536);
  srand(1);
  for (auto& d : dither) d = static_cast<uint8_t>(rand() % 32);
  std::vector<uint8_t> plane(32 * 32, 200);
  plane.resize(32 * 32 + 16, 7);  // bytes beyond the plane must stay untouched
  int32_t position = 0;
  Transform2DByte(plane.data(), 32, 32, &position, dither.data());
  for (int i = 0; i < 256; ++i) EXPECT_EQ(plane[i], 200) << i;
  for (int i = 32 * 32; i < 32 * 32 + 16; ++i) EXPECT_EQ(plane[i], 7);
  // 32 row offsets and 16 column offsets.
  EXPECT_EQ(position, 48);
}

// Reference of one reduction on a separate buffer, written straight from the filter's rule.
std::vector<uint8_t> referenceReduce(std::vector<uint8_t> p, int w, int h,
                                     const std::vector<uint8_t>& dither, int32_t* pos) {
  auto next = [&]() {
    const int32_t old = *pos;
    const int d = dither[old];
    *pos = old >= 32767 ? dither[old + 1] : old + 1;
    return d;
  };
  auto at = [](const std::vector<int>& x, int n, int i) {
    if (i == -1) return x[1];
    if (i == -2) return x[2];
    if (i == n) return x[n - 2];
    if (i == n + 1) return x[n - 3];
    return x[i];
  };
  const int ow = (w + 1) / 2, hh = h / 2, cw = w / 2;
  std::vector<std::vector<int>> rows(h, std::vector<int>(ow));
  for (int y = 0; y < h; y += 2) {
    for (int k = 0; k < 2; ++k) {
      const int d = next();
      if (y + k >= 2 * hh) continue;
      std::vector<int> x(p.begin() + (y + k) * w, p.begin() + (y + k + 1) * w);
      for (int i = 0; i < ow; ++i)
        rows[y + k][i] = (at(x, w, 2 * i - 2) + 8 * at(x, w, 2 * i - 1) + 14 * x[2 * i] +
                          8 * at(x, w, 2 * i + 1) + at(x, w, 2 * i + 2) + dither[d + i]) >> 5;
    }
  }
  std::vector<uint8_t> out(cw * hh);
  for (int j = 0; j < cw; ++j) {
    const int d = next();
    std::vector<int> x(2 * hh);
    for (int r = 0; r < 2 * hh; ++r) x[r] = rows[r][j];
    for (int k = 0; k < hh; ++k)
      out[k * cw + j] = uint8_t((at(x, 2 * hh, 2 * k - 2) + 8 * at(x, 2 * hh, 2 * k - 1) +
                                 14 * x[2 * k] + 8 * at(x, 2 * hh, 2 * k + 1) +
                                 at(x, 2 * hh, 2 * k + 2) + dither[d + k]) >> 5);
  }
  return out;
}

// Odd widths and even heights: the number of dither offsets an odd height draws is read two ways
// by the pieces of this engine, so odd heights are left to the reduction's own tests.
TEST(GradientPrimitives, ReductionMatchesTheFilterRuleOnOddWidths) {
  std::vector<uint8_t> dither(65536);
  srand(1);
  for (auto& d : dither) d = static_cast<uint8_t>(rand() % 32);
  const int sizes[][2] = {{32, 32}, {13, 10}, {9, 12}, {7, 8}};
  for (const auto& s : sizes) {
    const int w = s[0], h = s[1];
    std::vector<uint8_t> plane(w * h);
    for (int i = 0; i < w * h; ++i) plane[i] = uint8_t((i * 37 + (i / w) * 11) & 255);
    int32_t refPos = 5, pos = 5;
    const std::vector<uint8_t> expected = referenceReduce(plane, w, h, dither, &refPos);
    Transform2DByte(plane.data(), w, h, &pos, dither.data());
    EXPECT_EQ(pos, refPos);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(plane[i], expected[i]) << w << "x" << h << " " << i;
  }
}

TEST(GradientPrimitives, DitherPositionRestartsFromTheTable) {
  std::vector<uint8_t> dither(65536, 0);
  dither[32767] = 0;
  dither[32768] = 17;
  std::vector<uint8_t> plane(4 * 2, 10);
  int32_t position = 32767;
  Transform2DByte(plane.data(), 4, 2, &position, dither.data());
  // First draw resets to table[32768] = 17, then 18 (second row), then two columns: 19, 20.
  EXPECT_EQ(position, 20);
}

}  // namespace
