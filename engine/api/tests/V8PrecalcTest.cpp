// The engine's V8-only precalculation: it must reproduce, on its own, the vibrancy and
// dynamic-range levels that the full analysis stores, and leave everything else alone.
#include <gtest/gtest.h>

#include <cstring>

#include "TestImages.h"
#include "api/EngineState.h"
#include "api/FaceExposure.h"

namespace {

struct V8Levels {
  int32_t faceGroup, whiteLevel, vibrancyLevel;
  LMVV8DICTIONARY dictionary;
};

V8Levels levelsOf(const LVIMAGEPARAM* b) {
  V8Levels v{};
  v.faceGroup = b->v8FaceGroup;
  v.whiteLevel = b->v8WhiteLevel;
  v.vibrancyLevel = b->v8VibrancyLevel;
  std::memcpy(&v.dictionary, &b->v8Dictionary, sizeof v.dictionary);
  return v;
}

// The analysis view the calculation pipeline builds for an RGB image below 2048 pixels.
LumivoImageTransfer analysisView(const OwnedImage& img) {
  LumivoImageTransfer t{};
  t.width = img.image.width;
  t.height = img.image.height;
  t.rowStride = img.image.stride;
  t.pixelStep = 3;
  t.red = img.image.data;
  t.green = img.image.data + 1;
  t.blue = img.image.data + 2;
  return t;
}

CorrectionProfile* analyse(EngineHandle* e, const OwnedImage& img) {
  return LMV_Calc(&img.image, nullptr, e, LMV_CALC_CORE | LMV_CALC_NO_FAE, -1, nullptr, nullptr, nullptr, 0,
                  nullptr);
}

TEST(ApiV8Precalc, RerunRestoresTheAnalysedLevels) {
  OwnedImage img = decodePhoto("chelsea.jpg");
  ASSERT_FALSE(img.pixels.empty());
  EngineHandle* e = LMV_CreateEngine();
  CorrectionProfile* p = analyse(e, img);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->coreStatus, 0);
  LVIMAGEPARAM* b = p->imageParam;
  const V8Levels analysed = levelsOf(b);
  const int32_t faces = b->faceCount;
  b->v8FaceGroup = b->v8WhiteLevel = b->v8VibrancyLevel = -7;
  std::memset(&b->v8Dictionary, 0, sizeof b->v8Dictionary);

  const LumivoImageTransfer t = analysisView(img);
  EXPECT_EQ(PrecalcLMVV8(&t, b), 0);
  const V8Levels again = levelsOf(b);
  EXPECT_EQ(again.faceGroup, analysed.faceGroup);
  EXPECT_EQ(again.whiteLevel, analysed.whiteLevel);
  EXPECT_EQ(again.vibrancyLevel, analysed.vibrancyLevel);
  EXPECT_EQ(std::memcmp(&again.dictionary, &analysed.dictionary, sizeof analysed.dictionary), 0);
  EXPECT_EQ(b->faceCount, faces);
  LMV_ReleaseProfile(p);
  LMV_DestroyEngine(e);
}

// Measuring a different image into the block replaces its levels with that image's own.
TEST(ApiV8Precalc, LevelsFollowTheGivenPixels) {
  OwnedImage bright = decodePhoto("coffee.jpg");
  ASSERT_FALSE(bright.pixels.empty());
  OwnedImage dark = bright;
  for (uint8_t& v : dark.pixels) v = static_cast<uint8_t>(v / 3);
  EngineHandle* e = LMV_CreateEngine();
  CorrectionProfile* pb = analyse(e, bright);
  CorrectionProfile* pd = analyse(e, dark);
  ASSERT_NE(pb, nullptr);
  ASSERT_NE(pd, nullptr);
  ASSERT_NE(pb->imageParam->v8WhiteLevel, pd->imageParam->v8WhiteLevel);

  const LumivoImageTransfer t = analysisView(dark);
  EXPECT_EQ(PrecalcLMVV8(&t, pb->imageParam), 0);
  EXPECT_EQ(pb->imageParam->v8WhiteLevel, pd->imageParam->v8WhiteLevel);
  EXPECT_EQ(pb->imageParam->v8VibrancyLevel, pd->imageParam->v8VibrancyLevel);
  LMV_ReleaseProfile(pb);
  LMV_ReleaseProfile(pd);
  LMV_DestroyEngine(e);
}

TEST(ApiV8Precalc, MissingInputsChangeNothing) {
  OwnedImage img = gradientImage(64, 64);
  const LumivoImageTransfer t = analysisView(img);
  EXPECT_EQ(PrecalcLMVV8(&t, nullptr), 0);
  LumivoImageTransfer empty{};
  EngineHandle* e = LMV_CreateEngine();
  CorrectionProfile* p = analyse(e, img);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->imageParam, nullptr);
  const V8Levels before = levelsOf(p->imageParam);
  EXPECT_EQ(PrecalcLMVV8(&empty, p->imageParam), 0);
  EXPECT_EQ(PrecalcLMVV8(nullptr, p->imageParam), 0);
  const V8Levels after = levelsOf(p->imageParam);
  EXPECT_EQ(std::memcmp(&after.dictionary, &before.dictionary, sizeof before.dictionary), 0);
  EXPECT_EQ(p->imageParam->v8WhiteLevel, before.whiteLevel);
  LMV_ReleaseProfile(p);
  LMV_DestroyEngine(e);
}

}  // namespace
