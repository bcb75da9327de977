// Built-in presets, master strength and the automatic values of the parameter record.
#include <gtest/gtest.h>

#include <cstring>

#include "TestImages.h"

namespace {

LMVPARAM preset(int32_t n) {
  LMVPARAM p;
  memset(&p, 0x5A, sizeof p);  // every member must be written
  LMV_SetParam(&p, n);
  return p;
}

TEST(ApiPresets, NeutralRecord) {
  LMVPARAM p = preset(-1);
  LMVPARAM zero;
  memset(&zero, 0, sizeof zero);
  zero.dp2.fGamma = 1.0f;
  EXPECT_EQ(memcmp(&p, &zero, sizeof p), 0);
}

TEST(ApiPresets, SevenAndUnknownNumbersShareOneRecord) {
  LMVPARAM a = preset(7), b = preset(42), c = preset(-5);
  EXPECT_EQ(memcmp(&a, &b, sizeof a), 0);
  EXPECT_EQ(memcmp(&a, &c, sizeof a), 0);
}

TEST(ApiPresets, BuiltInTable) {
  struct Row {
    int32_t n, tintMode;
    float tintScale;
    int32_t vibrancy, strength, contrast, bias;
    float biasScale;
    int32_t highlight, automatic, aggressiveness, maxStrength;
    float skinScale, lightDiffusion, dcf;
    int32_t localContrast, minStrength, smoothLevel, catchLightMode, lipSharpen, blush, redEye;
  };
  const Row rows[] = {
      {0, 1, 0.5f, 13, 20, 42, 0, 0.5f, 0, 0, 1, 100, 0.71f, 0.5f, 0.5f, 0, 0, 36, 0, 20, 15, 1},
      {1, 1, 0.5f, 13, 20, 35, 0, 0.5f, 0, 0, 1, 100, 0.71f, 0.5f, 0.5f, 0, 0, 53, 0, 20, 15, 1},
      {2, 1, 0.5f, 5, 100, 93, 2, 0.3f, 0, 1, 1, 100, 0.75f, 0.0f, 0.0f, 0, 0, 36, 0, 20, 15, 1},
      {3, 1, 0.5f, 5, 100, 93, 0, 0.5f, 0, 1, 1, 100, 0.75f, 0.5f, 0.5f, 0, 0, 36, 1, 20, 15, 1},
      {4, 3, 0.5f, 0, 100, 93, 2, 0.3f, 0, 1, 1, 100, 0.75f, 0.5f, 0.5f, 0, 0, 36, 1, 20, 15, 1},
      {5, 3, 0.49f, 0, 71, 87, 2, 0.09f, 66, 1, 2, 125, 1.0f, 0.2f, 0.5f, 0, 0, 36, 1, 20, 15, 0},
      {6, 3, 0.49f, 0, 71, 87, 2, 0.09f, 66, 1, 2, 125, 1.0f, 0.2f, 0.5f, 0, 0, 36, 1, 20, 15, 1},
      {7, 3, 0.49f, 0, 60, 87, 5, 0.76f, 50, 1, 2, 125, 1.0f, 0.2f, 0.5f, 15, 0, 0, 1, 20, 15, 0},
      {8, 3, 0.49f, 0, 60, 87, 3, 1.05f, 50, 1, 2, 125, 1.0f, 0.2f, 0.5f, 15, 0, 0, 1, 20, 15, 0},
      {9, 1, 0.49f, 0, 19, 70, 0, 0.0f, 50, 1, 0, 25, 0.8f, 0.2f, 0.5f, 7, 10, 0, 1, 0, 0, 0},
  };
  for (const Row& r : rows) {
    const LMVPARAM p = preset(r.n);
    SCOPED_TRACE(r.n);
    EXPECT_EQ(p.core.bEnabled, 1);
    EXPECT_EQ(p.core.eTintMode, r.tintMode);
    EXPECT_FLOAT_EQ(p.core.fTintScale, r.tintScale);
    EXPECT_EQ(p.core.iBlackEnhancement, 12);
    EXPECT_EQ(p.core.iVibrancy, r.vibrancy);
    EXPECT_EQ(p.core.iStrength, r.strength);
    EXPECT_EQ(p.core.iContrast, r.contrast);
    EXPECT_EQ(p.core.eBiasMode, r.bias);
    EXPECT_FLOAT_EQ(p.core.fBiasScale, r.biasScale);
    EXPECT_EQ(p.core.iHighlightPreservation, r.highlight);
    EXPECT_EQ(p.core.bUseAutomaticStrengthSelection, r.automatic);
    EXPECT_EQ(p.core.eAggressiveness, r.aggressiveness);
    EXPECT_EQ(p.core.iMaxStrength, r.maxStrength);
    EXPECT_FLOAT_EQ(p.core.fSkinToneScale, r.skinScale);
    EXPECT_FLOAT_EQ(p.core.fLightDiffusion, r.lightDiffusion);
    EXPECT_FLOAT_EQ(p.core.fDCF, r.dcf);
    EXPECT_EQ(p.core.iLocalContrast, r.localContrast);
    EXPECT_EQ(p.core.iMinStrength, r.minStrength);
    EXPECT_EQ(p.fb.iSmoothLevel, r.smoothLevel);
    EXPECT_EQ(p.fb.iCatchLightMode, r.catchLightMode);
    EXPECT_EQ(p.fb.iLipSharpen, r.lipSharpen);
    EXPECT_EQ(p.fb.iBlush, r.blush);
    EXPECT_EQ(p.re.bEnabled, r.redEye);
    EXPECT_EQ(p.fb.iReserved25, 1);
    EXPECT_EQ(p.fb.eLipSharpenType, 1);
    EXPECT_FLOAT_EQ(p.dp2.fGamma, 1.0f);
    EXPECT_EQ(p.nr.bEnabled + p.nr.iPreset + p.nr.iStrengthOffset + p.nr.iDetailOffset, 0);
  }
}

TEST(ApiPresets, MasterStrengthMapping) {
  struct Case {
    int32_t value;
    float expected;
  };
  const Case cases[] = {{100, 0.4f}, {0, 0.1f}, {-20, 0.1f}, {200, 0.9f}, {300, 0.9f}, {50, 0.25f}, {150, 0.65f}};
  for (const Case& c : cases) EXPECT_NEAR(uber(c.value, 0.4f, 0.1f, 0.9f), c.expected, 1e-6) << c.value;
}

TEST(ApiPresets, StrengthScaling) {
  LMVPARAM base = preset(2);
  base.nr.iDetailOffset = 2;
  base.nr.iStrengthOffset = 10;

  LMVPARAM p = base;
  LMV_ApplyStrengthToParam(&p, 100);
  LMVPARAM expected = base;
  expected.core.bUseAutomaticStrengthSelection = 0;
  // The neutral strength changes nothing else but the noise detail, which follows its own factor.
  expected.nr.iDetailOffset = -5;
  EXPECT_EQ(memcmp(&p, &expected, sizeof p), 0);

  p = base;
  LMV_ApplyStrengthToParam(&p, 200);
  EXPECT_EQ(p.core.iStrength, 150);
  EXPECT_FLOAT_EQ(p.core.fTintScale, 1.5f);
  EXPECT_EQ(p.core.iContrast, 100);
  EXPECT_EQ(p.nr.iStrengthOffset, 30);
  EXPECT_EQ(p.nr.iDetailOffset, -5);
  EXPECT_EQ(p.fb.iSmoothLevel, 100);

  p = base;
  LMV_ApplyStrengthToParam(&p, 0);
  EXPECT_EQ(p.core.iStrength, 0);
  EXPECT_EQ(p.core.iVibrancy, 0);
  EXPECT_EQ(p.nr.iStrengthOffset, -30);
  EXPECT_EQ(p.nr.iDetailOffset, -5);
  EXPECT_EQ(p.core.bUseAutomaticStrengthSelection, 1);  // strength 0 keeps the automatic choice

  p = base;
  LMV_ApplyStrengthToParam(&p, 50);
  EXPECT_EQ(p.core.iStrength, 50);
  EXPECT_EQ(p.core.iContrast, 46);  // 93 / 2 truncated
  EXPECT_EQ(p.nr.iDetailOffset, -5);  // every positive strength

  // Noise detail: only strengths below 0 move it away from -5, up to 5 at -200 and below.
  struct DetailCase {
    int32_t strength, detail;
  };
  for (const DetailCase& c : {DetailCase{1, -5}, DetailCase{100, -5}, DetailCase{300, -5}, DetailCase{0, -5},
                              DetailCase{-50, -1}, DetailCase{-100, 2}, DetailCase{-150, 3}, DetailCase{-200, 5},
                              DetailCase{INT32_MIN, 5}}) {
    p = base;
    LMV_ApplyStrengthToParam(&p, c.strength);
    EXPECT_EQ(p.nr.iDetailOffset, c.detail) << c.strength;
  }
}

TEST(ApiPresets, AutomaticSkintoneValues) {
  CorrectionProfile* profile = createDummyProfile();
  LMVPARAM p = preset(-1);
  p.core.bSkintoneAuto = 1;
  p.core.iSkintoneAutoStrength = 50;
  EXPECT_EQ(LMV_FillAiAutoValues(&p, profile), -13);  // no skin-tone detection in the profile
  LMV_SetSkintoneAicolorDetection(profile, 0, 7, -3);
  EXPECT_EQ(LMV_FillAiAutoValues(&p, profile), 0);
  EXPECT_EQ(p.core.bSkintoneAuto, 0);
  EXPECT_EQ(p.core.iSkintoneType, 0);
  EXPECT_EQ(p.core.iSkintoneStrengthLut, 17);
  EXPECT_EQ(p.core.iSkintoneStrengthExposure, 5);

  LMVPARAM q = preset(-1);
  q.dp2.bAuto = 1;
  q.dp2.bEnabled = 1;
  EXPECT_EQ(LMV_FillAiAutoValues(&q, profile), 0);
  EXPECT_EQ(q.dp2.bAuto, 0);
  EXPECT_EQ(q.dp2.iDeltaR, 7);
  EXPECT_EQ(q.dp2.iDeltaB, -3);
  EXPECT_FLOAT_EQ(q.dp2.fGamma, 1.0f);
  EXPECT_EQ(LMV_FillAiAutoValues(&q, nullptr), -1);
  LMV_ReleaseProfile(profile);
}

TEST(ApiPresets, SkintoneTable) {
  struct Case {
    int32_t type, lut, exposure;
    const char* guid;
  };
  const Case cases[] = {{0, 35, 10, "27f7be51234d402640f815b5f216c675"}, {4, 0, 15, "00000000000000000000000000000000"},
                        {6, 15, 5, "64ee352e66c75c1cc76fdd4a17c54db4"}, {11, 40, -20, "dbc0d21cf6e12524d93efe9e20a84f78"},
                        {12, 0, 0, "00000000000000000000000000000000"}, {-1, 0, 0, "00000000000000000000000000000000"}};
  for (const Case& c : cases) {
    int32_t lut = 99, exposure = 99;
    EXPECT_STREQ(LMV_GetAutoSkintoneParameters(c.type, &lut, &exposure), c.guid) << c.type;
    EXPECT_EQ(lut, c.lut) << c.type;
    EXPECT_EQ(exposure, c.exposure) << c.type;
  }
}

}  // namespace
