/*
 * Checks the colour adjustment of dp2_apply, mostly against fixed sample values. Each case starts
 * from neutral settings and changes only the fields under test, so a difference can be traced to
 * them. Pixels are changed in place, in 8 or 16 bits, with or without alpha and in either channel
 * order. The last case looks below that, at the delta curves and the 256-entry tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/WhiteBalance.h"

namespace {

// The single non-zero value is a factor for which 1, not 0, means no change.
DP2Param neutral() { return DP2Param{0, 0, 0, 0, 1.0f, 0, 0, 0, 0, 0}; }

std::vector<uint8_t> applyToSamples(DP2Param p, const std::vector<int>& values, int channel) {
  std::vector<uint8_t> px(values.size() * 3, 0);
  // The other two channels stay 0, so this suits settings that treat channels separately;
  // saturation, which mixes them, has its own test.
  for (size_t i = 0; i < values.size(); ++i) px[i * 3 + channel] = static_cast<uint8_t>(values[i]);
  dp2_apply(p, px.data(), static_cast<int>(values.size()), 1, static_cast<int>(px.size()), 0, 0, 0, 1);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < values.size(); ++i) out.push_back(px[i * 3 + channel]);
  return out;
}

struct LutCase {
  const char* name;
  DP2Param params;
  int channel;
  // Paired by index, so both lists need the same length.
  std::vector<int> in, out;
};

TEST(WhiteBalance, CheckValues) {
  DP2Param red = neutral();
  red.iDeltaR = 20;
  DP2Param density = neutral();
  density.iDensity = 10;
  DP2Param gamma = neutral();
  gamma.fGamma = 2.0f;
  DP2Param contrastUp = neutral();
  contrastUp.iContrast = 50;
  DP2Param contrastDown = neutral();
  contrastDown.iContrast = -50;
  DP2Param flat = neutral();
  flat.iContrast = -100;
  // The expected numbers are what the tables produce, not an ideal curve: 255 becomes 253, 251 and
  // 249 under the red delta, density and gamma settings. At contrast -100 the curve is flat and
  // every input gives 94.
  const LutCase cases[] = {
      {"red delta", red, 0, {0, 64, 128, 191, 255}, {0, 76, 153, 229, 253}},
      {"red delta leaves green", red, 1, {0, 64, 128, 191, 255}, {0, 64, 128, 191, 255}},
      {"density", density, 1, {64, 128, 255}, {57, 115, 251}},
      {"gamma", gamma, 2, {64, 128, 255}, {16, 64, 249}},
      {"contrast +50", contrastUp, 0, {16, 64, 128, 192}, {5, 54, 144, 228}},
      {"contrast -50", contrastDown, 0, {0, 16, 64, 128, 192, 255}, {17, 34, 76, 111, 143, 200}},
      {"contrast -100", flat, 2, {0, 77, 255}, {94, 94, 94}},
  };
  for (const LutCase& c : cases) {
    std::vector<uint8_t> got = applyToSamples(c.params, c.in, c.channel);
    for (size_t i = 0; i < c.in.size(); ++i) EXPECT_EQ(got[i], c.out[i]) << c.name << " at " << c.in[i];
  }
}

TEST(WhiteBalance, NeutralAndIdentityTables) {
  std::vector<uint8_t> px(4 * 3 * 2);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 17 + 3);
  std::vector<uint8_t> before = px;
  dp2_apply(neutral(), px.data(), 4, 1, 24, 1, 0, 0, 1);  // 16-bit, nothing runs
  EXPECT_EQ(px, before);
  DP2Param same = neutral();
  // Density darkens and positive deltas brighten, so equal amounts in all three channels cancel
  // out.
  same.iDensity = same.iDeltaR = same.iDeltaG = same.iDeltaB = 10;
  dp2_apply(same, px.data(), 8, 1, 24, 0, 0, 0, 1);  // 8-bit identity tables
  EXPECT_EQ(px, before);
  dp2_apply(same, px.data(), 4, 1, 24, 1, 0, 0, 1);  // 16-bit: low bytes become 0
  // A 16-bit sample is looked up by its high byte, the second one here, and written back without
  // its low byte. Identity tables therefore still lose precision, unlike the neutral call above,
  // which runs nothing.
  for (size_t i = 0; i < px.size(); i += 2) {
    EXPECT_EQ(px[i], 0);
    EXPECT_EQ(px[i + 1], before[i + 1]);
  }
}

TEST(WhiteBalance, SaturationMinusHundredGivesGreyAndKeepsAlpha) {
  uint8_t px[8] = {200, 40, 90, 77, 10, 250, 30, 5};
  DP2Param p = neutral();
  p.iSaturation = -100;
  dp2_apply(p, px, 2, 1, 8, 0, 1, 0, 1);
  // Chroma 0.502 in both channels leaves R' = G' = B' = 1.164 (Y - 0.063), Y the studio luma.
  auto grey = [](int r, int g, int b) {
    // The same single-precision steps, rounded down. For (200, 40, 90) the weighted sum is 80.38
    // on the 0..255 scale, and 1.164 * 80.38 = 93.56 gives 93.
    const float R = r / 255.0f, G = g / 255.0f, B = b / 255.0f;
    const float Y = 0.257f * R + 0.504f * G + 0.098f * B + 0.063f;
    return static_cast<int>(std::floor(1.164f * (Y - 0.063f) * 255.0f));
  };
  const int first = grey(200, 40, 90), second = grey(10, 250, 30);
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(px[s], first);
    EXPECT_EQ(px[4 + s], second);
  }
  EXPECT_EQ(px[3], 77);
  EXPECT_EQ(px[7], 5);
}

TEST(WhiteBalance, BgrAndRgbGiveTheSameVisualResult) {
  DP2Param p = neutral();
  // Red and blue get different deltas, so confusing the two channels would show in the comparison.
  p.iDeltaR = 30;
  p.iDeltaB = -20;
  p.iSaturation = 25;
  p.iContrast = 20;
  uint8_t rgb[3] = {120, 60, 200}, bgr[3] = {200, 60, 120};
  dp2_apply(p, rgb, 1, 1, 3, 0, 0, 0, 1);
  dp2_apply(p, bgr, 1, 1, 3, 0, 0, 1, 1);
  EXPECT_EQ(rgb[0], bgr[2]);
  EXPECT_EQ(rgb[1], bgr[1]);
  EXPECT_EQ(rgb[2], bgr[0]);
}

TEST(WhiteBalance, SmoothDeltaCurvesAreMonotoneAndInverse) {
  for (int level : {2, 5, 10, 30, 60, 100}) {
    double up[100], down[100];
    dp2_delta_curve(level, up);
    dp2_delta_curve(-level, down);
    for (int k = 1; k < 100; ++k) {
      // The small tolerance absorbs rounding where the curve is nearly flat.
      EXPECT_GE(up[k], up[k - 1] - 1e-12) << level << " " << k;
      EXPECT_LE(up[k], 1.0 + 1e-9);
      EXPECT_LE(down[k], 1.0 + 1e-9);
    }
    EXPECT_GT(up[50], 0.5);   // a positive level brightens
    EXPECT_LT(down[50], 0.5);  // its inverse darkens
  }
  DP2Param p = neutral();
  p.iDeltaG = 40;
  uint8_t r[256], g[256], b[256];
  dp2_fill_luts256(p, r, g, b, 0);
  // Only the green delta is set: its table brightens the middle value while red keeps 128.
  EXPECT_GT(g[128], 128);
  EXPECT_EQ(r[128], 128);
}

}  // namespace
