/*
 * Holds the skin tone stage to known results. Skin8 packs one pixel into interleaved bytes, runs
 * the 8-bit stage on them in place and returns what they became, for comparison channel by
 * channel. The weight tables are checked on their own, and the 16-bit stage must agree with the
 * 8-bit results scaled by 256.
 */
#include "core/SkinTone.h"

#include <gtest/gtest.h>

namespace {

struct Px {
  int r, g, b;
};

Px Skin8(Px in, float strength) {
  uint8_t p[3] = {static_cast<uint8_t>(in.r), static_cast<uint8_t>(in.g),
                  static_cast<uint8_t>(in.b)};
  // One row of one pixel, so the step between pixels and the row stride are both 3 bytes.
  sdf_modi_skin_ia8(p, p + 1, p + 2, 1, 1, 3, 3, strength);
  return Px{p[0], p[1], p[2]};
}

}  // namespace

TEST(SkinTone, EightBitCases) {
  // Green at 60 % of red (120 of 200) moves, while 35 % (70 of 200) and 85 % (170 of 200) stay, as
  // do reds of 128 and 129, where the level weight is near zero.
  struct Case {
    Px in;
    float strength;
    Px want;
  } cases[] = {
      {{200, 120, 100}, 1.0f, {200, 131, 107}}, {{200, 120, 100}, 0.5f, {200, 125, 103}},
      {{200, 120, 125}, 1.0f, {200, 129, 123}}, {{160, 100, 80}, 1.0f, {160, 104, 82}},
      {{230, 150, 110}, 1.0f, {230, 158, 118}}, {{255, 200, 150}, 1.0f, {255, 199, 150}},
      {{128, 90, 70}, 1.0f, {128, 90, 70}},     {{129, 90, 70}, 1.0f, {129, 90, 70}},
      {{200, 70, 60}, 1.0f, {200, 70, 60}},     {{200, 170, 140}, 1.0f, {200, 170, 140}},
      {{200, 100, 121}, 1.0f, {200, 100, 121}},  // blue 21 % of (red - green) above green
      {{200, 120, 100}, 0.0f, {200, 120, 100}},
  };
  for (const Case& c : cases) {
    Px out = Skin8(c.in, c.strength);
    EXPECT_EQ(out.r, c.want.r);
    EXPECT_EQ(out.g, c.want.g) << c.in.r << "," << c.in.g << "," << c.in.b;
    EXPECT_EQ(out.b, c.want.b) << c.in.r << "," << c.in.g << "," << c.in.b;
  }
}

TEST(SkinTone, TableValues) {
  // The level weights fit sin^2 over a quarter turn of 64 steps from index 127: index 160 is 33
  // steps in, about 46.4 degrees, which gives 0.5245.
  const float* bb = SkinLevelWeights8();
  const float* bc = SkinBlueExcessWeights();
  const float* bd = SkinRatioWeights();
  struct Case {
    const float* t;
    int i;
    float v;
  } cases[] = {{bb, 127, 0},        {bb, 128, 0.000602f}, {bb, 129, 0.002408f}, {bb, 144, 0.16422f},
               {bb, 160, 0.524534f}, {bb, 176, 0.870476f}, {bb, 190, 0.999398f}, {bb, 191, 1},
               {bb, 255, 1},         {bd, 35, 1},          {bd, 36, 0.996057f},  {bd, 48, 0.468605f}, {bd, 49, 0.406309f},
               {bd, 60, 0},          {bd, 72, 0.468605f},  {bd, 84, 0.996057f},  {bd, 85, 1},
               {bd, 100, 1},         {bc, 1, 0.999753f},   {bc, 50, 0.5f},       {bc, 99, 0.000247f},
               {bc, 100, 0}};
  // The ratio weight falls as sin^2 from index 35 to 60 and rises symmetrically to 85, so
  // indices 48 and 72 (both 12 from the middle) carry the same weight.
  for (const Case& c : cases) EXPECT_NEAR(c.t[c.i], c.v, 1e-6) << c.i;
  float g[101];
  s_make_gbra_wght_1a(0.0f, g);
  EXPECT_LT(g[100], 1e-12f);
  float s[300];
  // The returned 192 is one past the upper index, 191.
  EXPECT_EQ(s_make_strn_wght_1a(128, 191, s, 256), 192);
}

TEST(SkinTone, SixteenBit) {
  // Red 32768 is 128 * 256, too dark to move although green is 60 % of it; 60000 is bright enough,
  // but its green is only 35 %.
  struct Case {
    int r, g, b;
    bool changes;
  } cases[] = {{32768, 19661, 16384, false}, {52000, 31200, 26000, true}, {60000, 21000, 3000, false}};
  for (const Case& c : cases) {
    uint16_t p[3] = {static_cast<uint16_t>(c.r), static_cast<uint16_t>(c.g),
                     static_cast<uint16_t>(c.b)};
    sdf_modi_skin_ia16(p, p + 1, p + 2, 1, 1, 3, 3, 1.0f);
    EXPECT_EQ(p[0], c.r);
    EXPECT_EQ(p[1] != c.g || p[2] != c.b, c.changes) << c.r;
  }
  // Red at 49152 or more has full level weight: the same move as the 8-bit stage's top quarter,
  // scaled by 256 up to truncation.
  uint16_t p[3] = {230 * 256, 150 * 256, 110 * 256};
  sdf_modi_skin_ia16(p, p + 1, p + 2, 1, 1, 3, 3, 1.0f);
  EXPECT_NEAR(p[1] / 256.0, 158.0, 1.0);
  EXPECT_NEAR(p[2] / 256.0, 118.0, 1.0);
}

// Zero rows, then a negative width. In a one-pixel region the same green would rise to 131.
TEST(SkinTone, EmptyRegionUntouched) {
  uint8_t p[3] = {200, 120, 100};
  sdf_modi_skin_ia8(p, p + 1, p + 2, 0, 1, 3, 3, 1.0f);
  sdf_modi_skin_ia8(p, p + 1, p + 2, 1, -1, 3, 3, 1.0f);
  EXPECT_EQ(p[1], 120);
}
