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

namespace {

// The view the calculation analyses: every s-th pixel of every s-th row of the image.
LumivoImageTransfer subsampledView(const OwnedImage& img, int32_t s) {
  const int32_t f = img.image.format;
  const int32_t step = (f == LMV_PIXEL_RGBA32 || f == LMV_PIXEL_BGRA32) ? 4 : 3;
  const bool rgb = f == LMV_PIXEL_RGB24 || f == LMV_PIXEL_RGBA32;
  LumivoImageTransfer t{};
  t.width = (img.image.width + s - 1) / s;
  t.height = (img.image.height + s - 1) / s;
  t.rowStride = s * img.image.stride;
  t.pixelStep = s * step;
  t.red = img.image.data + (rgb ? 0 : 2);
  t.green = img.image.data + 1;
  t.blue = img.image.data + (rgb ? 2 : 0);
  return t;
}

}  // namespace

// The levels the full calculation stores are those of the analysed view, whatever the image's
// format and subsampling: the pixels they are measured on are darker than all others and differ
// from one another, so levels read from other pixels would differ.
TEST(ApiV8Precalc, AnalysisLevelsAreThoseOfTheSubsampledView) {
  struct Case {
    int32_t format, width, height, subsampling;
  } cases[] = {{LMV_PIXEL_RGB24, 300, 200, 1},   {LMV_PIXEL_BGR24, 2101, 301, 2},
               {LMV_PIXEL_RGBA32, 3100, 307, 3}, {LMV_PIXEL_BGRA32, 3203, 190, 3},
               {LMV_PIXEL_RGB24, 4000, 251, 3}};
  EngineHandle* e = LMV_CreateEngine();
  for (const Case& c : cases) {
    OwnedImage img = gradientImage(c.width, c.height, c.format);
    const int32_t bpp = img.image.stride / c.width;
    uint32_t seed = 99;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        uint8_t* p = img.pixels.data() + static_cast<size_t>(y) * img.image.stride + static_cast<size_t>(x) * bpp;
        // The levels are measured on every other pixel of every other row of the view.
        const int32_t apart = 2 * c.subsampling;
        const bool onView = x % apart == 0 && y % apart == 0;
        for (int k = 0; k < 3; ++k) {
          seed = seed * 1664525u + 1013904223u;
          p[k] = onView ? static_cast<uint8_t>(p[k] / 2 + (seed >> 27)) : static_cast<uint8_t>(235 + (seed >> 28));
        }
      }
    CorrectionProfile* p = analyse(e, img);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->coreStatus, 0) << c.width << "x" << c.height;
    ASSERT_EQ(p->analysedSize[0], (c.width + c.subsampling - 1) / c.subsampling);
    const V8Levels analysed = levelsOf(p->imageParam);
    LVIMAGEPARAM* b = p->imageParam;
    if (c.subsampling > 1) {
      // The fixture tells the pixels apart: the whole image has other levels.
      const LumivoImageTransfer whole = subsampledView(img, 1);
      EXPECT_EQ(PrecalcLMVV8(&whole, b), 0);
      EXPECT_NE(b->v8WhiteLevel, analysed.whiteLevel) << c.width << "x" << c.height;
    }
    b->v8WhiteLevel = b->v8VibrancyLevel = -7;
    std::memset(&b->v8Dictionary, 0, sizeof b->v8Dictionary);
    const LumivoImageTransfer t = subsampledView(img, c.subsampling);
    EXPECT_EQ(PrecalcLMVV8(&t, b), 0);
    const V8Levels expected = levelsOf(b);
    EXPECT_EQ(analysed.whiteLevel, expected.whiteLevel) << c.width << "x" << c.height;
    EXPECT_EQ(analysed.vibrancyLevel, expected.vibrancyLevel) << c.width << "x" << c.height;
    EXPECT_EQ(std::memcmp(&analysed.dictionary, &expected.dictionary, sizeof expected.dictionary), 0);
    LMV_ReleaseProfile(p);
  }
  LMV_DestroyEngine(e);
}
