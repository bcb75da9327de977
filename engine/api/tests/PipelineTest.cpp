// The calculation and apply pipelines on real photographs and synthetic images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "TestImages.h"
#include "core/ImageRecords.h"
#include "noise/NoiseTypes.h"
#include "noise/tests/NoiseTestImages.h"

namespace {

// The callback receives a percentage and no context pointer, so the reports go to a global. Tests
// that check it clear it first, as it keeps its content between tests.
std::vector<int32_t> g_progress;
// Returning 0 lets the work continue.
int32_t record(int32_t percent) {
  g_progress.push_back(percent);
  return 0;
}
// A non-zero return asks the pipeline to stop, here at the report of exactly 25.
int32_t cancelAt25(int32_t percent) {
  g_progress.push_back(percent);
  return percent == 25 ? 1 : 0;
}

// Owns the engine for the length of a test. The destructor also runs when a failed ASSERT returns
// early, and in the normal path each profile is released before it.
struct Engine {
  EngineHandle* handle = LMV_CreateEngine();
  ~Engine() { LMV_DestroyEngine(handle); }
};

TEST(ApiPipeline, TooSmallImagesAreRefusedAtOnce) {
  Engine e;
  // One side of 31 is enough for a refusal, however long the other is. A height of 32 is analysed
  // in the last test of the file.
  OwnedImage img = gradientImage(31, 1000);
  g_progress.clear();
  CorrectionProfile* p = LMV_Calc(&img.image, nullptr, e.handle, 0x1F, -1, nullptr, nullptr, record, 0, nullptr);
  ASSERT_NE(p, nullptr);
  // A refused call still returns a profile, with a separate failure code for each feature. Bits 1,
  // 2, 4 and 8 add up to the 15 in failedFeatures, and progress stops after the first report.
  EXPECT_EQ(p->coreStatus, 6);
  EXPECT_EQ(p->noiseStatus, 3);
  EXPECT_EQ(p->faceStatus, 4);
  EXPECT_EQ(p->redEyeStatus, 7);
  EXPECT_EQ(p->failedFeatures, 15);
  EXPECT_EQ(g_progress, std::vector<int32_t>({0}));
  LMV_ReleaseProfile(p);
}

TEST(ApiPipeline, AutoCorrectOnTwentyPixels) {
  OwnedImage img = gradientImage(20, 20);
  const std::vector<uint8_t> before = img.pixels;
  LMVPARAM param;
  LMV_SetParam(&param, 2);
  // The result packs the four statuses one per byte, from the top: red eye 7, face 4, core 6,
  // noise 3. These are the codes of the test above, and the pixels must stay untouched.
  EXPECT_EQ(LMV_AutoCorrect(&img.image, nullptr, &param, -1, nullptr, 0, nullptr, nullptr, 0), 0x07040603);
  EXPECT_EQ(img.pixels, before);
  EXPECT_EQ(LMV_AutoCorrectPreset(&img.image, nullptr, 0, -1, nullptr, 0, nullptr, nullptr), 0x07040603);
}

TEST(ApiPipeline, CancelAtTwentyFive) {
  Engine e;
  OwnedImage img = gradientImage(64, 64);
  g_progress.clear();
  // The mask asks for the two lowest features, yet a cancel marks all four statuses.
  CorrectionProfile* p = LMV_Calc(&img.image, nullptr, e.handle, 0x3, -1, nullptr, nullptr, cancelAt25, 0, nullptr);
  ASSERT_NE(p, nullptr);
  // A cancelled core has status 2, which tells it apart from the 6 of an image that is too small.
  // No analysis block is left behind, so imageParam must be null.
  EXPECT_EQ(p->coreStatus, 2);
  EXPECT_EQ(p->noiseStatus, 3);
  EXPECT_EQ(p->faceStatus, 4);
  EXPECT_EQ(p->redEyeStatus, 7);
  EXPECT_EQ(p->imageParam, nullptr);
  LMV_ReleaseProfile(p);
}

TEST(ApiPipeline, AnalysedSizeAndExtremeAspect) {
  Engine e;
  struct Case {
    int32_t w, h, aw, ah;
  };
  // Large images are reduced by a whole step and sizes round up. 3000 x 2000 uses step 2. 3100 x
  // 2000 uses step 3: 3100 / 3 = 1033.3 gives 1034 and 2000 / 3 = 666.7 gives 667. 1000 x 700 is
  // analysed as it is.
  const Case cases[] = {{3000, 2000, 1500, 1000}, {3100, 2000, 1034, 667}, {1000, 700, 1000, 700}};
  for (const Case& c : cases) {
    OwnedImage img = gradientImage(c.w, c.h);
    CorrectionProfile* p = LMV_Calc(&img.image, nullptr, e.handle, LMV_CALC_CORE | LMV_CALC_NO_FAE, -1, nullptr,
                                    nullptr, nullptr, 0, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->coreStatus, 0) << c.w;
    EXPECT_EQ(p->analysedSize[0], c.aw) << c.w;
    EXPECT_EQ(p->analysedSize[1], c.ah) << c.w;
    LMV_ReleaseProfile(p);
  }
  // The sides are 25 to 1. Such a strip is still a valid image, so the features are skipped with
  // status 1 instead of being reported as failures.
  OwnedImage wide = gradientImage(5000, 200);
  CorrectionProfile* p = LMV_Calc(&wide.image, nullptr, e.handle, 0x1 | 0x4 | 0x8, -1, nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->redEyeStatus, 1);  // red eye dropped for the extreme aspect
  EXPECT_EQ(p->faceStatus, 1);
  EXPECT_EQ(p->requestedFeatures & 0x8, 0x8);  // the request itself is kept
  EXPECT_EQ(LMV_FAEFaceCount(p), 0);
  LMV_ReleaseProfile(p);
}

TEST(ApiPipeline, RefreshKeepsTheBlock) {
  Engine e;
  OwnedImage img = decodePhoto("chelsea.jpg");
  ASSERT_FALSE(img.pixels.empty());
  CorrectionProfile* p = LMV_Calc(&img.image, nullptr, e.handle, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(p, nullptr);
  // The pointer is kept to show that the second call, which is given p to refresh, reuses the
  // existing block.
  LVIMAGEPARAM* block = p->imageParam;
  CorrectionProfile* q = LMV_Calc(&img.image, nullptr, e.handle, LMV_CALC_NOISE, -1, nullptr, p, nullptr, 0, nullptr);
  // The refresh returns the profile it was given, so p and q are one object and must be released
  // once.
  EXPECT_EQ(q, p);
  EXPECT_EQ(p->imageParam, block);
  // Core did not run in the second call, so its status turns to 1 although its block remains. The
  // requested features are added up over both calls.
  EXPECT_EQ(p->coreStatus, 1);
  EXPECT_EQ(p->requestedFeatures, LMV_CALC_CORE | LMV_CALC_NOISE);
  EXPECT_NE(p->noiseBlock, nullptr);
  // Either outcome is a completed detection: 0 when noise is found and 7 when the photo is clean.
  EXPECT_TRUE(p->noiseStatus == 0 || p->noiseStatus == 7) << p->noiseStatus;
  LMV_ReleaseProfile(p);
}

// With an explicit preset only that preset's level is detected, and the status is that level's
// result. Sensor-like noise on a photograph is found at level 5 (presets 3 and 4) and not at
// level 0 (presets 0 and 1): a status read from level 0 alone would call it clean for every preset.
TEST(ApiPipeline, AnExplicitPresetsNoiseStatusFollowsItsOwnLevel) {
  Engine e;
  OwnedImage img = decodePhoto("astronaut.jpg");
  ASSERT_FALSE(img.pixels.empty());
  const std::vector<uint8_t> noisy = addSensorNoise(img.pixels, 10, 3);
  // The bytes are copied into the existing storage, so the image header goes on pointing at the
  // right buffer.
  std::copy(noisy.begin(), noisy.end(), img.pixels.begin());
  struct Case {
    int32_t preset;
    bool noisy;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{3, true}, Case{4, true}}) {
    // Calc takes the preset as an extra argument, which LMV_Calc does not offer.
    CorrectionProfile* p = Calc(&img.image, nullptr, e.handle, LMV_CALC_NOISE, 800, nullptr, nullptr, nullptr, 0,
                                nullptr, c.preset, nullptr);
    ASSERT_NE(p, nullptr) << c.preset;
    ASSERT_NE(p->noiseBlock, nullptr) << c.preset;
    const bool level5 = c.preset >= 3;
    // The level the preset does not use is left at "no noise".
    EXPECT_EQ(level5 ? p->noiseBlock->status0 : p->noiseBlock->status5, 4) << c.preset;
    // A level's own status is 0 for noise found and 4 for none. Preset 3 must therefore show
    // status5 = 0 and status0 = 4, while preset 0 shows 4 in both.
    EXPECT_EQ(level5 ? p->noiseBlock->status5 : p->noiseBlock->status0, c.noisy ? 0 : 4) << c.preset;
    EXPECT_EQ(LMV_IsNoiseDetected(p, c.preset), c.noisy ? 1 : 0) << c.preset;
    // The profile's status uses other codes than the levels: a clean level 4 becomes 7 here.
    EXPECT_EQ(p->noiseStatus, c.noisy ? 0 : 7) << c.preset;
    // A clean image is a result and not a failure, so the noise bit stays clear for all four
    // presets.
    EXPECT_EQ(p->failedFeatures & 2, 0) << c.preset;
    LMV_ReleaseProfile(p);
  }
}

TEST(ApiPipeline, SixteenBitIsAnalysedThroughItsHighBytes) {
  Engine e;
  OwnedImage photo = decodePhoto("coffee.jpg");
  ASSERT_FALSE(photo.pixels.empty());
  const int32_t w = photo.image.width, h = photo.image.height;
  OwnedImage wide(w, h, LMV_PIXEL_RGB48, 6);
  for (size_t i = 0; i < photo.pixels.size(); ++i) {
    wide.pixels[2 * i] = 0x33;  // low bytes must not matter
    wide.pixels[2 * i + 1] = photo.pixels[i];
  }
  const std::vector<uint8_t> before = wide.pixels;
  CorrectionProfile* a = LMV_Calc(&photo.image, nullptr, e.handle, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0, nullptr);
  CorrectionProfile* b = LMV_Calc(&wide.image, nullptr, e.handle, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_TRUE(a && b);
  // The analysis must not write to the caller's image. This has to be checked before LMV_Apply
  // below, which works in place.
  EXPECT_EQ(wide.pixels, before);
  LMVPARAM pa, pb;
  LMV_SetParam(&pa, 2);
  LMV_SetParam(&pb, 2);
  OwnedImage copy = photo;
  EXPECT_GE(LMV_Apply(&copy.image, e.handle, a, &pa, nullptr, 100, nullptr), 0);
  EXPECT_GE(LMV_Apply(&wide.image, e.handle, b, &pb, nullptr, 100, nullptr), 0);
  // LMV_Apply writes the strength it settled on into the parameters. Equal strengths show that
  // both analyses led to the same correction, without comparing 8-bit with 16-bit pixels.
  EXPECT_EQ(pa.core.iStrength, pb.core.iStrength);
  LMV_ReleaseProfile(a);
  LMV_ReleaseProfile(b);
}

TEST(ApiPipeline, ApplyWritesBackOnlyTheStrength) {
  Engine e;
  OwnedImage img = decodePhoto("astronaut.jpg");
  ASSERT_FALSE(img.pixels.empty());
  CorrectionProfile* p = LMV_Calc(&img.image, nullptr, e.handle, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(p, nullptr);
  LMVPARAM param;
  LMV_SetParam(&param, 5);
  // Automatic skin tone is switched off, so the strength is the one value this test expects to be
  // written back.
  param.core.bSkintoneAuto = 0;
  LMVPARAM before = param;
  g_progress.clear();
  const int32_t r = LMV_Apply(&img.image, e.handle, p, &param, record, 100, nullptr);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g_progress, std::vector<int32_t>({1, 26, 51, 76, 100}));
  // Copying the new strength into the snapshot takes that field out of the comparison. A change to
  // another field would still make memcmp differ.
  before.core.iStrength = param.core.iStrength;
  EXPECT_EQ(memcmp(&before, &param, sizeof param), 0);
  EXPECT_LE(param.core.iStrength, 125);
  LMV_ReleaseProfile(p);
}

TEST(ApiPipeline, MissingAiColourRefusesTheApply) {
  Engine e;
  OwnedImage img = gradientImage(96, 64);
  CorrectionProfile* p = LMV_Calc(&img.image, nullptr, e.handle, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0, nullptr);
  ASSERT_NE(p, nullptr);
  const std::vector<uint8_t> before = img.pixels;
  LMVPARAM param;
  LMV_SetParam(&param, 0);
  // The profile holds a core analysis alone, so the automatic colour asked for here has no data to
  // work from.
  param.dp2.bAuto = 1;
  param.dp2.bEnabled = 1;
  EXPECT_EQ(LMV_Apply(&img.image, e.handle, p, &param, nullptr, 100, nullptr), -13);
  // The refusal has to come before the first pixel is written, otherwise the caller would be left
  // with a half-corrected image.
  EXPECT_EQ(img.pixels, before);
  // bAuto stays set: without bEnabled it does not demand the data, and the same profile can be
  // applied.
  param.dp2.bEnabled = 0;
  EXPECT_GE(LMV_Apply(&img.image, e.handle, p, &param, nullptr, 100, nullptr), 0);
  LMV_ReleaseProfile(p);
}

TEST(ApiPipeline, SecondSelectiveColourSetAlone) {
  Engine e;
  OwnedImage img = gradientImage(64, 64);
  // The dummy profile involves no analysis of this image, so the change seen below comes from the
  // parameters.
  CorrectionProfile* p = createDummyProfile();
  LMVPARAM param;
  LMV_SetParam(&param, -1);
  param.core.bSelectiveColor2 = 1;
  param.core.selectiveColor2[0] = SELECTIVECOLOR{300, 350, 100, 200, 0, 0, -60};  // reds darker
  OwnedImage expected = img;
  LMV_Apply(&img.image, e.handle, p, &param, nullptr, 100, nullptr);
  EXPECT_NE(img.pixels, expected.pixels);
  // The first set, off, with the same blocks changes nothing.
  OwnedImage other = expected;
  LMVPARAM first;
  LMV_SetParam(&first, -1);
  // The block is copied but its enable flag is not set, so this also shows that filled-in values
  // alone do not switch the set on.
  first.core.selectiveColor[0] = param.core.selectiveColor2[0];
  LMV_Apply(&other.image, e.handle, p, &first, nullptr, 100, nullptr);
  EXPECT_EQ(other.pixels, expected.pixels);
  LMV_ReleaseProfile(p);
}

TEST(ApiPipeline, HueRangeTables) {
  int32_t hue[360] = {0}, sat[360] = {0}, light[360] = {0};
  uint8_t touched[360] = {0};
  // The range runs from 330 over 0 to 60 and wraps: 30 + 60 = 90 steps. Step j writes entry (331 +
  // j) % 360, so step 0 is entry 331, step 30 is entry 1 and step 89 is entry 60. The start, 330,
  // is not touched.
  EXPECT_EQ(fillHSLLutsInRange(hue, sat, light, touched, 330, 0, 50, 60, 0, 40, 0), 90);
  EXPECT_EQ(sat[331], 0);      // weight 0 at the start
  EXPECT_EQ(sat[1], 40);       // full strength from 30 steps on
  // The fall begins at hue 50, which is 80 steps from the start, and lasts 10 steps. Step 84 is 4
  // into it, so 24 of the 40 remain.
  EXPECT_EQ(sat[55], 24);      // j = 84 on the falling side: (1 - 4 / 10) * 40
  EXPECT_EQ(touched[60], 1);
  EXPECT_EQ(touched[61], 0);
  EXPECT_EQ(touched[330], 0);
  EXPECT_EQ(fillHSLLutsInRange(hue, sat, light, touched, 10, 50, 40, 90, 1, 1, 1), 0);  // a after m: unused
  EXPECT_EQ(toRange(-100, 100, 150.0), 100);
  // Values are limited first to the range, as 150 shows. -3.5 becomes -4, so the fraction is not
  // simply cut off.
  EXPECT_EQ(toRange(-100, 100, -3.5), -4);
}

}  // namespace

namespace {

// The measured part of an analysis: the block before its face list, the clip-art verdict and
// the cached local-contrast plane.
std::vector<uint8_t> measuredBytes(const LVIMAGEPARAM* b) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(b);
  // Raw bytes are taken up to the face list. Pointers stored later differ between two allocations
  // even when the measurements agree, so later members are added one at a time.
  std::vector<uint8_t> out(p, p + offsetof(LVIMAGEPARAM, faceList));
  const uint8_t* c = reinterpret_cast<const uint8_t*>(&b->cartoonScore);
  out.insert(out.end(), c, c + sizeof b->cartoonScore);
  out.push_back(static_cast<uint8_t>(b->cartoonFlag));
  // Without a plane nothing is appended, so two analyses where just one has a plane differ in
  // length and compare unequal.
  if (b->contrastPlane) {
    for (int32_t y = 0; y < b->analysedHeight; ++y) {
      // The stride counts 16-bit samples, as it is added to the typed pointer. Copying 2 *
      // analysedWidth bytes leaves out the padding at the row end, whose content is not defined by
      // the analysis.
      const uint8_t* row = reinterpret_cast<const uint8_t*>(b->contrastPlane + static_cast<size_t>(y) * b->analysedStride);
      out.insert(out.end(), row, row + 2 * static_cast<size_t>(b->analysedWidth));
    }
  }
  return out;
}

}  // namespace

// Noise detection and the core analysis read the same full-size image (the analysis copy may be
// taken from the rows the detection reads): the analysis is the same with the detection as
// without, for every layout and subsampling, heights with rows below the detection's last strip
// and an image too low for any strip.
TEST(ApiPipeline, AnalysisIsTheSameWithOrWithoutNoiseDetection) {
  struct Case {
    int32_t format, width, height;
  } cases[] = {{LMV_PIXEL_RGB24, 300, 200},   {LMV_PIXEL_BGR24, 2101, 301}, {LMV_PIXEL_RGBA32, 3100, 307},
               {LMV_PIXEL_BGRA32, 3203, 190}, {LMV_PIXEL_RGB24, 4000, 251}, {LMV_PIXEL_RGBA32, 3300, 200},
               {LMV_PIXEL_BGR24, 640, 32}};
  Engine e;
  for (const Case& c : cases) {
    OwnedImage img = gradientImage(c.width, c.height, c.format);
    // Rows are taken to be unpadded, so the division gives 3 or 4 bytes per pixel.
    const int32_t bpp = img.image.stride / c.width;
    // The seed restarts for each case, so an image does not depend on the cases before it and a
    // failure can be repeated.
    uint32_t seed = 5;
    for (int32_t y = 0; y < c.height; ++y)
      for (int32_t x = 0; x < c.width; ++x) {
        uint8_t* p = img.pixels.data() + static_cast<size_t>(y) * img.image.stride + static_cast<size_t>(x) * bpp;
        for (int k = 0; k < 3; ++k) {
          // The generator relies on unsigned arithmetic wrapping at 32 bits. The top five bits are
          // used below, giving a noise of 0 to 31.
          seed = seed * 1664525u + 1013904223u;
          // The sum fits a byte without wrapping: at most 127 + 63 + 31 = 221. The loop covers
          // three channels, so the fourth byte of the 32-bit formats keeps its value.
          p[k] = static_cast<uint8_t>(p[k] / 2 + ((y * 7 + x * 3) % 64) + (seed >> 27));
        }
      }
    std::vector<uint8_t> measured[2];
    // The loop value is both the switch for noise detection and the index of the result. Both runs
    // use the same image and engine.
    for (int withNoise : {0, 1}) {
      const uint32_t mask = LMV_CALC_CORE | LMV_CALC_CLIPART | (withNoise ? LMV_CALC_NOISE : 0u);
      CorrectionProfile* p = LMV_Calc(&img.image, nullptr, e.handle, mask, -1, nullptr, nullptr, nullptr, 0, nullptr);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(p->coreStatus, 0) << c.width << "x" << c.height;
      EXPECT_EQ(p->noiseBlock != nullptr, withNoise == 1);
      // The bytes are copied out because the block must not be read once its profile has been
      // released.
      measured[withNoise] = measuredBytes(p->imageParam);
      LMV_ReleaseProfile(p);
    }
    EXPECT_TRUE(measured[0] == measured[1]) << c.width << "x" << c.height << " format " << c.format;
  }
}
