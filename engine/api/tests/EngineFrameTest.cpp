// Engine handle, version text, pixel-format helpers and error codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestImages.h"

namespace {

// Checks the engine's C calls at their edges: both forms of the version text, the pixel-format
// numbers, null arguments, a fresh profile and the codes that the calls return. The version helper
// asks for the length with a null buffer, fills a string of that size and then drops the
// terminator. Tests that apply a correction create their own engine and profile and release both
// at the end, so nothing is carried from one test to the next.
std::string version(int32_t keyed) {
  uint32_t length = 0;
  LMV_GetVersion(nullptr, &length, keyed);
  std::string text(length, '\0');
  LMV_GetVersion(&text[0], &length, keyed);
  text.resize(length - 1);
  return text;
}

TEST(ApiEngineFrame, VersionTextForms) {
  const std::string keyed = version(1);
  const std::string compact = version(0);
  // The prefix is 24 characters long, so the revision starts at index 24; the assertion ends the
  // test before substr could cut in the wrong place.
  ASSERT_EQ(keyed.rfind("version=11.0.1.0;commit=", 0), 0u) << keyed;
  const std::string revision = keyed.substr(24, 40);
  for (char c : revision) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(c))) << revision;
  // The revision comes from the text itself, so the check holds for any commit; as ";avx" must
  // follow at index 64, it also fixes the revision at 40 characters.
  EXPECT_EQ(keyed, "version=11.0.1.0;commit=" + revision +
                       ";avx=1;sfb=0;resize=1;clipart_detection=1;LMVCOREONLY=1;NO_V3PARAM=1;"
                       "ai_corrections=1;type=licensed;build_type=ci;");
  // The compact form names just the flags that are 1: avx=1 gives "avx", while sfb=0 leaves no
  // word.
  EXPECT_EQ(compact, "11.0.1.0 " + revision +
                         " avx resize clipart_detection LMVCOREONLY NO_V3PARAM ai_corrections licensed ci ");
}

TEST(ApiEngineFrame, VersionBufferLengths) {
  uint32_t length = 0;
  LMV_GetVersion(nullptr, &length, 0);
  EXPECT_EQ(length, version(0).size() + 1);
  char buffer[8];
  memset(buffer, 'x', sizeof buffer);
  length = 2;
  LMV_GetVersion(buffer, &length, 0);
  EXPECT_EQ(buffer[0], 'x');  // below 3 nothing is written
  // Five bytes hold four characters and the terminator, so the text is cut after "11.0".
  length = 5;
  LMV_GetVersion(buffer, &length, 0);
  EXPECT_STREQ(buffer, "11.0");
}

TEST(ApiEngineFrame, FormatPropertiesAreInverse) {
  struct Case {
    int32_t format, sixteen, bgr, alpha;
  };
  // The eight rows use each combination of the three flags once, which is what lets the reverse
  // lookup settle on a single format.
  const Case cases[] = {{0, 0, 1, 0}, {1, 0, 0, 0}, {2, 0, 0, 1}, {3, 1, 1, 0},
                        {4, 1, 1, 1}, {5, 0, 1, 1}, {6, 1, 0, 0}, {7, 1, 0, 1}};
  for (const Case& c : cases) {
    int32_t s = -1, b = -1, a = -1;
    getPropertiesFromFormat(c.format, &s, &b, &a);
    EXPECT_EQ(s, c.sixteen) << c.format;
    EXPECT_EQ(b, c.bgr) << c.format;
    EXPECT_EQ(a, c.alpha) << c.format;
    EXPECT_EQ(getFormatFromProperties(s, b, a), c.format);
  }
  // The outputs start at 9, so a sum of 0 shows that a format past the table clears them rather
  // than leaving them alone.
  int32_t s = 9, b = 9, a = 9;
  getPropertiesFromFormat(8, &s, &b, &a);
  EXPECT_EQ(s + b + a, 0);
}

TEST(ApiEngineFrame, NullsAreIgnored) {
  LMV_ReleaseProfile(nullptr);
  LMV_DestroyEngine(nullptr);
  LMV_SetSingleThreadedEngine(nullptr, true);
  EXPECT_EQ(LMV_FAEFaceCount(nullptr), 0);
  EXPECT_EQ(LMV_EnumFAEFaceRect(nullptr, nullptr), nullptr);
  EXPECT_EQ(LMV_GetSkintoneType(nullptr), -1);
  EXPECT_EQ(LMV_AbnormalTintDetected(nullptr, 1), 0);
  EXPECT_EQ(LMV_IsNoiseDetected(nullptr, 0), 0);
}

TEST(ApiEngineFrame, DummyProfileHasResetResults) {
  CorrectionProfile* p = createDummyProfile();
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->imageParam, nullptr);
  EXPECT_EQ(LMV_GetSkintoneType(p), -1);
  EXPECT_EQ(LMV_GetScene(p, nullptr), -1);
  EXPECT_EQ(p->analysedSize, nullptr);
  LMV_ReleaseProfile(p);
}

TEST(ApiEngineFrame, ErrorCodesOfTheCalls) {
  EngineHandle* engine = LMV_CreateEngine();
  OwnedImage img = gradientImage(64, 64);
  LMVPARAM param;
  LMV_SetParam(&param, 0);
  // A valid profile is needed so that each apply below has one wrong argument and its code can be
  // put down to that argument.
  CorrectionProfile* profile = LMV_Calc(&img.image, nullptr, engine, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(profile, nullptr);
  LMVIMAGE bad = img.image;
  bad.format = static_cast<LMVPIXELFORMAT>(8);
  struct Case {
    const char* what;
    int32_t expected, actual;
  };
  // The calls run here, in order, while the table is built; the loop only compares their results.
  const Case cases[] = {
      {"apply null image", -4, LMV_Apply(nullptr, engine, profile, &param, nullptr, 100, nullptr)},
      {"apply format 8", -5, LMV_Apply(&bad, engine, profile, &param, nullptr, 100, nullptr)},
      {"apply null profile", -1, LMV_Apply(&img.image, engine, nullptr, &param, nullptr, 100, nullptr)},
      {"apply null engine", -2, LMV_Apply(&img.image, nullptr, profile, &param, nullptr, 100, nullptr)},
      {"autocorrect null image", -4, LMV_AutoCorrect(nullptr, nullptr, &param, -1, nullptr, 0, nullptr, nullptr, 0)},
      {"autocorrect format 8", -5, LMV_AutoCorrect(&bad, nullptr, &param, -1, nullptr, 0, nullptr, nullptr, 0)},
      {"resize null", -4, LMV_Resize(nullptr, &img.image)},
      {"sharpen null", -4, LMV_Sharpen(nullptr, 50, 0, 1.0f)},
      {"transpose null", -4, LMV_TransposeExif(nullptr, 6)},
      {"sharpness null image", -4, LMV_CalcAutoSharpness(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)},
      {"scene preset without presets", -8, LMV_ReadScenePreset(&param, engine, 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
  // Without an engine nothing is analysed (the analysis needs the engine's threads).
  EXPECT_EQ(LMV_Calc(&img.image, nullptr, nullptr, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(LMV_Calc(&bad, nullptr, engine, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(LMV_Calc(nullptr, nullptr, engine, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0, nullptr), nullptr);
  LMV_ReleaseProfile(profile);
  LMV_DestroyEngine(engine);
}

TEST(ApiEngineFrame, ResultWordPacksStatuses) {
  CorrectionProfile* p = createDummyProfile();
  struct Case {
    int32_t noise, core, face, redEye, word;
  };
  // From the low byte up, the word holds noise, core, face and red-eye. The last row keeps all
  // four, as 03, 06, 04 and 07; a status of 4 is kept for core and face but becomes 0 for noise
  // and red-eye.
  const Case cases[] = {{1, 1, 1, 1, 0}, {7, 0, 2, 3, 0}, {4, 4, 4, 4, 0x00040400}, {3, 6, 4, 7, 0x07040603}};
  EngineHandle* engine = LMV_CreateEngine();
  OwnedImage img = gradientImage(40, 40);
  for (const Case& c : cases) {
    p->noiseStatus = c.noise;
    p->coreStatus = c.core;
    p->faceStatus = c.face;
    p->redEyeStatus = c.redEye;
    LMVPARAM param;
    LMV_SetParam(&param, -1);  // nothing enabled: the statuses pass through
    EXPECT_EQ(LMV_Apply(&img.image, engine, p, &param, nullptr, 100, nullptr), c.word);
  }
  LMV_DestroyEngine(engine);
  LMV_ReleaseProfile(p);
}

}  // namespace
