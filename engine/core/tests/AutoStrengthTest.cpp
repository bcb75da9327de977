/*
 * Checks the automatic strength and the automatic bias against a block filled by hand, so each
 * expected number can be worked out from the tables. The case lists change a few fields of one
 * shared block before each call, so a field that a case depends on must be set on every pass.
 */
#include "core/AutoStrength.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The plain table holds 40 to 122 and the face table 10 to 34, with no value repeated, so a wrong
// result shows which table, row and column was read.
std::unique_ptr<LVIMAGEPARAM> Block() {
  std::unique_ptr<LVIMAGEPARAM> b(new LVIMAGEPARAM());
  const int row[5] = {40, 60, 80, 100, 120};
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < 5; ++c) {
      b->strengthTable[a][c] = row[c] + a;
      b->faeStrengthTable[a][c] = 10 * (a + 1) + c;
    }
  return b;
}

}  // namespace

// In the plain table, mode m is read from column m + 1, since column 0 is the untinted strength;
// the face table is indexed by the mode itself. So aggressiveness 1 with mode 0 gives 60 + 1 = 61.
TEST(AutoStrength, Cases) {
  auto b = Block();
  struct Case {
    int faceAware, faces, aggr, tintOn, mode;
    float scale;
    int max, min, want;
  } cases[] = {
      {0, 0, 0, 0, 2, 0.7f, 200, 0, 40},   // tint off: column 0
      {0, 0, 0, 1, 2, 0.5f, 200, 0, 70},   // 40 + (100 - 40) * 0.5
      {1, 0, 1, 1, 0, 1.0f, 200, 0, 61},   // face-aware without faces: the plain table
      {1, 2, 2, 1, 3, 1.0f, 200, 0, 33},   // face-aware with faces: [aggr][mode]
      {0, 0, 0, 1, 3, 1.0f, 50, 0, 50},    // clamped to the maximum
      {0, 0, 0, 0, 0, 0.0f, 200, 45, 45},  // raised to the minimum
  };
  for (const Case& c : cases) {
    b->faceCount = c.faces;
    EXPECT_EQ(getAutoStrength(b.get(), c.faceAware, static_cast<AGGRESSIVENESS>(c.aggr), c.tintOn,
                              static_cast<TINTCORRECTION>(c.mode), c.scale, c.max, c.min),
              c.want);
  }
}

// With the limits crossed (maximum 50, minimum 60) just one of them acts: 55 is cut to 50 and not
// raised again, while 45 is raised to 60 and not cut back.
TEST(AutoStrength, MaximumWinsOverMinimum) {
  auto b = Block();
  b->strengthTable[0][0] = 55;
  EXPECT_EQ(getAutoStrength(b.get(), 0, AGGRESSIVENESS_CONSERVATIVE, 0, TINTCORRECT_DEFAULT, 0,
                            50, 60),
            50);
  b->strengthTable[0][0] = 45;
  EXPECT_EQ(getAutoStrength(b.get(), 0, AGGRESSIVENESS_CONSERVATIVE, 0, TINTCORRECT_DEFAULT, 0,
                            50, 60),
            60);
}

// The expected scales fit min((strength - 60) / 20, 1) * scaleIn: 70 gives 10 / 20 * 1 = 0.5, and
// 90 is capped at 0.8. Strength 60, face class 0 or exposure 0 gives no curve and scale 0.
TEST(AutoBias, Cases) {
  auto b = Block();
  struct Case {
    int strength, faceClass;
    float faceExposure, scaleIn;
    BIASCURVE curve;
    float scaleOut;
  } cases[] = {
      {60, 1, 1.0f, 1.0f, BIAS_NONE, 0.0f},
      {61, 1, 1.0f, 2.0f, BIAS_BRIGHTER_PREFERENCE, 0.1f},
      {70, 1, 0.5f, 1.0f, BIAS_BRIGHTER_PREFERENCE, 0.5f},
      {90, 1, 0.5f, 0.8f, BIAS_BRIGHTER_PREFERENCE, 0.8f},
      {90, 0, 0.5f, 0.8f, BIAS_NONE, 0.0f},
      {90, 1, 0.0f, 0.8f, BIAS_NONE, 0.0f},
  };
  for (const Case& c : cases) {
    b->strengthTable[1][0] = c.strength;
    b->faceExposureClass = c.faceClass;
    b->faceExposure = c.faceExposure;
    // Starts from a value no case expects, so a call that left the curve alone would fail.
    BIASCURVE curve = BIAS_AUTO;
    float scale = c.scaleIn;
    EXPECT_EQ(getAutoBias(b.get(), 0, AGGRESSIVENESS_MODERATE, 0, TINTCORRECT_DEFAULT, 0, 200,
                          &curve, &scale, 0),
              c.strength);
    EXPECT_EQ(curve, c.curve);
    EXPECT_NEAR(scale, c.scaleOut, 1e-6) << c.strength;
  }
}
