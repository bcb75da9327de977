/*
 * Checks colour conversions and small grey-image helpers against values worked out by hand. Each
 * test calls the functions on its own local data, so the order of the tests does not matter. The
 * calls with HSV in their names work with HSL lightness: pure red gives 0.5, where an HSV value
 * would be 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/ColorSpaces.h"

namespace {

TEST(ColorSpaces, LabOfWhiteAndBlack) {
  double L, a, b;
  RGB2Lab(255, 255, 255, &L, &a, &b);
  EXPECT_NEAR(L, 100.0, 0.01);
  EXPECT_NEAR(a, 0.0, 0.01);
  EXPECT_NEAR(b, 0.0, 0.01);
  RGB2Lab(0, 0, 0, &L, &a, &b);
  EXPECT_NEAR(L, 0.0, 1e-9);
  double X, Y, Z;
  RGB2XYZ(255, 255, 255, &X, &Y, &Z);
  EXPECT_NEAR(Y, 1.0, 1e-6);
  EXPECT_NEAR(Z, 1.0888, 1e-3);
}

struct HslCase {
  int r, g, b;
  double h, s, l;
};

TEST(ColorSpaces, HslThroughHsv) {
  const HslCase cases[] = {{255, 0, 0, 0, 1, 0.5}, {0, 255, 0, 120, 1, 0.5}, {128, 128, 128, 0, 0, 128 / 255.0},
                           {0, 0, 255, 240, 1, 0.5}};
  for (const HslCase& c : cases) {
    double h, s, l;
    RGB2HSV(c.r, c.g, c.b, &h, &s, &l);
    EXPECT_NEAR(h, c.h, 1e-4) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(s, c.s, 1e-9);
    EXPECT_NEAR(l, c.l, 1e-9);
  }
  double h, s, l;
  // This variant returns the lightness, and both it and the saturation are in percent rather than
  // 0 to 1.
  EXPECT_DOUBLE_EQ(RGB2HSV_(255, 0, 0, &h, &s, &l), 50.0);
  EXPECT_EQ(h, 0.0);
  EXPECT_DOUBLE_EQ(s, 100.0);
}

TEST(ColorSpaces, HslBackToRgb) {
  int r, g, b;
  HSV2RGB(&r, &g, &b, 200.0, 0.0, 0.3);
  EXPECT_EQ(r, static_cast<int>(255 * 0.3));
  EXPECT_EQ(g, r);
  EXPECT_EQ(b, r);
  HSV2RGB(&r, &g, &b, 360.0, 1.0, 0.5);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 0);
  EXPECT_EQ(b, 0);
  // The hue is quantised to 256 steps, so a round trip is close but not exact.
  HSV2RGB(&r, &g, &b, 100.0, 0.8, 0.4);
  double h, s, l;
  RGB2HSV(r, g, b, &h, &s, &l);
  EXPECT_NEAR(h, 100.0, 2.0);
  // Pins the quantisation: an exact round trip would fail here.
  EXPECT_NE(h, 100.0);
}

TEST(ColorSpaces, GreyUtilities) {
  const uint8_t src[6] = {127, 1, 2, 128, 3, 4};
  uint8_t mask[2];
  // The first sample of each pixel decides, with the threshold between 127 and 128.
  fillGreyFromRgb(mask, src, 2, 1, 6, 3);
  EXPECT_EQ(mask[0], 0);
  EXPECT_EQ(mask[1], 255);
  uint8_t rgba[8] = {0, 0, 0, 9, 0, 0, 0, 9};
  const uint8_t grey[2] = {10, 20};
  greyBufToRGB(grey, rgba, 2, 1, 8, 4);
  EXPECT_EQ(rgba[4], 20);
  EXPECT_EQ(rgba[6], 20);
  EXPECT_EQ(rgba[7], 9);
  EXPECT_EQ(capTo255(300.0), 255);
  EXPECT_EQ(capTo255(-2.0), 0);
  EXPECT_EQ(capTo255(17.9), 17);
  EXPECT_TRUE(areClose(10, 11, 1.5f));
  // The limit itself is excluded: a difference of 1 is not close at 1.0.
  EXPECT_FALSE(areClose(10, 11, 1.0f));
  std::vector<uint8_t> a(100 * 100, 7), b = a;
  // Identical planes score 99 * 99 / 10000 here, not 1.
  EXPECT_FLOAT_EQ(compareBW(a.data(), b.data(), 100, 100, 1), 0.9801f);
  float mean, dev;
  std::vector<uint8_t> plane = {1, 3, 1, 3};
  calcGreyStatsInRect(plane.data(), 2, 0, 0, 2, 2, &mean, &dev);
  EXPECT_FLOAT_EQ(mean, 2.0f);
  // The squared deviations sum to 4 and are divided by n - 1 = 3.
  EXPECT_NEAR(dev, std::sqrt(4.0 / 3.0), 1e-6);
  calcGreyStatsInRect(plane.data(), 2, 0, 0, 0, 0, &mean, &dev);
  EXPECT_EQ(mean, 0.0f);
  uint8_t pixels[64] = {0};
  ToolboxImage image{pixels, 1, 0, 0, 8};
  int bps = 0;
  EXPECT_EQ(getRow(&image, 5, 1, 2, &bps), pixels + 2 * 2 + 2 * (2 * 8 + 3));
  EXPECT_EQ(bps, 2);
}

}  // namespace
