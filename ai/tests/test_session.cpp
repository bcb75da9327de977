// The inference session: declarations read from the model, runs on float tensors, errors as
// values, thread counts.
#include "testsupport/OnnxTestModels.h"
#include "aiengine/LMVAIEngine.h"
#include "runtime/InferenceSession.h"

#include <gtest/gtest.h>

using namespace testmodels;
using lmvai::InferenceSession;

// Loads small generated ONNX networks into InferenceSession and checks what it reports and
// returns. create takes the model bytes and gives a null session on failure, with the reason in an
// optional string; run takes named tensors and fills a vector with the outputs in the model's
// order. The later tests check that the engine's thread setting reaches the session, and that the
// memory estimate for shapes counts without wrapping.
TEST(AiSession, ReadsDeclaredNamesAndShapes)
{
  const std::string model = sceneModel(true, std::vector<float>(20, 0.05f), {0.3f, 0.7f});
  std::string error;
  auto session = InferenceSession::create(model.data(), model.size(), {}, &error);
  ASSERT_TRUE(session) << error;
  ASSERT_EQ(session->inputs().size(), 1u);
  EXPECT_EQ(session->inputs()[0].name, "image");
  EXPECT_EQ(session->inputs()[0].shape, (std::vector<int64_t>{1, 3, 448, 448}));
  ASSERT_EQ(session->outputs().size(), 2u);
  EXPECT_EQ(session->outputs()[0].name, "scene");
  // -1 stands for a dimension the model leaves open, here the batch; 20 and 2 are the lengths of
  // the vectors given to sceneModel.
  EXPECT_EQ(session->outputs()[0].shape, (std::vector<int64_t>{-1, 20}));
  EXPECT_EQ(session->outputs()[1].shape, (std::vector<int64_t>{-1, 2}));
}

TEST(AiSession, RunsAndReturnsEveryOutputInOrder)
{
  // With false the network takes its channels last, hence the {1, 448, 448, 3} in the run below.
  const std::string model = sceneModel(false, {0.1f, 0.2f, 0.7f}, {0.25f, 0.75f});
  auto session = InferenceSession::create(model.data(), model.size(), {}, nullptr);
  ASSERT_TRUE(session);
  // The tensor passed to run holds only a raw pointer, so this buffer must contain as many floats
  // as the shape's product, 602112, and outlive the call.
  std::vector<float> input(448 * 448 * 3, 0.5f);
  std::vector<lmvai::FloatTensor> outputs;
  std::string error;
  ASSERT_TRUE(session->run({{"image", {1, 448, 448, 3}, input.data()}}, &outputs, &error)) << error;
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].shape, (std::vector<int64_t>{1, 3}));
  // The network hands back the vectors it was built from, so the values are compared exactly.
  EXPECT_EQ(outputs[0].values, (std::vector<float>{0.1f, 0.2f, 0.7f}));
  EXPECT_EQ(outputs[1].values, (std::vector<float>{0.25f, 0.75f}));
}

TEST(AiSession, OneDimensionalOutputKeepsItsDeclaredShape)
{
  const std::string model = blendShapeModel();
  auto session = InferenceSession::create(model.data(), model.size(), {}, nullptr);
  ASSERT_TRUE(session);
  // 146 points of 2 coordinates make 292 values.
  std::vector<float> points(292);
  for (size_t i = 0; i < points.size(); ++i)
    points[i] = static_cast<float>(i);
  std::vector<lmvai::FloatTensor> outputs;
  ASSERT_TRUE(session->run({{"points", {1, 146, 2}, points.data()}}, &outputs, nullptr));
  // One dimension must come back as one, without an added batch or column dimension.
  EXPECT_EQ(outputs[0].shape, (std::vector<int64_t>{52}));
  EXPECT_FLOAT_EQ(outputs[0].values[51], 51.0f);
}

TEST(AiSession, FailuresAreValuesNotExceptions)
{
  const std::string garbage = "this is not a network";
  std::string error;
  EXPECT_FALSE(InferenceSession::create(garbage.data(), garbage.size(), {}, &error));
  EXPECT_FALSE(error.empty());
  // A null pointer with size 0 is refused in the same way as unreadable bytes.
  EXPECT_FALSE(InferenceSession::create(nullptr, 0, {}, &error));

  const std::string model = blendShapeModel();
  auto session = InferenceSession::create(model.data(), model.size(), {}, nullptr);
  ASSERT_TRUE(session);
  std::vector<float> input(20, 1.0f);
  std::vector<lmvai::FloatTensor> outputs;
  // The failed create calls left text in it; without clearing, the check after the run would pass
  // on that old message.
  error.clear();
  // Ten points where the network's weights expect 146: the runtime refuses the run.
  EXPECT_FALSE(session->run({{"points", {1, 10, 2}, input.data()}}, &outputs, &error));
  EXPECT_FALSE(error.empty());
  // A refused run leaves no partial outputs for a caller to read by mistake.
  EXPECT_TRUE(outputs.empty());
}

TEST(AiSession, EngineThreadCountSetsBothRuntimeCounts)
{
  const std::string model = channelMeanModel(8);
  // Zero is passed on as zero, which leaves the choice to the runtime.
  struct Case {
    int threads;
    int expected;
  } cases[] = {{0, 0}, {1, 1}, {3, 3}};
  for (const Case& c : cases) {
    LMVAIEngine engine;
    // Set before loading, because a session receives its options when it is created.
    engine.setNumThreads(c.threads);
    ASSERT_EQ(engine.loadOnnx(model.data(), model.size(), LMVAI_ClassifierSvm), 0);
    ASSERT_TRUE(engine.session());
    EXPECT_EQ(engine.session()->options().intraOpThreads, c.expected) << c.threads;
    EXPECT_EQ(engine.session()->options().interOpThreads, c.expected) << c.threads;
  }
}

TEST(AiSession, ThreadCountOneGivesTheSameResultAsDefaults)
{
  const std::string model = channelMeanModel(8);
  std::vector<float> input(3 * 64);
  for (size_t i = 0; i < input.size(); ++i)
    input[i] = static_cast<float>(i % 7);
  std::vector<std::vector<float>> results;
  for (int threads : {0, 1}) {
    lmvai::SessionOptions options;
    options.intraOpThreads = options.interOpThreads = threads;
    auto session = InferenceSession::create(model.data(), model.size(), options, nullptr);
    ASSERT_TRUE(session);
    std::vector<lmvai::FloatTensor> outputs;
    ASSERT_TRUE(session->run({{"image", {1, 3, 8, 8}, input.data()}}, &outputs, nullptr));
    results.push_back(outputs[0].values);
  }
  // Exact equality, not nearness: the thread count may change the speed but not a single value.
  EXPECT_EQ(results[0], results[1]);
}

// The first run's memory is counted in 64 bits: a tensor of 4 GiB + 4 MiB is not 4 MiB, and sums
// that no 64-bit count holds saturate instead of wrapping. No tensor is allocated here.
TEST(AiSession, TheFirstRunEstimateCountsIn64Bits)
{
  // 32768 x 32800 floats of 4 bytes make 4,299,161,600 bytes, which a 32-bit count would wrap to 4
  // MiB and so let through under the limit.
  const int64_t big = (int64_t(4) << 30) + (int64_t(4) << 20);
  EXPECT_EQ(lmvai::tensorBytes({{1, 1, 32768, 32800}}), big);
  EXPECT_GT(lmvai::tensorBytes({{1, 1, 32768, 32800}}), lmvai::kMaxFirstRunBytes);
  // Three layers of 1.5 GiB each, none above the limit alone.
  EXPECT_GT(lmvai::tensorBytes({{1, 3, 16384, 8192}, {1, 3, 16384, 8192}, {1, 3, 16384, 8192}}),
            lmvai::kMaxFirstRunBytes);
  // About 2^93 elements, far beyond 64 bits; a wrapped product could look small or negative.
  EXPECT_EQ(lmvai::tensorBytes({{2147483647, 2147483647, 2147483647}}), INT64_MAX);
  // Shapes are added up before the size of a float is applied: (602112 + 20) x 4 = 2,408,528
  // bytes.
  EXPECT_EQ(lmvai::tensorBytes({{1, 3, 448, 448}, {1, 20}}), 4 * (3 * 448 * 448 + 20));
  EXPECT_LE(lmvai::tensorBytes({{1, 3, 448, 448}, {1, 20}}), lmvai::kMaxFirstRunBytes);
}
