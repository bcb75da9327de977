// AI engines inside the engine, with a small fake ILMVAIEngine; face-aware exposure with faces
// given by the caller.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "TestImages.h"
#include "api/EngineState.h"
#include "api/FaceExposure.h"

namespace {

// Stands in for a model: it gives one fixed answer whatever the pixels are, and records what it
// was asked. The optional flag is set on destruction, which lets a test see whether the engine
// deleted it; that flag must outlive the object.
class FakeEngine : public ILMVAIEngine {
 public:
  FakeEngine(LMVAIDetection answer, int32_t groupId = 0, bool* deleted = nullptr)
      : m_answer(answer), m_groupId(groupId), m_deleted(deleted) {}
  ~FakeEngine() override {
    if (m_deleted) *m_deleted = true;
  }
  // The size is kept so tests can check the scaling done before the model is called. The three
  // output buffers are left untouched.
  LMVAIDetection processImage(unsigned char*, int width, int height, int, int, int, int, int*, int*, int*) override {
    lastWidth = width;
    lastHeight = height;
    return m_answer;
  }
  LMVAIDetection processImageSkintone(unsigned char*, int, int, int, int, int, int, LMVAIDetection previous) override {
    skintonePrevious = previous;
    return m_answer;
  }
  bool canProcessSkintone(LMVAIDetection) override { return true; }
  LMVAIInternalResult processImageInternal(unsigned char*, int, int, int, int, int, int, int*, int*, int*) override {
    return LMVAIInternalResult();
  }
  LMVAIDevInfo getDevInfo() override { return LMVAIDevInfo(); }
  LMVAIModelInfo getModelInfo(bool) override {
    LMVAIModelInfo info{};
    info.kind = LMVAI_Scene;
    info.inputSize = inputSize;
    // The default size of 0 reports an unknown input size; a test that wants scaling sets
    // inputSize first.
    info.inputSizeKnown = inputSize > 0;
    info.loaded = 1;
    info.presetGroupId = m_groupId;
    return info;
  }
  // Follows a two-call pattern: a null buffer asks for the length, which includes the terminating
  // zero, and a second call copies that many bytes. With no presets set it returns false and
  // writes nothing.
  bool getCategoryGroupPreset(int* length, char* buffer) override {
    if (presets.empty()) return false;
    if (!buffer) *length = static_cast<int>(presets.size() + 1);
    else memcpy(buffer, presets.c_str(), presets.size() + 1);
    return true;
  }
  int inputSize = 0;
  int lastWidth = 0, lastHeight = 0;
  LMVAIDetection skintonePrevious{};
  std::string presets;

 private:
  LMVAIDetection m_answer;
  int32_t m_groupId;
  bool* m_deleted;
};

// Builds an answer marked as valid. The colour test uses label and secondLabel for its red and
// blue ratios, while the other tests use label as a class.
LMVAIDetection valid(int32_t label, int32_t second = 0, int32_t secondHead = 0) {
  LMVAIDetection d{};
  d.label = label;
  d.secondLabel = second;
  d.valid = 1;
  d.secondHead = secondHead;
  d.confidence = 80;
  return d;
}

// Engines passed to LMV_SetAIEngines remain the caller's. These fakes live on the stack, so
// deleting one would be an error in itself; the flags show that neither the second call nor
// LMV_DestroyEngine does so.
TEST(ApiAiEngines, LentEnginesAreNeverDeleted) {
  bool aicolorGone = false, faceGone = false;
  FakeEngine aicolor(valid(1), 0, &aicolorGone);
  FakeEngine f1(valid(0), 0, &faceGone), f2(valid(0)), f3(valid(0)), f4(valid(0));
  EngineHandle* engine = LMV_CreateEngine();
  LMV_SetAIEngines(engine, &aicolor, &f1, &f2, &f3, nullptr, nullptr);  // three face engines: faces stay
  LMV_SetAIEngines(engine, nullptr, &f1, &f2, &f3, &f4, nullptr);
  LMV_DestroyEngine(engine);
  EXPECT_FALSE(aicolorGone);
  EXPECT_FALSE(faceGone);
}

// Follows a colour answer from the model into the profile and on to the pixels. The labels are the
// ratios times 65025, rounded: 1.1 gives 71528 and 0.9 gives 58523.
TEST(ApiAiEngines, AiColourDetectionFeedsTheApply) {
  // Ratios of 1.1 (red) and 0.9 (blue) in the 65025 fixed point.
  FakeEngine aicolor(valid(71528, 58523));
  aicolor.inputSize = 32;
  EngineHandle* engine = LMV_CreateEngine();
  LMV_SetAIEngines(engine, &aicolor, nullptr, nullptr, nullptr, nullptr, nullptr);
  OwnedImage img = gradientImage(120, 80);
  // The same handle serves as the engine and as the source of AI models, in the last argument.
  CorrectionProfile* p = LMV_Calc(&img.image, nullptr, engine, LMV_CALC_CORE | LMV_CALC_AICOLOR, -1, nullptr, nullptr,
                                  nullptr, 0, engine);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(aicolor.lastHeight, 32);  // shorter side brought to the model's input size
  EXPECT_EQ(aicolor.lastWidth, 48);
  int32_t type = 0, r = 0, b = 0;
  LMV_GetSkintoneAicolorDetection(p, &type, &r, &b);
  EXPECT_EQ(r, 4);   // (1.1^0.45 - 1) * 100 = 4.38
  EXPECT_EQ(b, -4);  // (0.9^0.45 - 1) * 100 = -4.63
  LMVPARAM param;
  LMV_SetParam(&param, 0);
  param.dp2.bAuto = 1;
  param.dp2.bEnabled = 1;
  // Keeps the pixels from before the apply, so the test can show that the white balance really
  // changed something.
  OwnedImage before = img;
  EXPECT_GE(LMV_Apply(&img.image, engine, p, &param, nullptr, 100, nullptr), 0);
  EXPECT_NE(img.pixels, before.pixels);
  EXPECT_EQ(param.dp2.bAuto, 1);  // the caller's record keeps its switches
  LMV_ReleaseProfile(p);
  LMV_DestroyEngine(engine);
}

TEST(ApiAiEngines, WithoutAValidColourResultTheAiWhiteBalanceRefusesTheApply) {
  // No colour model on the AI handle, a model with no valid answer, and no AI handle at all: the
  // analysis holds no white balance (the reset values, nothing valid), and an apply that asks for
  // the automatic white balance returns -13 with the image untouched.
  FakeEngine silent{LMVAIDetection{}};
  EngineHandle* bare = LMV_CreateEngine();
  EngineHandle* withSilentModel = LMV_CreateEngine();
  LMV_SetAIEngines(withSilentModel, &silent, nullptr, nullptr, nullptr, nullptr, nullptr);
  const struct {
    const char* what;
    EngineHandle* aiHandle;
  } cases[] = {{"no colour model", bare}, {"a model without an answer", withSilentModel}, {"no AI handle", nullptr}};
  OwnedImage original = decodePhoto("astronaut.jpg");
  ASSERT_FALSE(original.pixels.empty());
  // Red is raised by a tenth and capped, blue lowered by a tenth: 200 becomes 220, 240 becomes 255
  // rather than 264, and a blue of 100 becomes 90. This gives a white balance something to
  // correct, so unchanged pixels mean a refusal.
  for (size_t i = 0; i + 2 < original.pixels.size(); i += 3) {  // a warm cast
    original.pixels[i] = static_cast<uint8_t>(std::min(255, original.pixels[i] * 110 / 100));
    original.pixels[i + 2] = static_cast<uint8_t>(original.pixels[i + 2] * 90 / 100);
  }
  for (const auto& c : cases) {
    // Every case starts from a fresh copy, so one case cannot affect the next.
    OwnedImage img = original;
    // The case without an AI handle still needs an engine to run the analysis, so it borrows the
    // bare one.
    EngineHandle* engine = c.aiHandle ? c.aiHandle : bare;
    CorrectionProfile* p = LMV_Calc(&img.image, nullptr, engine, LMV_CALC_CORE | LMV_CALC_AICOLOR, -1, nullptr,
                                    nullptr, nullptr, 0, c.aiHandle);
    ASSERT_NE(p, nullptr) << c.what;
    const LVIMAGEPARAM* block = p->imageParam;
    // These are the reset values: shifts of 0, a gamma of 1.0 and the valid flag off.
    EXPECT_EQ(block->aiColourValid, 0) << c.what;
    EXPECT_EQ(block->aiDeltaR, 0) << c.what;
    EXPECT_EQ(block->aiDeltaB, 0) << c.what;
    EXPECT_EQ(block->aiGamma, 1.0) << c.what;
    LMVPARAM param;
    LMV_SetParam(&param, 0);
    param.dp2.bAuto = 1;
    param.dp2.bEnabled = 1;
    EXPECT_EQ(LMV_Apply(&img.image, engine, p, &param, nullptr, 100, nullptr), -13) << c.what;
    EXPECT_EQ(img.pixels, original.pixels) << c.what;
    LMV_ReleaseProfile(p);
  }
  // Without this check the second case could pass for the same reason as the first, with the model
  // never called.
  EXPECT_GT(silent.lastWidth, 0);  // the model was asked
  LMV_DestroyEngine(withSilentModel);
  LMV_DestroyEngine(bare);
}

// Checks the mapping of labels 0 to 2 onto 2 to 4, and -3 for everything else: a null handle, a
// label out of range and an answer not marked valid.
TEST(ApiAiEngines, CompositeClasses) {
  OwnedImage img = gradientImage(64, 64);
  EXPECT_EQ(LMV_DetectCompositeImage(&img.image, nullptr), -3);
  struct Case {
    LMVAIDetection answer;
    int32_t expected;
  };
  const Case cases[] = {{valid(0), 2}, {valid(1), 3}, {valid(2), 4}, {valid(3), -3}, {LMVAIDetection{}, -3}};
  for (const Case& c : cases) {
    EngineHandle* engine = LMV_CreateEngine();
    // The composite slot is only filled by loading models; the test places its fake there.
    engine->state->compositeEngine = new FakeEngine(c.answer);
    EXPECT_EQ(LMV_DetectCompositeImage(&img.image, engine), c.expected);
    LMV_DestroyEngine(engine);  // owned: deleted with the engine
  }
}

// A small preset group with a default profile, uid 1 and strength 11, and a landscape profile, uid
// 3 and strength 33. Uid 1003 has no correction of its own and points to 3. The distinct strengths
// tell the tests which profile was read.
const char* kScenePresets =
    "<profiles><group uuid=\"20211221\"><names><name lang=\"en\">Scenes</name></names><default_uid>1</default_uid>"
    "<profile><names><name lang=\"en\">Default</name></names><LVVersion>5</LVVersion><uid>1</uid>"
    "<correction><strength>11</strength></correction></profile>"
    "<profile><names><name lang=\"en\">Landscape</name></names><LVVersion>5</LVVersion><uid>3</uid>"
    "<correction><strength>33</strength></correction></profile>"
    "<profile><LVVersion>5</LVVersion><uid>1003</uid><mapto>3</mapto></profile>"
    "</group></profiles>";

// Loads presets from text, reads them by scene key, then checks that a failed load leaves none
// behind.
TEST(ApiAiEngines, ScenePresetsByKey) {
  EngineHandle* engine = LMV_CreateEngine();
  int32_t group = 0;
  EXPECT_EQ(LMV_LoadScenePresetsFromStream(engine, kScenePresets, static_cast<int32_t>(strlen(kScenePresets)), 0, &group), 0);
  EXPECT_EQ(group, 20211221);
  struct Case {
    int32_t key, strength;
  };
  // Key 1003 is scene 3 with the 1000 offset from LMV_GetScene and follows the mapping to strength
  // 33. Key 77 does not exist and falls back to the default profile, strength 11.
  const Case cases[] = {{3, 33}, {1003, 33}, {1, 11}, {77, 11}};
  for (const Case& c : cases) {
    LMVPARAM p;
    LMV_SetParam(&p, -1);
    EXPECT_EQ(LMV_ReadScenePreset(&p, engine, c.key), 0) << c.key;
    EXPECT_EQ(p.core.iStrength, c.strength) << c.key;
  }
  // The length 7 is that of the text without its terminator. The earlier group is gone after this
  // failure: the id becomes -1 and the next read returns -8.
  EXPECT_EQ(LMV_LoadScenePresetsFromStream(engine, "<broken", 7, 0, &group), -1);
  EXPECT_EQ(group, -1);
  LMVPARAM p;
  EXPECT_EQ(LMV_ReadScenePreset(&p, engine, 3), -8);
  LMV_DestroyEngine(engine);
}

// With a scene model present, broken presets cost the engine that model as well, and the load
// returns -10 rather than the -1 seen without one.
TEST(ApiAiEngines, PresetsThatDoNotParseLetTheSceneModelForGroupMinus111Decide) {
  EngineHandle* engine = LMV_CreateEngine();
  bool deleted = false;
  engine->state->sceneEngine = new FakeEngine(LMVAIDetection{}, 20211221, &deleted);
  // A library without the factory and an empty model folder: no model for any id can be made.
  engine->state->aiLibrary = dlopen(nullptr, RTLD_LAZY);
  engine->state->modelFolder = strdup("/nonexistent/models");
  int32_t group = 0;
  EXPECT_EQ(LMV_LoadScenePresetsFromStream(engine, "<broken", 7, 0, &group), -10);
  EXPECT_EQ(group, -1);
  // Has to be checked before LMV_DestroyEngine, which deletes owned models too and would set the
  // flag in any case.
  EXPECT_TRUE(deleted) << "the scene model for group -111 decided nothing";
  EXPECT_EQ(engine->state->sceneEngine, nullptr);
  EXPECT_EQ(engine->state->scenePresets, nullptr);
  LMV_DestroyEngine(engine);
}

// Neither a file nor a text: the scene model's own presets, which the model for the id decides on
// even when its text does not parse.
TEST(ApiAiEngines, TheSceneModelsOwnPresetsStayWhenTheModelForTheIdStays) {
  struct Case {
    const char* presets;
    int32_t groupId;
  };
  // Text that parses yields its own group id, 20211221. In the other two cases the id is -1, yet
  // the load still returns 0 and scenePresets is set.
  const Case cases[] = {{"<broken", -1}, {"", -1}, {kScenePresets, 20211221}};
  for (const Case& c : cases) {
    EngineHandle* engine = LMV_CreateEngine();
    bool deleted = false;
    auto* scene = new FakeEngine(LMVAIDetection{}, 20211221, &deleted);
    scene->presets = c.presets;
    engine->state->sceneEngine = scene;
    // Both models report the id that the load asks for, 20211221, so neither has to be replaced.
    // That matters because no new model can be made from this library and folder.
    engine->state->skintoneEngine = new FakeEngine(LMVAIDetection{}, 20211221);
    engine->state->aiLibrary = dlopen(nullptr, RTLD_LAZY);
    engine->state->modelFolder = strdup("/nonexistent/models");
    int32_t group = 0;
    EXPECT_EQ(loadScenePresetsFromStreamOrFile(engine, nullptr, nullptr, 0, 20211221, &group), 0) << c.presets;
    EXPECT_EQ(group, c.groupId) << c.presets;
    // Together with the pointer comparison below, this shows that the same scene model object is
    // still in place, not a replacement.
    EXPECT_FALSE(deleted) << c.presets;
    EXPECT_EQ(engine->state->sceneEngine, scene) << c.presets;
    EXPECT_NE(engine->state->scenePresets, nullptr) << c.presets;
    LMV_DestroyEngine(engine);
  }
}

// Each failure must be visible in the return value and, where there are outputs, in defined
// contents.
TEST(ApiAiEngines, LoadingWithoutTheLibraryLoadsNothing) {
  EngineHandle* engine = LMV_CreateEngine();
  EXPECT_EQ(LMV_LoadAIEngine(engine, 0x3F, "/nonexistent/models"), 0u);
  EXPECT_EQ(LMV_LoadAIEngine(nullptr, 0x3F, "/tmp"), 0u);
  // Starts at 0 so that the -1 expected below proves the call wrote it.
  int32_t id = 0;
  EXPECT_EQ(LMV_GetSceneDetectionEngineInfo(engine, &id, nullptr, nullptr), 0);
  EXPECT_EQ(id, -1);
  SceneDescription d;
  EXPECT_FALSE(LMV_GetSceneDescription(engine, 0, &d));
  EXPECT_EQ(d.name[0], '\0');
  LMV_DestroyEngine(engine);
}

TEST(ApiFaceAwareExposure, StrengthFormula) {
  EXPECT_EQ(SmartFaceExposure2(40, 200, 50, 0.05, 0), 67);
  EXPECT_EQ(SmartFaceExposure2(120, 200, 50, 0.05, 0), 106);
  EXPECT_EQ(SmartFaceExposure2(40, 30, 50, 0.05, 0), 40);  // lo at or above the target: the target
  EXPECT_EQ(SmartFaceExposure2(500, 600, 150, 0.2, 0), 150);  // capped
  // The box pokes out on the left and at the bottom. x moves to 0, the width of 4 grows to 8, and
  // the height shrinks to 8 with y at 92, so the box ends exactly at row 100.
  int32_t x = -5, y = 95, w = 4, h = 30;
  ensureRoiFit(&x, &y, &w, &h, 100, 100);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 92);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 8);  // a face touching the bottom edge keeps only rows inside the image
}

// Passes two face rectangles to the analysis in place of a detector and checks that they are
// measured, copied and listed in order.
TEST(ApiFaceAwareExposure, GivenFacesAreMeasured) {
  OwnedImage img = decodePhoto("astronaut.jpg");
  ASSERT_FALSE(img.pixels.empty());
  LMVFaceRect faces[2];
  // Zeroing also clears the next pointer of the second face, which ends the list.
  memset(faces, 0, sizeof faces);
  faces[0].x = 170; faces[0].y = 60; faces[0].width = 150; faces[0].height = 190;  // the face
  faces[0].analysedWidth = 512; faces[0].analysedHeight = 512;
  faces[0].next = &faces[1];
  faces[1].x = 20; faces[1].y = 300; faces[1].width = 60; faces[1].height = 60;
  faces[1].analysedWidth = 512; faces[1].analysedHeight = 512;
  EngineHandle* engine = LMV_CreateEngine();
  CorrectionProfile* p = Calc(&img.image, nullptr, engine, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0, nullptr, -1, faces);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(LMV_FAEFaceCount(p), 2);
  const LMVFaceRect* first = LMV_EnumFAEFaceRect(p, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, &faces[0]);  // a copy owned by the profile
  // The three strengths must not decrease from conservative through moderate to aggressive.
  EXPECT_GE(first->faeAggressive, first->faeModerate);
  EXPECT_GE(first->faeModerate, first->faeConservative);
  // The inner call must return the second face and the outer one the end of the list. Had the
  // inner call returned null, the outer would have started again at the first face and the check
  // would fail.
  EXPECT_EQ(LMV_EnumFAEFaceRect(p, LMV_EnumFAEFaceRect(p, first)), nullptr);
  FaceInfo info;
  // Indices start at 0, so 1 is the second face, recognised by its x of 20.
  EXPECT_EQ(LMV_GetFaceInfo(p, &info, 1), 1);
  EXPECT_EQ(info.x, 20);
  EXPECT_EQ(LMV_GetFaceInfo(p, &info, 2), 0);  // index equal to the face count
  LMV_ReleaseProfile(p);
  // With LMV_CALC_NO_FAE the same faces are passed in, but the profile must list none.
  p = Calc(&img.image, nullptr, engine, LMV_CALC_CORE | LMV_CALC_NO_FAE, -1, nullptr, nullptr, nullptr, 0, nullptr, -1, faces);
  EXPECT_EQ(LMV_EnumFAEFaceRect(p, nullptr), nullptr);
  LMV_ReleaseProfile(p);
  LMV_DestroyEngine(engine);
}

}  // namespace

// Packed sources take a fixed-step copy; every layout and factor must give the pixels the
// view names, blue first, on widths off the vector width, single rows and padded rows.
TEST(ApiFaceAwareExposure, WorkingCopiesKeepEveryLayout) {
  // Bytes per pixel and the offset of each channel within a pixel. The last entry, with green
  // first, is neither of the two usual orders, so it exercises code that cannot assume one.
  struct Layout {
    int step, r, g, b;
  } layouts[] = {{3, 0, 1, 2}, {3, 2, 1, 0}, {4, 2, 1, 0}, {4, 0, 1, 2}, {3, 1, 0, 2}};
  // Gives each channel and position its own level, so a swapped channel or a shifted pixel shows
  // up. Channel 2 at x = 3, y = 1 gives 142 + 21 + 13 = 176; larger sums wrap at 256.
  auto level = [](int c, int x, int y) { return static_cast<uint8_t>(c * 71 + x * 7 + y * 13); };
  for (const Layout& l : layouts) {
    for (int w : {1, 2, 5, 17, 33}) {
      for (int h : {1, 4}) {
        LumivoImageTransfer src{};
        src.width = w;
        src.height = h;
        src.pixelStep = l.step;
        // Three spare bytes per row. A copy that took width times step as the stride would go
        // wrong from the second row on.
        src.rowStride = w * l.step + 3;
        std::vector<uint8_t> px(static_cast<size_t>(src.rowStride) * h, 0);
        src.red = px.data() + l.r;
        src.green = px.data() + l.g;
        src.blue = px.data() + l.b;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const size_t o = static_cast<size_t>(y) * src.rowStride + static_cast<size_t>(x) * l.step;
            src.red[o] = level(0, x, y);
            src.green[o] = level(1, x, y);
            src.blue[o] = level(2, x, y);
          }
        for (int target : {0, 1}) {  // full size, and every other pixel when there are two
          LumivoImageTransfer dst{};
          if (target == 0) {
            ASSERT_EQ(DupLMVImageTransfer(&src, &dst), 1);
          } else {
            // The limit is half of the longer side, which is 0 for a single pixel.
            ASSERT_EQ(DownSampleLMVImageTransfer(&src, &dst, std::max(w, h) / 2), 1);
          }
          // The expected step between source pixels. For a longer side of 33 the limit is 16 and
          // 33 / 16 gives 2; for a single pixel the inner maximum raises the limit to 1, which
          // avoids a division by zero and gives 1.
          const int f = target == 0 ? 1 : std::max(std::max(w, h) / std::max(std::max(w, h) / 2, 1), 1);
          ASSERT_EQ(dst.pixelStep, 3);
          for (int y = 0; y < dst.height; ++y)
            for (int x = 0; x < dst.width; ++x) {
              // The copies are blue first, so the blue pointer is also the start of the pixel,
              // whatever the layout of the source was.
              const uint8_t* p = dst.blue + static_cast<size_t>(y) * dst.rowStride + 3 * x;
              ASSERT_EQ(p[0], level(2, x * f, y * f)) << l.step << l.r << " " << w << "x" << h;
              ASSERT_EQ(p[1], level(1, x * f, y * f)) << l.step << l.r << " " << w << "x" << h;
              ASSERT_EQ(p[2], level(0, x * f, y * f)) << l.step << l.r << " " << w << "x" << h;
            }
          // Each pass makes its own copy and frees it here, before the next target size is tried.
          FreeLMVImageTransfer(&dst);
        }
      }
    }
  }
}
