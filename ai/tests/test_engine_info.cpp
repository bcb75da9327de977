// The factory, the informational slots and the preset-group text.
#include "testsupport/OnnxTestModels.h"
#include "aiengine/LMVAIEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace testmodels;

// Checks what LMVAIEngine reports about itself: load results, class counts, input size and
// preset-group text. The tests load small generated networks from temporary files and read the
// answers back; the last one plugs in outside managers instead. An engine is often loaded several
// times in a row, so the checks depend on their order, each describing the latest load. Preset
// text takes two calls, one with a null buffer for the length and one that fills a buffer of that
// length.
TEST(AiEngineInfo, FactoryTurnsEveryFailureIntoNull)
{
  EXPECT_EQ(createLMVAIEngine("/nonexistent/model.kmf", 1), nullptr);
  EXPECT_EQ(createLMVAIEngine(nullptr, 1), nullptr);
  ContainerRecipe bad;
  bad.payload = "garbage";
  bad.kindHint = LMVAI_Scene;
  EXPECT_EQ(createLMVAIEngine(writeContainer("bad.kmf", bad).c_str(), 0), nullptr);
  int error = 0;
  EXPECT_EQ(createLMVAIEngineDynamicNative(nullptr, nullptr, nullptr, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, -3);
  // Reset first, so that the -3 below must come from this second call.
  error = 0;
  EXPECT_EQ(createLMVAIEngineSDNative(nullptr, nullptr, nullptr, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, -3);

  ContainerRecipe good;
  good.payload = sceneModel(true, std::vector<float>(20, 0.05f), {0.5f, 0.5f});
  good.kindHint = LMVAI_Scene;
  std::unique_ptr<ILMVAIEngine> engine(createLMVAIEngine(writeContainer("good.kmf", good).c_str(), 1));
  ASSERT_TRUE(engine);
  // The interface pointer has to be cast to the concrete class to reach the session and its thread
  // options.
  auto* concrete = dynamic_cast<LMVAIEngine*>(engine.get());
  ASSERT_TRUE(concrete);
  EXPECT_EQ(concrete->session()->options().intraOpThreads, 1);
  EXPECT_EQ(concrete->session()->options().interOpThreads, 1);
}

TEST(AiEngineInfo, DevInfo)
{
  LMVAIEngine engine;
  // Asking before any load is allowed and reports nothing as loaded.
  LMVAIDevInfo info = engine.getDevInfo();
  EXPECT_FALSE(info.sessionLoaded);
  EXPECT_FALSE(info.svmLoaded);
  ContainerRecipe recipe;
  recipe.payload = channelMeanModel(8);
  recipe.svm1 = linearSvmText(1, 5);
  ASSERT_EQ(engine.loadKMF(writeContainer("dev.kmf", recipe).c_str(), 0, nullptr), 0);
  info = engine.getDevInfo();
  EXPECT_TRUE(info.sessionLoaded);
  EXPECT_TRUE(info.svmLoaded);
  // The count is 2 although the network has three outputs, so it does not follow the output width
  // of a classifier.
  EXPECT_EQ(info.classCountA, 2);
  EXPECT_EQ(info.classCountB, 0);
  EXPECT_EQ(info.inputShape, (std::vector<int64_t>{1, 3, 8, 8}));
  EXPECT_EQ(info.outputShape, (std::vector<int64_t>{1, 3}));
  // The shapes are vectors, so this shows that they survive copying the struct.
  const LMVAIDevInfo copy = info;
  EXPECT_EQ(copy.inputShape, info.inputShape);

  LMVAIEngine scene;
  ContainerRecipe sceneRecipe;
  sceneRecipe.payload = sceneModel(true, std::vector<float>(20, 0.05f), {0.5f, 0.5f});
  sceneRecipe.kindHint = LMVAI_Scene;
  ASSERT_EQ(scene.loadKMF(writeContainer("devscene.kmf", sceneRecipe).c_str(), 0, nullptr), 0);
  info = scene.getDevInfo();
  // For a scene model the counts match the two score lists given to sceneModel, 20 and 2.
  EXPECT_EQ(info.classCountA, 20);
  EXPECT_EQ(info.classCountB, 2);
}

TEST(AiEngineInfo, ModelInfoOfAClassifierWithoutItsSvm)
{
  const std::string model = tempPath("classifier.onnx");
  const std::string net = channelMeanModel(8);
  writeFile(model, std::vector<unsigned char>(net.begin(), net.end()));
  LMVAIEngine engine;
  ASSERT_EQ(engine.loadOnnxSvm(model.c_str(), nullptr, 2, 3, 0.0), 0);
  LMVAIModelInfo info = engine.getModelInfo(false);
  EXPECT_EQ(info.kind, 0);
  EXPECT_EQ(info.loaded, 1);
  // Without an SVM the size stays unknown unless the call passes true, which yields the 8 of the
  // network's 8 x 8 input.
  EXPECT_EQ(info.inputSizeKnown, 0);
  EXPECT_EQ(info.inputSize, 0);
  EXPECT_EQ(info.inputModeFlag, 1);
  info = engine.getModelInfo(true);
  EXPECT_EQ(info.inputSizeKnown, 1);
  EXPECT_EQ(info.inputSize, 8);
  EXPECT_EQ(info.presetGroupId, -1);

  const std::string svm = tempPath("classifier.svm");
  const std::string text = linearSvmText(1, 5);
  writeFile(svm, std::vector<unsigned char>(text.begin(), text.end()));
  ASSERT_EQ(engine.loadOnnxSvm(model.c_str(), svm.c_str(), 0, 3, 0.5), 0);
  EXPECT_EQ(engine.getModelInfo(false).inputSizeKnown, 1);
  // Here 1 comes with success, while loadOnnxSvm returns 0 for success, 1 for an unreadable SVM
  // and 2 for an unreadable network.
  EXPECT_EQ(engine.loadSecondSvm(svm.c_str(), 0.0), 1);
  EXPECT_EQ(engine.modelKind(), LMVAI_ClassifierTwoSvm);
  EXPECT_TRUE(engine.secondSvm());
  EXPECT_EQ(engine.loadOnnxSvm(model.c_str(), "/nonexistent.svm", 0, 3, 0.5), 1);
  EXPECT_EQ(engine.loadOnnxSvm("/nonexistent.onnx", nullptr, 0, 3, 0.5), 2);
  // A failed load does not leave the earlier model reported as loaded.
  EXPECT_FALSE(engine.getLoadStatus());

  // A scene model loaded directly; a second SVM does not apply to it.
  const std::string sceneFile = tempPath("scene.onnx");
  const std::string sceneNet = sceneModel(true, std::vector<float>(20, 0.05f));
  writeFile(sceneFile, std::vector<unsigned char>(sceneNet.begin(), sceneNet.end()));
  // An SVM path of "none" does not fail the load here, unlike the nonexistent path above.
  ASSERT_EQ(engine.loadOnnxSvm(sceneFile.c_str(), "none", 0, 3, 0.0), 0);
  EXPECT_EQ(engine.modelKind(), LMVAI_Scene);
  // The result is 1 again although nothing is attached, so only modelKind() or secondSvm() tells
  // whether the second SVM took effect.
  EXPECT_EQ(engine.loadSecondSvm(svm.c_str(), 0.0), 1);
  EXPECT_EQ(engine.modelKind(), LMVAI_Scene);
  EXPECT_FALSE(engine.secondSvm());
  EXPECT_EQ(engine.getModelInfo(false).inputSize, 448);  // [1, 3, 448, 448]
  EXPECT_EQ(engine.loadOnnxType(sceneFile.c_str(), 0, 3, LMVAI_Dynamic), 2);  // one output only
  // The engine can be loaded again right after the refusal above.
  EXPECT_EQ(engine.loadOnnxType(sceneFile.c_str(), 0, 3, LMVAI_AIColor), 0);
}

TEST(AiEngineInfo, CategoryGroupPresetTemplateForKindTwo)
{
  ContainerRecipe recipe;
  recipe.payload = channelMeanModel(8);
  recipe.svm1 = linearSvmText(1, 5);
  recipe.tableA = "0,0,0,0\n1,0,0,0\n2,0,0,0\n";
  recipe.tableB = "0,5,7,5\n1,5,5,5\n2,7,7,7\n";
  LMVAIEngine engine;
  ASSERT_EQ(engine.loadKMF(writeContainer("kind2.kmf", recipe).c_str(), 0, nullptr), 0);
  // The null buffer asks only for the length.
  int length = 0;
  ASSERT_TRUE(engine.getCategoryGroupPreset(&length, nullptr));
  std::string text(static_cast<size_t>(length), '#');
  // One character too few must be refused before anything is written, which the '#' filling
  // proves.
  int small = length - 1;
  EXPECT_FALSE(engine.getCategoryGroupPreset(&small, &text[0]));
  EXPECT_EQ(text, std::string(static_cast<size_t>(length), '#'));  // untouched
  ASSERT_TRUE(engine.getCategoryGroupPreset(&length, &text[0]));
  EXPECT_EQ(text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<profiles>\n<group uuid=\"-1\">\n"), 0u);
  std::vector<std::string> uids;
  // Five characters skip the opening tag, and the same five are taken off the length up to the
  // closing tag.
  for (size_t at = text.find("<uid>"); at != std::string::npos; at = text.find("<uid>", at + 1))
    uids.push_back(text.substr(at + 5, text.find("</uid>", at) - at - 5));
  // 5 is both an SVM label argument and a tableB entry, yet its profile appears once; 7 occurs
  // only in tableB.
  EXPECT_EQ(uids, (std::vector<std::string>{"1", "5", "100", "7"}));
  EXPECT_NE(text.find("<profile>\n   <uid>7</uid>\n   <names>\n      <name lang=\"user\">7</name>\n"
                      "   </names>\n   <descriptions>\n     <description lang=\"user\" />\n"
                      "   </descriptions>\n</profile>\n</profiles>\n</xml>\n"),
            std::string::npos);
  // text was sized by the first call, so this checks that the second call reported the same
  // length.
  EXPECT_EQ(text.size(), static_cast<size_t>(length));
}

TEST(AiEngineInfo, CategoryGroupPresetOfSceneModels)
{
  const char* preset = "<profiles><group uuid=\"12\"></group></profiles>";
  ContainerRecipe recipe;
  recipe.payload = sceneModel(true, std::vector<float>(20, 0.05f));
  recipe.kindHint = LMVAI_Scene;
  recipe.preset = preset;
  LMVAIEngine engine;
  ASSERT_EQ(engine.loadKMF(writeContainer("preset.kmf", recipe).c_str(), 0, nullptr), 0);
  EXPECT_EQ(engine.getModelInfo(false).presetGroupId, 12);
  int length = 0;
  ASSERT_TRUE(engine.getCategoryGroupPreset(&length, nullptr));
  // The stored preset is counted with its terminating null, so the buffer can be read as a C
  // string.
  EXPECT_EQ(length, static_cast<int>(std::strlen(preset)) + 1);
  std::vector<char> buffer(static_cast<size_t>(length), '#');
  ASSERT_TRUE(engine.getCategoryGroupPreset(&length, buffer.data()));
  EXPECT_STREQ(buffer.data(), preset);
  int small = length - 1;
  EXPECT_FALSE(engine.getCategoryGroupPreset(&small, buffer.data()));

  // The same engine is reloaded without a preset: the old text and group 12 must not linger.
  recipe.preset.clear();
  ASSERT_EQ(engine.loadKMF(writeContainer("nopreset.kmf", recipe).c_str(), 0, nullptr), 0);
  EXPECT_FALSE(engine.getCategoryGroupPreset(&length, nullptr));
  EXPECT_EQ(engine.getModelInfo(false).presetGroupId, -1);
}

TEST(AiEngineInfo, OutsideManagersChangeTheModelInfo)
{
  LMVAIEngine engine;
  // Any non-null address will do as a manager; this one belongs to a plain int, so the answers
  // must not depend on its contents.
  int token = 0;
  engine.setNativeManagerDynamic(&token);
  LMVAIModelInfo info = engine.getModelInfo(false);
  EXPECT_EQ(info.inputSize, 256);
  EXPECT_EQ(info.loaded, 1);
  // Passing null takes the first manager out before the other one is set.
  engine.setNativeManagerDynamic(nullptr);
  engine.setNativeManagerSD(&token);
  info = engine.getModelInfo(true);
  EXPECT_EQ(info.loaded, 0);
  EXPECT_EQ(info.presetGroupId, 0);
  // Starts at -1 to show that the call writes 0 even when it has no buffer to return.
  int length = -1;
  EXPECT_EQ(engine.nativeModelBuffer(&length), nullptr);
  EXPECT_EQ(length, 0);
}
