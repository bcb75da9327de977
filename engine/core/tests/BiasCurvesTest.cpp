/*
 * Checks the bias curve tables, the offsets behind them and the lookup between entries. The first
 * curve is tested as a factor whose neutral value is 1, the other three as tone maps whose neutral
 * form is level / 255. The offset functions are also called directly, so a wrong table can be told
 * from a wrong offset.
 */
#include "core/BiasCurves.h"

#include <gtest/gtest.h>

TEST(BiasCurves, ScaleZeroIsNeutral) {
  float t[256];
  s_tone_cur1_1a(t, 0.0f);
  for (float v : t) EXPECT_EQ(v, 1.0f);
  void (*tone[3])(float*, float) = {s_tone_cur2_1a, s_tone_cur3_1a, s_tone_cur4_1a};
  for (auto f : tone) {
    f(t, 0.0f);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(t[i], static_cast<float>(i) / 255.0f);
  }
}

TEST(BiasCurves, ScaleOneCheckValues) {
  float a[256], b[256];
  s_tone_cur1_1a(a, 1.0f);
  for (int i = 0; i <= 115; ++i) EXPECT_NEAR(a[i], 0.8f, 1e-7);
  EXPECT_NEAR(a[255], 0.9f, 1e-7);
  EXPECT_NEAR(a[127], 0.8023529f, 1e-7);
  s_tone_cur2_1a(b, 1.0f);
  // Levels 23 and 232 mirror each other (23 + 232 = 255), so their offsets are equal and opposite.
  EXPECT_NEAR(b[23], 23.0f / 255 - 0.0450799f, 1e-7);
  EXPECT_NEAR(b[232], 232.0f / 255 + 0.0450799f, 1e-7);
  void (*tone[3])(float*, float) = {s_tone_cur2_1a, s_tone_cur3_1a, s_tone_cur4_1a};
  for (auto f : tone) {
    f(b, 1.0f);
    EXPECT_EQ(b[0], 0.0f);
    EXPECT_NEAR(b[255], 1.0f, 1e-7);
  }
}

TEST(BiasCurves, OffsetShapes) {
  struct Case {
    float (*d)(int);
    int level;
    float value;
  } cases[] = {
      {BiasOffsetD2, 23, -0.0450799f}, {BiasOffsetD2, 232, 0.0450799f},
      {BiasOffsetD2, 127, (127 - 127.5f) / 2295}, {BiasOffsetD3, 14, -0.0094336f},
      {BiasOffsetD3, 51, 0.0f},        {BiasOffsetD3, 231, 0.0469281f},
      {BiasOffsetD4, 19, -0.0375817f}, {BiasOffsetD4, 30, (30 - 51.0f) / 765},
      {BiasOffsetD4, 56, 0.0000871f},  {BiasOffsetD4, 100, (100 - 51.0f) / 3825},
      {BiasOffsetD4, 240, 0.0402614f},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.d(c.level), c.value, 1e-7) << c.level;
  // The offset is odd about 127.5: level 127 gives -0.5 / 2295 and level 128 gives +0.5 / 2295.
  for (int i = 0; i < 256; ++i) EXPECT_NEAR(BiasOffsetD2(255 - i), -BiasOffsetD2(i), 1e-7);
}

// A 16-bit level is divided by 256 to find its place: 384 is 1.5, halfway between 1 and 4, so 2.5.
// Levels beyond 65280 (255 * 256) hold the last entry and negative ones the first.
TEST(BiasCurves, InterpolateAtSixteenBitLevels) {
  float t[256];
  for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i * i);
  EXPECT_EQ(Interpolate(t, 65280), t[255]);
  EXPECT_EQ(Interpolate(t, 65535), t[255]);
  EXPECT_EQ(Interpolate(t, 384), (t[1] + t[2]) / 2);
  EXPECT_EQ(Interpolate(t, 512), t[2]);
  EXPECT_EQ(Interpolate(t, -4), t[0]);
}
