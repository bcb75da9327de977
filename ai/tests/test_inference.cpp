// Every model kind end to end: a real network in a container, run on a real buffer.
#include "testsupport/OnnxTestModels.h"
#include "aiengine/DynamicSanitizer.h"
#include "aiengine/LMVAIEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace testmodels;

namespace {

// Runs small synthetic networks through the engine and compares labels, scores and output buffers
// with values worked out by hand. A test fills a ContainerRecipe, has it written as a container,
// loads that into an LMVAIEngine and passes in an in-memory image. processImageInternal exposes
// the raw network index, probabilities and features, while processImage gives the reported
// detection after thresholds, label mapping and curve repair. The three trailing pointers are
// output buffers whose element type depends on the model kind, so float and byte buffers are cast
// to int*. Engine settings and modes persist between calls, which makes call order significant in
// several tests.
struct Rgb {
  int width, height, channels;
  std::vector<unsigned char> px;
  Rgb(int w, int h, int ch = 3) : width(w), height(h), channels(ch), px(static_cast<size_t>(w) * h * ch, 0) {}
  unsigned char* at(int x, int y) { return px.data() + (static_cast<size_t>(y) * width + x) * channels; }
  void fill(unsigned char r, unsigned char g, unsigned char b)
  {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        at(x, y)[0] = r;
        at(x, y)[1] = g;
        at(x, y)[2] = b;
        if (channels == 4)
          at(x, y)[3] = 255;
      }
  }
  int stride() const { return width * channels; }
};

// A colourful image: never monochrome.
Rgb colourful(int w, int h)
{
  // Coordinates wrap at 256 in the cast, so x = 300 stores red 44. Neighbouring pixels still
  // differ, and the channel spread keeps the scene tests clear of the monochrome label 100.
  Rgb img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      img.at(x, y)[0] = static_cast<unsigned char>(x);
      img.at(x, y)[1] = static_cast<unsigned char>(y);
      img.at(x, y)[2] = 40;
    }
  return img;
}

// An ASSERT failure returns from this helper only, not from the calling test, so the caller's
// later expectations still run against an engine that may hold no model.
void load(LMVAIEngine& engine, const std::string& name, const ContainerRecipe& recipe)
{
  const std::string path = writeContainer(name, recipe);
  ASSERT_FALSE(path.empty());
  // A size of 0 makes the first argument a file path; a positive size makes it a buffer of
  // container bytes, as the batch-of-five test uses it.
  ASSERT_EQ(engine.loadKMF(path.c_str(), 0, nullptr), 0) << name;
}

std::vector<float> sceneScores()
{
  // Index 3 wins and index 7 is the runner-up. 0.5 and 0.25 are exact in binary, so a percentage
  // such as 50 does not depend on rounding.
  std::vector<float> s(20, 0.01f);
  s[3] = 0.5f;
  s[7] = 0.25f;
  return s;
}

} // namespace

TEST(AiInference, SceneRawProbabilities)
{
  LMVAIEngine engine;
  ContainerRecipe recipe;
  recipe.payload = sceneModel(true, sceneScores());
  recipe.kindHint = LMVAI_Scene;
  load(engine, "scene_raw.kmf", recipe);
  Rgb img = colourful(448, 448);
  // The -1 fill lies outside the score range, so an untouched buffer can be told from a written
  // one.
  std::vector<float> probs(20, -1.0f);
  // Deliberately smaller than the 20 classes. The first call must refuse to write, report the
  // needed size in count and return valid 0; the second call then reuses that updated count and
  // succeeds.
  int count = 3;
  LMVAIDetection d = engine.processImage(img.px.data(), 448, 448, img.stride(), 0, 0, 0, &count,
                                         reinterpret_cast<int*>(probs.data()), nullptr);
  EXPECT_EQ(d.valid, 0);
  EXPECT_EQ(count, 20);
  EXPECT_EQ(probs[0], -1.0f);
  d = engine.processImage(img.px.data(), 448, 448, img.stride(), 0, 0, 0, &count,
                          reinterpret_cast<int*>(probs.data()), nullptr);
  EXPECT_EQ(d.valid, 1);
  // In this raw mode the caller gets the probabilities and no class is chosen, so the label stays
  // 0 although index 3 has the best score.
  EXPECT_EQ(d.label, 0);
  EXPECT_EQ(probs, sceneScores());
}

TEST(AiInference, SceneLabelsThroughSlotZero)
{
  LMVAIEngine engine;
  ContainerRecipe recipe;
  recipe.payload = sceneModel(false, sceneScores(), {0.25f, 0.75f});
  recipe.kindHint = LMVAI_Scene;
  recipe.secondThreshold = 0.5;
  load(engine, "scene_heads.kmf", recipe);
  Rgb img = colourful(600, 448);
  LMVAIDetection d = engine.processImage(img.px.data(), 600, 448, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(d.valid, 1);
  EXPECT_EQ(d.label, 4);  // index 3
  // 0.5 × 100. With the second head in use, the runner-up at index 7 is not reported: secondLabel
  // stays -1 and secondConfidence 100.
  EXPECT_EQ(d.confidence, 50);
  EXPECT_EQ(d.secondLabel, -1);
  EXPECT_EQ(d.secondConfidence, 100);
  // Label 4 is in the built-in list: the secondary head (0.25, 0.75) rises and passes 0.5.
  EXPECT_EQ(d.secondHead, 1);
  const LMVAIInternalResult r = engine.processImageInternal(img.px.data(), 600, 448, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr);
  // The internal result keeps the zero-based network index, one less than the label 4 that
  // processImage reported for the same image.
  EXPECT_EQ(r.label, 3);
  EXPECT_EQ(r.probabilities.size(), 20u);
  EXPECT_EQ(r.classLabels[19], 19);
  EXPECT_TRUE(r.ran && r.done);

  Rgb grey(300, 300);
  // The channels differ by at most 2, which still counts as monochrome, so label 100 replaces the
  // network's class 4.
  grey.fill(120, 121, 122);
  EXPECT_EQ(engine.processImage(grey.px.data(), 300, 300, grey.stride(), 0, 0, 0, nullptr, nullptr, nullptr).label, 100);
  Rgb rgba(300, 300, 4);
  rgba.fill(200, 10, 10);
  // One fully transparent pixel among 90,000 is enough for label 102. The strong red fill keeps
  // the monochrome case out of the way, and the seventh argument is 1 for this four-channel
  // buffer.
  rgba.at(150, 150)[3] = 0;
  EXPECT_EQ(engine.processImage(rgba.px.data(), 300, 300, rgba.stride(), 0, 0, 1, nullptr, nullptr, nullptr).label, 102);
}

TEST(AiInference, SceneSecondaryHeadVerdict)
{
  LMVAIEngine engine;
  std::vector<float> scores(20, 0.0f);
  // Index 0 is reported as label 1, so this covers the lowest class, where an index used without
  // the added 1 would give 0.
  scores[0] = 0.9f;  // canonical 1, in the built-in list
  ContainerRecipe recipe;
  recipe.payload = sceneModel(true, scores, {0.25f, 0.75f});
  recipe.kindHint = LMVAI_Scene;
  recipe.secondThreshold = 0.5;
  load(engine, "scene_second.kmf", recipe);
  Rgb img = colourful(448, 448);
  const LMVAIDetection d = engine.processImage(img.px.data(), 448, 448, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(d.label, 1);
  EXPECT_EQ(d.secondHead, 1);
}

TEST(AiInference, ScenePrimaryHeadOne)
{
  LMVAIEngine engine;
  // Chosen before loading, so that the head order is already settled when the model's class counts
  // and output shape are read.
  engine.setPrimarySDHead(1);
  ContainerRecipe recipe;
  recipe.payload = sceneModel(true, sceneScores(), {0.25f, 0.75f});
  recipe.kindHint = LMVAI_Scene;
  load(engine, "scene_head1.kmf", recipe);
  const LMVAIDevInfo info = engine.getDevInfo();
  // The heads swap places: the two-class output becomes A and the 20-class output becomes B.
  EXPECT_EQ(info.classCountA, 2);
  EXPECT_EQ(info.classCountB, 20);
  EXPECT_EQ(info.outputShape[1], 2);
  Rgb img = colourful(448, 448);
  const LMVAIInternalResult r = engine.processImageInternal(img.px.data(), 448, 448, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr);
  // The best of (0.25, 0.75) is index 1, given without the added 1 because this is the internal
  // result.
  EXPECT_EQ(r.label, 1);
  EXPECT_EQ(r.probabilities.size(), 2u);
}

TEST(AiInference, ClassifierWithSvm)
{
  LMVAIEngine engine;
  ContainerRecipe recipe;
  recipe.payload = channelMeanModel(8);
  recipe.svm1 = linearSvmText(1, 5);
  recipe.preprocessMode = 3;
  recipe.firstThreshold = 0.9;
  load(engine, "kind0.kmf", recipe);
  Rgb img(40, 30);
  // A uniform fill keeps the channel means the same however the 40 × 30 image is scaled to the
  // network's 8 × 8 input.
  img.fill(200, 50, 0);
  // features = (200, 50, 0) / 255; decision 150 / 255; P(1) = 1 / (1 + exp(-2 × decision))
  const double p1 = 1.0 / (1.0 + std::exp(-2.0 * 150.0 / 255.0));
  const LMVAIInternalResult r = engine.processImageInternal(img.px.data(), 40, 30, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_TRUE(r.done);
  // p1 is about 0.764, which is under 0.9, so the internal label is withheld while the
  // probabilities and features are still filled in.
  EXPECT_EQ(r.label, -1);  // below the first threshold
  ASSERT_EQ(r.probabilities.size(), 2u);
  EXPECT_NEAR(r.probabilities[0], p1, 0.005);
  EXPECT_EQ(r.classLabels, (std::vector<int32_t>{1, 5}));
  ASSERT_EQ(r.features.size(), 3u);
  EXPECT_NEAR(r.features[0], 200.0 / 255.0, 1e-6);
  const LMVAIDetection d = engine.processImage(img.px.data(), 40, 30, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(d.label, 1);  // slot 0 reports the best class
  // Percentages are truncated, not rounded, so the expected value must use the same cast.
  EXPECT_EQ(d.confidence, static_cast<int>(r.confidence * 100));
  EXPECT_EQ(d.secondLabel, 5);
  EXPECT_EQ(d.secondConfidence, static_cast<int>(r.probabilities[1] * 100));
  // The decision turns negative, (20 - 200) / 255 = -0.71, and the other class wins.
  img.fill(20, 200, 0);
  EXPECT_EQ(engine.processImage(img.px.data(), 40, 30, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr).label, 5);
}

TEST(AiInference, RegressionSvmLabelSaturates)
{
  // A regression model's value is the label, truncated to an integer: beyond the int32 range it
  // saturates instead of being undefined.
  struct Case {
    const char* rho;
    int32_t label;
  } cases[] = {{"-1e12", INT32_MAX}, {"1e12", INT32_MIN}, {"-7.9", 7}};
  for (const Case& c : cases) {
    LMVAIEngine engine;
    ContainerRecipe recipe;
    recipe.payload = channelMeanModel(8);
    // The only support vector has coefficient 0, so the kernel sum vanishes and the prediction is
    // just -rho, whatever the image holds. For rho = -7.9 that is 7.9, truncated to 7.
    recipe.svm1 = std::string("svm_type epsilon_svr\nkernel_type linear\nnr_class 2\ntotal_sv 1\nrho ") +
                  c.rho + "\nSV\n0 1:1\n";
    load(engine, "svr.kmf", recipe);
    Rgb img(16, 16);
    img.fill(200, 50, 0);
    const LMVAIInternalResult r =
        engine.processImageInternal(img.px.data(), 16, 16, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_TRUE(r.done) << c.rho;
    EXPECT_EQ(r.label, c.label) << c.rho;
  }
}

TEST(AiInference, TwoSvmClassifierConsultsTheSecond)
{
  LMVAIEngine engine;
  ContainerRecipe recipe;
  recipe.payload = channelMeanModel(8);
  // This decision is the red mean minus the green mean: the red fill yields label 1 and the green
  // one label 5. Only label 1 leads on to the second classifier.
  recipe.svm1 = linearSvmText(1, 5);
  recipe.svm2 = linearSvmText(201, 202);
  recipe.tableA = "0,0,0\n1,0,0\n";
  recipe.tableB = "0,0,0\n1,0,0\n";
  recipe.secondThreshold = 0.5;
  load(engine, "kind3.kmf", recipe);
  Rgb img(16, 16);
  img.fill(200, 50, 0);
  LMVAIDetection d = engine.processImage(img.px.data(), 16, 16, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(d.label, 1);
  EXPECT_EQ(d.secondHead, 1);
  // As with the scene heads, a consulted second stage shows up in secondHead, while secondLabel
  // and secondConfidence keep -1 and 100.
  EXPECT_EQ(d.secondLabel, -1);
  EXPECT_EQ(d.secondConfidence, 100);
  // Label 5 is not in the built-in list of labels that consult the second classifier.
  img.fill(20, 200, 0);
  d = engine.processImage(img.px.data(), 16, 16, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(d.label, 5);
  EXPECT_EQ(d.secondHead, 0);
}

TEST(AiInference, AIColorRatios)
{
  struct Case {
    float a, b, c;
    int valid, label, second;
  } cases[] = {
      {0.5f, 0.25f, 0.125f, 1, 32512, 130050},
      {0.001f, 0.25f, 0.125f, 0, -1, -1},  // no result: the start values
      {0.5f, 0.0005f, 0.125f, 0, -1, -1},
      {0.5f, 0.25f, 0.0f, 0, -1, -1},  // no division by a zero blue gain
  };
  for (const Case& c : cases) {
    LMVAIEngine engine;
    ContainerRecipe recipe;
    recipe.payload = constantModel({1, 3, 8, 8}, {{"gains", {1, 3}, {c.a, c.b, c.c}}});
    recipe.kindHint = LMVAI_AIColor;
    load(engine, "aicolor.kmf", recipe);
    Rgb img = colourful(64, 64);
    const LMVAIDetection d = engine.processImage(img.px.data(), 64, 64, img.stride(), 0, 1, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(d.valid, c.valid) << c.a << " " << c.b << " " << c.c;
    EXPECT_EQ(d.label, c.label);
    EXPECT_EQ(d.secondLabel, c.second);
  }
}

TEST(AiInference, FaceDetectorWithFourOutputs)
{
  // Scores are logits, one for each of 512 + 384 = 896 anchors. -5 is a probability of about
  // 0.007, so anchors left at this value yield no detection. Each anchor has 16 regression values:
  // four for the box, then key point pairs.
  std::vector<float> scoresA(512, -5.0f), scoresB(384, -5.0f), regA(512 * 16, 0.0f), regB(384 * 16, 0.0f);
  scoresA[0] = 1.0f;  // anchor (4, 4)
  regA[2] = 20;
  regA[3] = 30;
  // The boxes are both 20 × 30 with centres 4 pixels apart each way. They share 16 × 26 = 416 of a
  // 784 union, about 0.53, so the weaker one (sigmoid(1), about 0.73) is suppressed.
  scoresB[0] = 2.0f;  // anchor 512 at (8, 8), overlapping the first: the first goes
  regB[2] = 20;
  regB[3] = 30;
  regB[4] = 3;
  // Logit 0 is a probability of exactly 0.5, which must still be accepted. It is also the very
  // last anchor, so it checks the indexing across the joined outputs.
  scoresB[383] = 0.0f;  // anchor 895 at (120, 120)
  regB[383 * 16 + 2] = 6;
  regB[383 * 16 + 3] = 6;
  LMVAIEngine engine;
  ContainerRecipe recipe;
  recipe.payload = constantModel({1, 128, 128, 3}, {{"Identity:0", {1, 512, 1}, scoresA},
                                                  {"Identity_1:0", {1, 384, 1}, scoresB},
                                                  {"Identity_2:0", {1, 512, 16}, regA},
                                                  {"Identity_3:0", {1, 384, 16}, regB}});
  recipe.inputMode = 3;
  recipe.preprocessMode = 1;
  load(engine, "face.kmf", recipe);
  // The recipe gives no kind hint, so the engine has to arrive at the face kind without one.
  EXPECT_EQ(engine.modelKind(), LMVAI_Face);
  Rgb img = colourful(128, 128);
  // b holds a count and then 17 integers per face: score, left, top, width, height and six key
  // point pairs. 1 + 896 × 17 = 15,233, which leaves room for a detection from every anchor.
  std::vector<int> a(54), b(15233, -1), c(256);
  const LMVAIDetection d = engine.processImage(img.px.data(), 128, 128, img.stride(), 0, 0, 0, a.data(), b.data(), c.data());
  EXPECT_EQ(d.valid, 1);
  ASSERT_EQ(b[0], 2);
  EXPECT_EQ(b[1], 88);  // sigmoid(2)
  // Boxes are stored as centre and size, and the corner is the centre minus half the size. It may
  // fall outside the image and is not clamped, hence -2 and -7.
  EXPECT_EQ(b[2], 8 - 10);
  EXPECT_EQ(b[3], 8 - 15);
  EXPECT_EQ(b[4], 20);
  EXPECT_EQ(b[5], 30);
  EXPECT_EQ(b[6], 11);   // key point 0: (8 + 3, 8)
  EXPECT_EQ(b[1 + 17], 50);
  // 120 - 6 / 2. The second face's record starts 17 integers after the first, in descending order
  // of score.
  EXPECT_EQ(b[1 + 17 + 1], 117);
  const LMVAIModelInfo info = engine.getModelInfo(true);
  EXPECT_EQ(info.kind, LMVAI_Face);
  EXPECT_EQ(info.inputSize, 128);
  EXPECT_EQ(info.presetGroupId, -2);
  EXPECT_EQ(info.loaded, 1);
}

TEST(AiInference, FaceMeshAndBlendShapes)
{
  std::vector<float> mesh(1434);
  for (size_t i = 0; i < mesh.size(); ++i)
    mesh[i] = static_cast<float>(i) * 0.5f;
  LMVAIEngine engine;
  ContainerRecipe recipe;
  recipe.payload = constantModel({1, 192, 192, 3}, {{"landmarks", {1, 1, 1, 1434}, mesh},
                                                  {"presence", {1, 1, 1, 1}, {0.9f}},
                                                  {"refined", {1, 1, 1, 39}, std::vector<float>(39, 7.0f)}});
  recipe.kindHint = LMVAI_Face;
  load(engine, "mesh.kmf", recipe);
  Rgb img = colourful(192, 192);
  std::vector<float> out(13824, -1.0f);
  LMVAIDetection d = engine.processImage(img.px.data(), 192, 192, img.stride(), 0, 0, 0, nullptr,
                                         reinterpret_cast<int*>(out.data()), nullptr);
  EXPECT_EQ(d.valid, 1);
  EXPECT_EQ(out[1433], 716.5f);
  // Only the 1,434 landmark values are copied. The presence and refined outputs must not spill
  // into the buffer after them.
  EXPECT_EQ(out[1434], -1.0f);
  EXPECT_EQ(engine.getModelInfo(false).presetGroupId, -1);

  LMVAIEngine shapes;
  ContainerRecipe shapeRecipe;
  shapeRecipe.payload = blendShapeModel();
  shapeRecipe.kindHint = LMVAI_Face;
  shapeRecipe.inputMode = 4;
  load(shapes, "shapes.kmf", shapeRecipe);
  // Input mode 4 takes floats in place of pixels: 146 points of two coordinates, passed as a 146 ×
  // 1 image with stride 0.
  std::vector<float> points(292);
  for (size_t i = 0; i < points.size(); ++i)
    points[i] = static_cast<float>(i) / 292.0f;
  std::vector<float> blend(13824, -1.0f);
  d = shapes.processImage(reinterpret_cast<unsigned char*>(points.data()), 146, 1, 0, 0, 0, 0, nullptr,
                          reinterpret_cast<int*>(blend.data()), nullptr);
  EXPECT_EQ(d.valid, 1);
  // This model hands its input values through, so output 51 must equal input 51. It is the last of
  // 52 values, and the next slot stays untouched.
  EXPECT_FLOAT_EQ(blend[51], points[51]);
  EXPECT_EQ(blend[52], -1.0f);
}

TEST(AiInference, SkinAndLensSegmentation)
{
  Rgb img(256, 256);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      unsigned char* p = img.at(x, y);
      // Left half red, upper right quarter blue, lower right quarter black: one region for each
      // class checked below.
      p[0] = x < 128 ? 255 : 0;
      p[2] = x >= 128 && y < 128 ? 255 : 0;
    }
  LMVAIEngine skin;
  ContainerRecipe recipe;
  recipe.payload = skinModel();
  recipe.kindHint = LMVAI_SkinSegm;
  load(skin, "skin.kmf", recipe);
  // Skin masks take one byte per pixel and lens maps one float per pixel, both through the same
  // int* argument, so the buffer must be sized for the kind of model loaded.
  std::vector<unsigned char> mask(256 * 256, 9);
  LMVAIDetection d = skin.processImage(img.px.data(), 256, 256, img.stride(), 0, 0, 0, nullptr,
                                       reinterpret_cast<int*>(mask.data()), nullptr);
  EXPECT_EQ(d.valid, 1);
  EXPECT_EQ(mask[10 * 256 + 10], 1);     // red: class 1
  EXPECT_EQ(mask[10 * 256 + 200], 3);    // blue: class 3
  EXPECT_EQ(mask[200 * 256 + 200], 0);   // black: 0.1 of class 0 wins
  EXPECT_EQ(skin.getModelInfo(false).inputSize, 256);

  LMVAIEngine lens;
  recipe.payload = lensModel();
  recipe.kindHint = LMVAI_LensSegm;
  load(lens, "lens.kmf", recipe);
  std::vector<float> map(256 * 256, -1.0f);
  d = lens.processImage(img.px.data(), 256, 256, img.stride(), 0, 0, 0, nullptr, reinterpret_cast<int*>(map.data()), nullptr);
  EXPECT_EQ(d.valid, 1);
  EXPECT_FLOAT_EQ(map[10], 1.0f);
  EXPECT_FLOAT_EQ(map[200], 0.0f);
  // Segmentation has nowhere to put its result without the second buffer, so the same image now
  // gives an invalid detection.
  EXPECT_EQ(lens.processImage(img.px.data(), 256, 256, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr).valid, 0);
}

namespace {

// A curve set has 9 points × 3 channels × (slope, offset) = 54 values, with the slope of channel c
// at point p in slot 6p + 2c. Slope 1 and offset 0 leave a colour unchanged.
std::vector<float> identitySet(float redSlope = 1.0f)
{
  std::vector<float> set(54, 0.0f);
  for (int p = 0; p < 9; ++p)
    for (int c = 0; c < 3; ++c)
      set[6 * p + 2 * c] = c == 0 ? redSlope : 1.0f;
  return set;
}

// a takes one global set, b takes 256 local sets of 54 (13,824 values), and c takes 256 single
// values. The -1 fill reveals whether the engine wrote to a buffer.
struct DynamicRun {
  std::vector<int> a = std::vector<int>(54, -1), b = std::vector<int>(13824, -1), c = std::vector<int>(256, -1);
};

} // namespace

TEST(AiInference, DynamicNeedsAllThreeBuffers)
{
  LMVAIEngine engine;
  ContainerRecipe recipe;
  recipe.payload = dynamicModel(identitySet(), -1, 0.0f, 0.5f);
  recipe.kindHint = LMVAI_Dynamic;
  load(engine, "dyn_plain.kmf", recipe);
  Rgb img = colourful(256, 256);
  DynamicRun run;
  // With one buffer null the call must fail as a whole, leaving the other two unwritten rather
  // than half filled.
  LMVAIDetection d = engine.processImage(img.px.data(), 256, 256, img.stride(), 0, 0, 0, run.a.data(), run.b.data(), nullptr);
  EXPECT_EQ(d.valid, 0);
  EXPECT_EQ(run.a[0], -1);
  EXPECT_EQ(run.b[0], -1);
  d = engine.processImage(img.px.data(), 256, 256, img.stride(), 0, 0, 0, run.a.data(), run.b.data(), run.c.data());
  EXPECT_EQ(d.valid, 1);
  EXPECT_EQ(run.a[0], 65025);
  EXPECT_EQ(run.a[1], 0);
  // The last slope of the last local set: point 8, blue, is slot 6 × 8 + 4 = 52 of 54, and the
  // final slot is its offset.
  EXPECT_EQ(run.b[13824 - 2], 65025);
  EXPECT_EQ(run.c[255], 32512);  // 0.5 × 65,025, truncated
  const LMVAIModelInfo info = engine.getModelInfo(false);
  EXPECT_EQ(info.kind, LMVAI_Dynamic);
  EXPECT_EQ(info.inputSize, 256);
}

TEST(AiInference, DynamicLocalFailureIsTemperedWithoutTouchingThePixels)
{
  // Every local set runs steeply downwards: both runs fail, the second checker tempers.
  auto set = identitySet();
  // Slot 6 is the red slope at point 1. About -15.38 becomes -1,000,000 in fixed point.
  set[6 * 1] = -1000000.0f / 65025.0f;
  LMVAIEngine engine;
  ContainerRecipe recipe;
  recipe.payload = dynamicModel(set, -1, 0.0f, 1.0f);
  recipe.kindHint = LMVAI_Dynamic;
  load(engine, "dyn_fail.kmf", recipe);
  Rgb img = colourful(256, 256);
  const auto before = img.px;
  DynamicRun raw;
  // The raw curves come from the internal call, which does not temper them. They are then tempered
  // in place, so raw holds the expected output by the time it is compared.
  ASSERT_TRUE(engine.processImageInternal(img.px.data(), 256, 256, img.stride(), 0, 0, 0, raw.a.data(), raw.b.data(), raw.c.data()).done);
  DynamicSanitizer expected(raw.a.data(), raw.b.data(), raw.c.data(), true, img.px.data(), 256, 256, img.stride(), 0, 0, 0);
  // Must hold before the curves are overwritten; otherwise the comparison below would not exercise
  // the tempering path.
  ASSERT_TRUE(expected.isLocalFailure());
  expected.fillWithSanitizedCurves(raw.a.data(), raw.b.data(), true);

  DynamicRun run;
  const LMVAIDetection d = engine.processImage(img.px.data(), 256, 256, img.stride(), 0, 0, 0, run.a.data(), run.b.data(), run.c.data());
  EXPECT_EQ(d.valid, 1);
  EXPECT_EQ(img.px, before);  // the caller's image is never written
  EXPECT_EQ(run.a, raw.a);
  EXPECT_EQ(run.b, raw.b);
  // Guards against both sides agreeing merely because neither was tempered: the slope must have
  // moved away from its raw value.
  EXPECT_NE(run.a[6], static_cast<int>(set[6] * 65025.0f));
  EXPECT_EQ(run.c[0], 65025);
}

TEST(AiInference, DynamicSecondRunSeesABlackFirstRow)
{
  // The red slope at point 1 of a cell falls with the red in that cell: only the white first row
  // makes the top cells fail, so the second run (first row black) passes and its curves stay.
  const float weight = -16.4f / 16.0f;
  LMVAIEngine engine;
  ContainerRecipe recipe;
  recipe.payload = dynamicModel(identitySet(), 6, weight, 1.0f);
  recipe.kindHint = LMVAI_Dynamic;
  recipe.preprocessMode = 3;
  load(engine, "dyn_row.kmf", recipe);
  Rgb img(256, 256);
  for (int x = 0; x < 256; ++x)
    img.at(x, 0)[0] = 255;
  const auto before = img.px;
  DynamicRun first;
  ASSERT_TRUE(engine.processImageInternal(img.px.data(), 256, 256, img.stride(), 0, 0, 0, first.a.data(), first.b.data(), first.c.data()).done);
  EXPECT_LT(first.b[6], -900000);  // top-left cell fails
  DynamicRun run;
  EXPECT_EQ(engine.processImage(img.px.data(), 256, 256, img.stride(), 0, 0, 0, run.a.data(), run.b.data(), run.c.data()).valid, 1);
  // The blackened row belongs to the engine's second run only; the caller's buffer keeps its white
  // row.
  EXPECT_EQ(img.px, before);
  // All 256 cells are checked, because the second run replaces the curves of the whole image and
  // not just those of the top cells that failed.
  for (int s = 0; s < 256; ++s)
    EXPECT_EQ(run.b[54 * s + 6], 65025) << s;  // the second run's untempered curves
}

TEST(AiInference, DynamicWeakChannelGetsNeutralCurves)
{
  LMVAIEngine engine;
  ContainerRecipe recipe;
  recipe.payload = dynamicModel(identitySet(2.0f), -1, 0.0f, 1.0f);
  recipe.kindHint = LMVAI_Dynamic;
  load(engine, "dyn_weak.kmf", recipe);
  Rgb img(256, 256);
  // Red at 10 against 120 is the weak channel. Its predicted slope of 2 is dropped in favour of
  // the mean of the other two channels' slopes, blended 0.2 to 0.8 with the identity.
  img.fill(10, 120, 120);
  DynamicRun run;
  EXPECT_EQ(engine.processImage(img.px.data(), 256, 256, img.stride(), 0, 0, 0, run.a.data(), run.b.data(), run.c.data()).valid, 1);
  // Even slots are slopes and odd slots offsets, so this covers all 27 pairs of the global set.
  for (int i = 0; i < 54; i += 2) {
    EXPECT_EQ(run.a[i], 65025) << i;  // (1 + 1) / 2 × 0.2 + 0.8, in fixed point
    EXPECT_EQ(run.a[i + 1], 0) << i;
  }
  // The local sets are neutralised as well; this is the red slope at point 0 of set 100.
  EXPECT_EQ(run.b[54 * 100], 65025);
  img.fill(200, 120, 120);  // red is not weak: the curves stay as predicted
  EXPECT_EQ(engine.processImage(img.px.data(), 256, 256, img.stride(), 0, 0, 0, run.a.data(), run.b.data(), run.c.data()).valid, 1);
  EXPECT_EQ(run.a[0], 130050);
}

TEST(AiInference, InputModeOneRunsABatchOfFive)
{
  LMVAIEngine engine;
  ContainerRecipe recipe;
  recipe.payload = channelMeanModel(8);
  recipe.inputMode = 1;
  recipe.preprocessMode = 4;
  recipe.kindHint = LMVAI_ClassifierSvm;
  const std::string path = writeContainer("mode1.kmf", recipe);
  // A kind-0 container without its classifier: loaded from memory, where no SVM is read.
  const auto bytes = readFile(path);
  ASSERT_EQ(engine.loadKMF(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr), 0);
  Rgb img(16, 16);
  const unsigned char quarter[4] = {10, 20, 30, 40};  // top-left, top-right, bottom-left, bottom-right
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      img.at(x, y)[0] = quarter[(y / 8) * 2 + x / 8];
  const LMVAIInternalResult r = engine.processImageInternal(img.px.data(), 16, 16, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr);
  // Only ran is required, since the features come from the network and no classifier follows it
  // here.
  ASSERT_TRUE(r.ran);
  ASSERT_EQ(r.features.size(), 15u);
  // The whole image comes first and averages (10 + 20 + 30 + 40) / 4 = 25; the four quadrants
  // follow in reading order. Values stay on the 0 to 255 scale in this preprocess mode.
  const float expectedRed[5] = {25, 10, 20, 30, 40};
  for (int b = 0; b < 5; ++b)
    EXPECT_FLOAT_EQ(r.features[3 * b], expectedRed[b]) << b;
  // The batch of five is not reflected in the reported shape, which still describes a single
  // image.
  EXPECT_EQ(engine.modelInputShape(), (std::vector<int64_t>{1, 3, 8, 8}));
}

TEST(AiInference, NothingRunsWithoutAModelOrAUsableImage)
{
  LMVAIEngine empty;
  Rgb img = colourful(64, 64);
  LMVAIInternalResult r = empty.processImageInternal(img.px.data(), 64, 64, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(r.label, -1);
  EXPECT_FALSE(r.done);
  EXPECT_EQ(empty.processImage(img.px.data(), 64, 64, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr).valid, 0);

  LMVAIEngine engine;
  ContainerRecipe recipe;
  recipe.payload = sceneModel(true, sceneScores());
  recipe.kindHint = LMVAI_Scene;
  // Loading accepts this mode, but no input can be built for it, so the refusal comes only when an
  // image is processed.
  recipe.inputMode = 5;
  load(engine, "mode5.kmf", recipe);
  r = engine.processImageInternal(img.px.data(), 64, 64, img.stride(), 0, 0, 0, nullptr, nullptr, nullptr);
  EXPECT_FALSE(r.ran);
  recipe.inputMode = 0;
  // Loading again into the same engine replaces the earlier model and its input mode.
  load(engine, "mode0.kmf", recipe);
  EXPECT_FALSE(engine.processImageInternal(nullptr, 64, 64, 192, 0, 0, 0, nullptr, nullptr, nullptr).ran);
  // A row of 64 three-byte pixels needs 192 bytes, so a stride of 100 is rejected.
  EXPECT_FALSE(engine.processImageInternal(img.px.data(), 64, 64, 100, 0, 0, 0, nullptr, nullptr, nullptr).ran);
  EXPECT_FALSE(engine.processImageInternal(img.px.data(), 0, 64, 192, 0, 0, 0, nullptr, nullptr, nullptr).ran);
  // The control case: the same engine accepts good arguments, so the three refusals above come
  // from the arguments and not from the model.
  EXPECT_TRUE(engine.processImageInternal(img.px.data(), 64, 64, 192, 0, 0, 0, nullptr, nullptr, nullptr).ran);
}

TEST(AiInference, SkintoneModeSticks)
{
  LMVAIEngine engine;
  std::vector<float> scores(20, 0.0f);
  scores[3] = 0.8f;
  ContainerRecipe recipe;
  recipe.payload = sceneModel(true, scores);
  recipe.kindHint = LMVAI_Scene;
  load(engine, "skintone.kmf", recipe);
  Rgb grey(100, 100);
  grey.fill(90, 90, 90);
  // Has to run before skin-tone mode is switched on, to show that this grey image normally gets
  // the monochrome label.
  EXPECT_EQ(engine.processImage(grey.px.data(), 100, 100, grey.stride(), 0, 0, 0, nullptr, nullptr, nullptr).label, 100);
  LMVAIDetection previous{};
  previous.valid = 1;
  previous.label = 7;  // not a skin-tone scene
  // An unsuitable previous label must be refused without switching the mode on, which the next
  // check relies on.
  EXPECT_EQ(engine.processImageSkintone(grey.px.data(), 100, 100, grey.stride(), 0, 0, 0, previous).valid, 0);
  EXPECT_FALSE(engine.isSkintoneMode());
  previous.label = 1;  // remapped: index 3 → 3 with a first-head previous detection
  const LMVAIDetection d = engine.processImageSkintone(grey.px.data(), 100, 100, grey.stride(), 0, 0, 0, previous);
  EXPECT_EQ(d.valid, 1);
  // The network's index 3 plus 1. Skin-tone mode bypasses the monochrome check that gave 100 for
  // this image.
  EXPECT_EQ(d.label, 4);
  EXPECT_TRUE(engine.isSkintoneMode());
  // The mode outlives the call that set it: an ordinary call on the same engine now returns 4
  // where it first returned 100.
  EXPECT_EQ(engine.processImage(grey.px.data(), 100, 100, grey.stride(), 0, 0, 0, nullptr, nullptr, nullptr).label, 4);
}
