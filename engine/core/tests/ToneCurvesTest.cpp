/*
 * Checks tone curves stored as gain tables, where an entry is the factor for its input level and
 * the output is t[j] * j. Level and ExpectLevels turn gains back into output levels, the unit of
 * most expected numbers. The dual builders fill A and B in one call and the tests reuse both
 * arrays, so expectations must come before the next call overwrites them.
 */
#include "core/ToneCurves.h"

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

namespace {

// Output level of a gain table at j.
float Level(const float* t, int j) { return j == 0 ? 0.0f : t[j] * static_cast<float>(j); }

struct Point {
  int j;
  float level;
};

void ExpectLevels(const float* t, std::initializer_list<Point> points, float tol = 0.01f) {
  for (const Point& p : points) EXPECT_NEAR(Level(t, p.j), p.level, tol) << "level " << p.j;
}

}  // namespace

TEST(ToneCurves, Cor5CheckValues) {
  float A[256], B[256];
  ASSERT_EQ(s_vfsp_dual_cor5_univ_1a(A, B, 12, 1, 100, 0.0f, 256), 1);
  for (int j = 1; j < 12; ++j) EXPECT_FLOAT_EQ(A[j], 1.0f);
  ExpectLevels(A, {{12, 12}, {13, 15.84f}, {64, 125.30f}, {128, 187.93f}, {192, 226.96f},
                   {255, 255}});
  // B need not rise with its input: here it falls from 137.80 at level 128 to 128.50 at 192.
  ExpectLevels(B, {{64, 125.99f}, {73, 136.69f}, {128, 137.80f}, {192, 128.50f}, {255, 253.36f}});
  EXPECT_EQ(A[0], 1.0f);
  EXPECT_EQ(B[0], 1.0f);

  s_vfsp_dual_cor5_univ_1a(A, B, 12, 1, 50, 0.5f, 256);
  ExpectLevels(A, {{64, 94.65f}, {128, 157.96f}});
  ExpectLevels(B, {{64, 79.50f}, {128, 130.45f}});

  s_vfsp_dual_cor5_univ_1a(A, B, 12, 1, 150, 0.0f, 256);
  ExpectLevels(A, {{64, 156.91f}, {128, 205.18f}});

  // With the fourth argument 0, levels below the breakpoint 12 are darkened instead of kept: level
  // 6 gives 2.883, a gain of about 0.48.
  s_vfsp_dual_cor5_univ_1a(A, B, 12, 0, 100, 0.0f, 256);
  ExpectLevels(A, {{1, 0.282f}, {6, 2.883f}, {11, 9.672f}}, 0.001f);

  // A fifth argument of 0 must give the identity in both tables.
  s_vfsp_dual_cor5_univ_1a(A, B, 12, 1, 0, 0.0f, 256);
  for (int j = 1; j < 256; ++j) {
    EXPECT_NEAR(A[j], 1.0f, 1e-6);
    EXPECT_NEAR(B[j], 1.0f, 1e-6);
  }
}

TEST(ToneCurves, Cor11CheckValues) {
  float A[256], B[256];
  ASSERT_EQ(s_vfsp_dual_cor11_univ_1a(A, B, 4, 1, 100, 0.0f, 3, 0.6f, 256), 1);
  ExpectLevels(A, {{64, 129.12f}, {128, 188.76f}});
  // B keeps levels up to a knee at 87 and then rises by 0.6 per level, the eighth argument: level
  // 128 gives 87 + 41 * 0.6 = 111.6.
  ExpectLevels(B, {{86, 86}, {88, 87.6f}, {128, 111.6f}, {255, 187.8f}});
}

TEST(ToneCurves, Cor20CheckValues) {
  float A[256], B[256];
  ASSERT_EQ(s_vfsp_dual_cor20_univ_1a(A, B, 12, 100, 0.0f, 256), 1);
  for (int j = 1; j < 12; ++j) EXPECT_FLOAT_EQ(A[j], 1.0f);
  ExpectLevels(A, {{64, 115.09f}, {128, 177.94f}, {255, 255}});
  ExpectLevels(B, {{64, 102.26f}, {128, 152.87f}});
}

TEST(ToneCurves, ZeroDivisorsAtTheEdgesGiveFiniteCurves) {
  float A[256], B[256];
  // Breakpoint at full scale (cor5, cor11) or on the last level (cor20), and a toe breakpoint 0.
  s_vfsp_dual_cor5_univ_1a(A, B, 255, 1, 100, 0.0f, 256);
  for (int j = 0; j < 256; ++j) EXPECT_TRUE(std::isfinite(A[j]) && std::isfinite(B[j])) << j;
  s_vfsp_dual_cor11_univ_1a(A, B, 255, 1, 100, 0.0f, 3, 0.6f, 256);
  for (int j = 0; j < 256; ++j) EXPECT_TRUE(std::isfinite(A[j])) << j;
  s_vfsp_dual_cor20_univ_1a(A, B, 255, 100, 0.5f, 256);
  for (int j = 0; j < 256; ++j) EXPECT_TRUE(std::isfinite(A[j]) && std::isfinite(B[j])) << j;
  EXPECT_NEAR(Level(A, 255), 255.0f, 1e-3);
  s_vfsp_dual_cor5_univ_1a(A, B, 0, 0, 100, 0.0f, 256);
  for (int j = 0; j < 256; ++j) EXPECT_TRUE(std::isfinite(A[j])) << j;
}

TEST(ToneCurves, SixteenBitTables) {
  // Each table takes 256 KiB, so these live on the heap, unlike the 256-entry arrays.
  std::vector<float> A(65536), B(65536);
  // The breakpoint scales with the table: 3072 is 12 * 256, so input 64 * 256 must land near 256
  // times the 8-bit result.
  ASSERT_EQ(s_vfsp_dual_cor5_univ_1a(A.data(), B.data(), 3072, 1, 100, 0.0f, 65536), 1);
  EXPECT_NEAR(Level(A.data(), 64 * 256), 125.30f * 256, 8.0f);
  ASSERT_EQ(s_vfsp_dual_cor20_univ_1a(A.data(), B.data(), 3072, 100, 0.0f, 65536), 1);
  EXPECT_NEAR(Level(A.data(), 65535), 65535.0f, 1.0f);
}

TEST(ToneCurves, SingleCurves) {
  float t[256];
  s_Y3V1_univ_1a(t, 256, 0.0f);
  for (float v : t) EXPECT_FLOAT_EQ(v, 1.0f);
  s_Y3V1_univ_1a(t, 256, 1.0f);
  EXPECT_NEAR(t[255], 1.0f, 1e-5);
  s_Y3V3_univ_1a(t, 256, 1.0f);
  EXPECT_EQ(t[0], 1.0f);
  s_Y3V4_univ_1a(t, 1.0f);
  // Outputs here are fractions of full scale. Levels 1 and 4 come out at about half their input,
  // 51 is lowered from 0.2 to 0.1229, and 168 is raised from 0.6588 to 0.7539, an S-shaped curve.
  EXPECT_NEAR(t[1] * 1 / 255.0f, 1 / 255.0f - 0.00196f, 1e-5);
  EXPECT_NEAR(t[4] * 4 / 255.0f, 4 / 255.0f - 0.00784f, 1e-5);
  EXPECT_NEAR(t[51] * 51 / 255.0f, 51 / 255.0f - 0.0771f, 1e-5);
  EXPECT_NEAR(t[168] * 168 / 255.0f, 168 / 255.0f + 0.0951f, 1e-5);
}
