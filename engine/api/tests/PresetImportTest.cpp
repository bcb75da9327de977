// Preset XML import and its conversion into the parameter record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "TestImages.h"

namespace {

std::string profileDoc(const std::string& correction, const std::string& extra = "") {
  return "<profiles><profile><names><name lang=\"en\">English</name><name lang=\"user\">Mine</name></names>"
         "<LVVersion>6</LVVersion><uid>4</uid>" + extra + "<correction>" + correction +
         "</correction></profile></profiles>";
}

LMVPARAM read(const std::string& xml, int32_t* result = nullptr) {
  LMVPARAM p;
  LMV_SetParam(&p, 0);
  const int32_t r = LMV_ReadPresetsFromStream(&p, xml.c_str());
  if (result) *result = r;
  return p;
}

TEST(ApiPresetImport, ValueKindsAndDefaults) {
  int32_t r = 1;
  LMVPARAM p = read(profileDoc("<tintOn>true</tintOn><tintMethod>1</tintMethod><whiteBalanceType>2</whiteBalanceType>"
                               "<tintScale>49</tintScale><iFidelity>50.9</iFidelity><DCFOn>true</DCFOn>"
                               "<TCCOn>TRUE</TCCOn><contrastOn>1</contrastOn>"),
                    &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(p.core.bAbnormalTintRemoval, 1);
  EXPECT_EQ(p.core.eTintMode, 2);  // "whiteBalanceType" is read after "tintMethod"
  EXPECT_FLOAT_EQ(p.core.fTintScale, 0.49f);
  EXPECT_FLOAT_EQ(p.core.fDCF, 0.5f);
  EXPECT_EQ(p.core.bDCF, 1);
  EXPECT_EQ(p.core.bVibrancy, 0);  // only a text beginning with "true" is true
  EXPECT_EQ(p.core.bContrast, 0);
  EXPECT_EQ(p.core.iContrast, 93);       // default
  EXPECT_EQ(p.core.iStrength, 80);       // default, exposure group on
  EXPECT_EQ(p.core.iBlackEnhancement, 12);
  EXPECT_FLOAT_EQ(p.dp2.fGamma, 1.0f);
  EXPECT_EQ(p.fb.colorSkinToning, 0xFFF5BCA9u);
}

TEST(ApiPresetImport, ExposureOffKeepsStrengthZero) {
  LMVPARAM p = read(profileDoc("<exposureOn>false</exposureOn><strength>90</strength><ASSOn>true</ASSOn>"));
  EXPECT_EQ(p.core.iStrength, 0);
  EXPECT_EQ(p.core.bUseAutomaticStrengthSelection, 0);
}

TEST(ApiPresetImport, SelectiveColourNeedsSevenValues) {
  LMVPARAM p = read(profileDoc("<bSelectiveColor>true</bSelectiveColor><SelectiveColor0>1|2|3|4|5|6|7</SelectiveColor0>"
                               "<SelectiveColor3>1|2|3|4|5|6</SelectiveColor3>"));
  EXPECT_EQ(p.core.bSelectiveColor, 1);
  EXPECT_EQ(p.core.selectiveColor[0].r, 1);
  EXPECT_EQ(p.core.selectiveColor[0].L, 7);
  const SELECTIVECOLOR zero{};
  EXPECT_EQ(memcmp(&p.core.selectiveColor[3], &zero, sizeof zero), 0);
}

TEST(ApiPresetImport, RedEyeSwitchSurvivesTheCorrection) {
  LMVPARAM p = read(profileDoc("", "<redeye>1</redeye>"));
  EXPECT_EQ(p.re.bEnabled, 1);
  p = read(profileDoc("", "<redeye>2</redeye>"));
  EXPECT_EQ(p.re.bEnabled, 0);
}

TEST(ApiPresetImport, ResultCodes) {
  struct Case {
    const char* what;
    std::string xml;
    int32_t expected;
  };
  const Case cases[] = {
      {"no profiles root", "<other/>", -8},
      {"only dropped profiles", "<profiles><profile><uid>3</uid></profile></profiles>", -8},
      {"broken xml", "<profiles><profile>", -4},
      {"empty text", "", -4},
      {"preset group", "<profiles><group uuid=\"7\"><names><name lang=\"en\">G</name></names>"
                       "<profile><uid>1</uid><correction/></profile></group></profiles>", -9},
      {"mapto only", "<profiles><profile><uid>3</uid><mapto>5</mapto></profile></profiles>", 0},
  };
  for (const Case& c : cases) {
    LMVPARAM p;
    LMV_SetParam(&p, 3);
    LMVPARAM before = p;
    const int32_t r = LMV_ReadPresetsFromStream(&p, c.xml.c_str());
    EXPECT_EQ(r, c.expected) << c.what;
    if (r != 0) {
      EXPECT_EQ(memcmp(&p, &before, sizeof p), 0) << c.what;
    }
  }
  LMVPARAM p;
  EXPECT_EQ(LMV_ReadPresets(&p, "/nonexistent/preset.xml"), -2);
}

TEST(ApiPresetImport, ReadsAFile) {
  char path[] = "/tmp/lmv_api_presetXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string xml = profileDoc("<noiseRemovalOn>true</noiseRemovalOn><presetNumber>3</presetNumber>"
                                     "<noiseDetail>-2</noiseDetail><dp2_bEnable>true</dp2_bEnable>"
                                     "<dp2_fGamma>1.2</dp2_fGamma>");
  ASSERT_EQ(write(fd, xml.data(), xml.size()), static_cast<ssize_t>(xml.size()));
  close(fd);
  LMVPARAM p;
  EXPECT_EQ(LMV_ReadPresets(&p, path), 0);
  EXPECT_EQ(p.nr.bEnabled, 1);
  EXPECT_EQ(p.nr.iPreset, 3);
  EXPECT_EQ(p.nr.iDetailOffset, -2);
  EXPECT_EQ(p.dp2.bEnabled, 1);
  EXPECT_FLOAT_EQ(p.dp2.fGamma, 1.2f);
  unlink(path);
}

}  // namespace
