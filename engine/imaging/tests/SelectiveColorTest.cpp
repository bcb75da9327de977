/*
 * Checks the helper functions of the selective colour adjustment and then the adjustment itself on
 * one or two pixels at a time. Each call takes three shift tables and a mask, indexed by hue in
 * whole degrees, and changes the pixels in place. The cases cover greys, a mask that wraps past 0
 * degrees, 16-bit samples and both channel orders.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imaging/ColorSpaces.h"
#include "imaging/SelectiveColor.h"

namespace {

struct Tables {
  std::vector<int> hue = std::vector<int>(360, 0), sat = std::vector<int>(360, 0), light = std::vector<int>(360, 0);
  std::vector<uint8_t> mask = std::vector<uint8_t>(360, 0);
};

TEST(SelectiveColor, SoftRampAndAngles) {
  // The upper part of the ramp starts at 0.1, half the limit: 0.05 * 1.75 / 0.2 + 0.125 = 0.5625.
  // The same line reaches 1 at 0.2, and larger inputs stay there.
  EXPECT_DOUBLE_EQ(softmax(0.15, 0.2), 0.05 * 1.75 / 0.2 + 0.125);
  EXPECT_DOUBLE_EQ(softmax(0.05, 0.2), 0.0625);
  EXPECT_DOUBLE_EQ(softmax(0.3, 0.2), 1.0);
  EXPECT_TRUE(betweenAngles(10, 20, 15));
  EXPECT_TRUE(betweenAngles(350, 10, 355));
  EXPECT_FALSE(betweenAngles(10, 20, 0));
  // The range runs upwards from the first angle to the second, so 10 to 350 leaves out 0 while 350
  // to 10 passes through it.
  EXPECT_FALSE(betweenAngles(10, 350, 0));
  // The remainder keeps the sign of the dividend: -1.5, not 0.5.
  EXPECT_FLOAT_EQ(floatmod(-7.5f, 2.0f), -1.5f);
}

TEST(SelectiveColor, GreyPixelsComeBackUnchanged) {
  Tables t;
  for (int d = 0; d < 360; ++d) {
    t.mask[d] = 1;
    t.hue[d] = 90;
    t.sat[d] = 100;
    t.light[d] = 100;
  }
  uint8_t px[6] = {128, 128, 128, 40, 40, 40};
  doSelectiveColorHSL(px, 6, 2, 1, 0, 0, 0, t.hue.data(), t.sat.data(), t.light.data(), t.mask.data());
  EXPECT_EQ(px[0], 128);
  EXPECT_EQ(px[3], 40);
  EXPECT_EQ(px[5], 40);
}

TEST(SelectiveColor, HueShiftMovesMaskedColoursOnly) {
  Tables t;
  // A band around red needs two loops, since the tables end at 359 and start again at 0.
  for (int d = 350; d < 360; ++d) t.mask[d] = 1;
  for (int d = 0; d <= 10; ++d) t.mask[d] = 1;
  // Every degree carries the shift, so only the mask can keep blue unchanged.
  for (int d = 0; d < 360; ++d) t.hue[d] = 120;
  uint8_t px[6] = {255, 0, 0, 0, 0, 255};  // red (hue 0) in the mask, blue (240) outside
  doSelectiveColorHSL(px, 6, 2, 1, 0, 0, 0, t.hue.data(), t.sat.data(), t.light.data(), t.mask.data());
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 255);  // red became green
  EXPECT_EQ(px[2], 0);
  EXPECT_EQ(px[5], 255);  // blue untouched
  EXPECT_EQ(px[3], 0);
}

TEST(SelectiveColor, LightnessShiftAndSixteenBitLowBytes) {
  Tables t;
  for (int d = 0; d < 360; ++d) {
    t.mask[d] = 1;
    t.light[d] = 100;
  }
  // Pure red at lightness 0.5 with g = 1: L' = 0.5 * 1.5 - 0.5 * 0.5^8 = 0.748046875.
  int er, eg, eb;
  HSV2RGB(&er, &eg, &eb, 0.0, 1.0, 0.748046875);
  uint16_t px[4] = {0xff12, 0x0000, 0x0034, 0x7777};  // RGBA 16-bit: pure red by the high bytes
  doSelectiveColorHSL(reinterpret_cast<uint8_t*>(px), 8, 1, 1, 1, 0, 1, t.hue.data(), t.sat.data(),
                      t.light.data(), t.mask.data());
  // Results are 8-bit values moved to the high byte, so the low bytes 0x12 and 0x34 of the input
  // are gone.
  EXPECT_EQ(px[0], er * 256);
  EXPECT_EQ(px[1], eg * 256);
  EXPECT_EQ(px[2], eb * 256);
  EXPECT_EQ(px[3], 0x7777);
  // Unshifted pure red would have no green, so this proves that the lightness really changed.
  EXPECT_GT(eg, 0);
}

TEST(SelectiveColor, BlueFirstOrderGivesTheSameVisualResult) {
  Tables t;
  for (int d = 0; d < 360; ++d) {
    t.mask[d] = 1;
    t.sat[d] = -40;
    t.hue[d] = 30;
  }
  uint8_t rgb[3] = {200, 90, 30}, bgr[3] = {30, 90, 200};
  doSelectiveColorHSL(rgb, 3, 1, 1, 0, 0, 0, t.hue.data(), t.sat.data(), t.light.data(), t.mask.data());
  doSelectiveColorHSL(bgr, 3, 1, 1, 0, 1, 0, t.hue.data(), t.sat.data(), t.light.data(), t.mask.data());
  EXPECT_EQ(rgb[0], bgr[2]);
  EXPECT_EQ(rgb[1], bgr[1]);
  EXPECT_EQ(rgb[2], bgr[0]);
}

}  // namespace
