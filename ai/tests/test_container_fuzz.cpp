// Hostile and truncated containers: every one is a load result between 0 and 4, never a crash
// or a read outside the container. The mutations are deterministic so a failure replays.
#include "testsupport/OnnxTestModels.h"
#include "aiengine/LMVAIEngine.h"

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>

using namespace testmodels;

namespace {

// A container that exercises every part of the reader: tables, preset, both label lists and
// two classifier models.
std::vector<unsigned char> richContainer()
{
  ContainerRecipe recipe;
  recipe.payload = channelMeanModel(8);
  recipe.svm1 = linearSvmText(1, 5);
  recipe.svm2 = linearSvmText(201, 202);
  recipe.tableA = "0,10,20\n1,30,40\n";
  recipe.tableB = "0,1,5\n1,5,1\n";
  recipe.preset = "<profiles><group uuid=\"3\"></group></profiles>";
  recipe.lbds = {1, 5};
  recipe.cnnl = {1, 2, 3};
  return readFile(writeContainer("rich.kmf", recipe));
}

void putInt32(std::vector<unsigned char>& b, size_t at, int32_t v)
{
  if (at + 4 <= b.size())
    std::memcpy(b.data() + at, &v, 4);
}

int loadFromMemory(const std::vector<unsigned char>& bytes)
{
  // An exact-size heap copy, so a read past the end is a read past the allocation.
  std::unique_ptr<char[]> copy(new char[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty())
    std::memcpy(copy.get(), bytes.data(), bytes.size());
  LMVAIEngine engine;
  const int result = engine.loadKMF(copy.get(), static_cast<int>(bytes.size()), nullptr);
  EXPECT_EQ(engine.getLoadStatus(), result == 0);
  return result;
}

int loadFromFile(const std::vector<unsigned char>& bytes)
{
  const std::string path = tempPath("fuzz.kmf");
  writeFile(path, bytes);
  LMVAIEngine engine;
  KMFContents contents;
  const int result = engine.loadKMF(path.c_str(), 0, &contents);
  if (result != 0) {
    EXPECT_FALSE(engine.session());
  }
  return result;
}

} // namespace

TEST(AiContainerFuzz, TheIntactContainerLoads)
{
  const auto bytes = richContainer();
  EXPECT_EQ(loadFromFile(bytes), 0);
  EXPECT_EQ(loadFromMemory(bytes), 0);
}

TEST(AiContainerFuzz, HostileHeaderAndAdditionFields)
{
  const auto good = richContainer();
  // Field offsets of the header and of the first addition record.
  const size_t fields[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 2000, 2012};
  const int32_t values[] = {-1, 0, 1, 3, 5, 7, 12, 1063, 1064, 1999, 2000, 2020,
                            static_cast<int32_t>(good.size()) - 1, static_cast<int32_t>(good.size()),
                            0x7fffffff, static_cast<int32_t>(0x80000000), 46341, 1 << 20};
  for (size_t field : fields) {
    for (int32_t value : values) {
      auto bytes = good;
      putInt32(bytes, field, value);
      const int a = loadFromMemory(bytes);
      const int b = loadFromFile(bytes);
      EXPECT_GE(a, 0);
      EXPECT_LE(a, 4);
      EXPECT_GE(b, 0);
      EXPECT_LE(b, 4) << "field " << field << " value " << value;
    }
  }
}

TEST(AiContainerFuzz, TruncatedContainers)
{
  const auto good = richContainer();
  for (size_t length = 0; length < good.size(); length += (length < 2100 ? 7 : 61)) {
    const std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(length));
    const int file = loadFromFile(cut);
    EXPECT_NE(file, 0) << length;
    EXPECT_LE(file, 4) << length;
    if (length > 0) {
      const int memory = loadFromMemory(cut);
      EXPECT_LE(memory, 4) << length;
    }
  }
}

TEST(AiContainerFuzz, RandomByteFlipsOutsideTheNetwork)
{
  // The network bytes go to the ONNX parser; the container's own structure (header, additions,
  // classifier texts) is what this reader must survive.
  const auto good = richContainer();
  int32_t payloadOffset, payloadLength;
  std::memcpy(&payloadOffset, good.data() + 16, 4);
  std::memcpy(&payloadLength, good.data() + 20, 4);
  std::vector<size_t> positions;
  for (size_t i = 0; i < 64; ++i)
    positions.push_back(i);
  for (size_t i = 2000; i < static_cast<size_t>(payloadOffset); ++i)
    positions.push_back(i);
  for (size_t i = static_cast<size_t>(payloadOffset + payloadLength); i < good.size(); ++i)
    positions.push_back(i);
  std::mt19937 random(20240607u);
  for (int round = 0; round < 400; ++round) {
    auto bytes = good;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) {
      const size_t at = positions[random() % positions.size()];
      bytes[at] = static_cast<unsigned char>(random());
    }
    const int result = loadFromFile(bytes);
    EXPECT_GE(result, 0) << round;
    EXPECT_LE(result, 4) << round;
  }
}

namespace {

// The small face-shape container: points [1, 146, 2] -> Flatten -> Gemm -> Reshape, whose last
// node, "blendshapes_op", is the one the cases below change.
onnx::ModelProto faceShapeNetwork()
{
  onnx::ModelProto m;
  EXPECT_TRUE(m.ParseFromString(blendShapeModel()));
  return m;
}

std::string faceShapeContainer(const onnx::ModelProto& network)
{
  ContainerRecipe recipe;
  network.SerializeToString(&recipe.payload);
  recipe.kindHint = LMVAI_Face;
  recipe.inputMode = 4;
  return writeContainer("face_shape.kmf", recipe);
}

// createLMVAIEngine on the container, in this process, with what the library wrote to standard
// error meanwhile.
struct Created {
  bool engine = false;
  std::vector<std::string> lines;
};

Created create(const std::string& path)
{
  ::testing::internal::CaptureStderr();
  std::unique_ptr<ILMVAIEngine> engine(createLMVAIEngine(path.c_str(), 1));
  std::istringstream err(::testing::internal::GetCapturedStderr());
  Created c;
  c.engine = engine != nullptr;
  for (std::string line; std::getline(err, line);)
    c.lines.push_back(line);
  return c;
}

// One input of a changed node: "points" (the declared [1, 146, 2]), "gemm" (rank 2, known only
// by inference), or a new initializer, "f:" floats or "i:" ones, with dimensions such as 4x146x1
// (nothing after the colon: a scalar).
void addInput(onnx::GraphProto* g, onnx::NodeProto* node, const std::string& input)
{
  if (input == "points" || input == "gemm") {
    node->add_input(input);
    return;
  }
  onnx::TensorProto* t = g->add_initializer();
  t->set_name("in" + std::to_string(node->input_size()));
  const bool floats = input[0] == 'f';
  t->set_data_type(floats ? onnx::TensorProto::FLOAT : onnx::TensorProto::INT64);
  int64_t count = 1;
  std::istringstream dims(input.substr(2));
  for (std::string d; std::getline(dims, d, 'x');) {
    t->add_dims(std::stoll(d));
    count *= std::stoll(d);
  }
  for (int64_t i = 0; i < count; ++i) {
    if (floats)
      t->add_float_data(0.5f);
    else
      t->add_int64_data(1);
  }
  node->add_input(t->name());
}

struct WrongRankCase {
  const char* name;
  const char* op;
  std::vector<std::string> inputs;
  std::vector<std::pair<std::string, std::vector<int64_t>>> attributes;
  const char* reason;  // words of our check's refusal; null where libonnx refuses first
};

void PrintTo(const WrongRankCase& c, std::ostream* os) { *os << c.name; }

// A row per operation the model check lets through, each given an input of a rank it cannot
// take. Operations that take any rank get a weight that breaks them otherwise (a second input
// where they take one, a shape that does not broadcast); libonnx refuses those.
const WrongRankCase kWrongRankCases[] = {
    {"ConvTransposeWeightOfRank1", "ConvTranspose", {"points", "f:2"}, {}, "of rank 1 as input 1"},
    {"ConvTransposeWeightOfRank2", "ConvTranspose", {"points", "f:146x2"}, {}, "of rank 2 as input 1"},
    {"ConvTransposeWeightOfAnotherRankThanItsData", "ConvTranspose", {"points", "f:146x1x1x1"}, {},
     "for data of rank 3"},
    {"ConvTransposeOnDataWhoseRankOnlyInferenceFinds", "ConvTranspose", {"gemm", "f:52x1x1"}, {},
     "of rank 2 as input 0"},
    {"ConvTransposeWeightOfUnstatedShape", "ConvTranspose", {"points", "gemm"}, {}, "does not state"},
    {"ConvWeightOfRank1", "Conv", {"points", "f:2"}, {}, "of rank 1 as input 1"},
    {"ConvBiasOfRank2", "Conv", {"points", "f:4x146x1", "f:4x1"}, {}, "of rank 2 as input 2"},
    {"MaxPoolDataOfRank1", "MaxPool", {"f:8"}, {{"kernel_shape", {1}}}, "of rank 1 as input 0"},
    {"AveragePoolDataOfRank1", "AveragePool", {"f:8"}, {{"kernel_shape", {1}}}, "of rank 1 as input 0"},
    {"GlobalAveragePoolDataOfRank2", "GlobalAveragePool", {"f:2x4"}, {}, "of rank 2 as input 0"},
    {"GlobalMaxPoolDataOfRank2", "GlobalMaxPool", {"f:2x4"}, {}, "of rank 2 as input 0"},
    {"BatchNormalizationScaleOfRank2", "BatchNormalization",
     {"points", "f:146x1", "f:146", "f:146", "f:146"}, {}, "of rank 2 as input 1"},
    {"GemmWeightOfRank1", "Gemm", {"gemm", "f:52"}, {}, "of rank 1 as input 1"},
    {"GemmDataOfRank3", "Gemm", {"points", "f:52x292"}, {}, "of rank 3 as input 0"},
    {"MatMulWeightOfRank0", "MatMul", {"points", "f:"}, {}, "of rank 0 as input 1"},
    {"ReshapeShapeOfRank2", "Reshape", {"points", "i:1x2"}, {}, "of rank 2 as input 1"},
    {"SqueezeAxesOfRank2", "Squeeze", {"points", "i:1x1"}, {}, "of rank 2 as input 1"},
    {"UnsqueezeAxesOfRank2", "Unsqueeze", {"points", "i:1x1"}, {}, "of rank 2 as input 1"},
    {"ExpandShapeOfRank2", "Expand", {"points", "i:1x3"}, {}, "of rank 2 as input 1"},
    {"TileRepeatsOfRank2", "Tile", {"points", "i:1x3"}, {}, "of rank 2 as input 1"},
    {"SplitDataOfRank0", "Split", {"f:"}, {}, "of rank 0 as input 0"},
    {"GatherDataOfRank0", "Gather", {"f:", "i:1"}, {}, "of rank 0 as input 0"},
    {"SliceStartsOfRank2", "Slice", {"points", "i:1x1", "i:1"}, {}, "of rank 2 as input 1"},
    {"PadPadsOfRank2", "Pad", {"points", "i:2x3"}, {}, "of rank 2 as input 1"},
    {"PadValueOfRank2", "Pad", {"points", "i:6", "f:1x1"}, {}, "of rank 2 as input 2"},
    {"ResizeScalesOfRank2", "Resize", {"points", "f:0", "f:3x1"}, {}, "of rank 2 as input 2"},
    {"UpsampleScalesOfRank2", "Upsample", {"points", "f:3x1"}, {}, "of rank 2 as input 1"},
    {"DepthToSpaceDataOfRank3", "DepthToSpace", {"points"}, {{"blocksize", {2}}}, "of rank 3 as input 0"},
    {"ConstantOfShapeShapeOfRank2", "ConstantOfShape", {"i:1x2"}, {}, "of rank 2 as input 0"},
    {"ConcatOfRanks3And1", "Concat", {"points", "f:2"}, {{"axis", {0}}}, "joins tensors of rank 3 and 1"},
    {"ClipMinimumOfRank2", "Clip", {"points", "f:1x1"}, {}, "of rank 2 as input 1"},
    {"DropoutRatioOfRank2", "Dropout", {"points", "f:1x1"}, {}, "of rank 2 as input 1"},
    {"TransposeOfRank3ByFourAxes", "Transpose", {"points"}, {{"perm", {0, 1, 2, 3}}}, "of rank 3"},
    // Outside the allow-list, whatever their ranks.
    {"ConvIntegerIsNotTaken", "ConvInteger", {"points", "i:2"}, {}, "none of our networks"},
    {"QLinearConvIsNotTaken", "QLinearConv", {"points", "f:", "i:"}, {}, "none of our networks"},
    {"EinsumIsNotTaken", "Einsum", {"points"}, {}, "none of our networks"},
    // Operations of any rank: elementwise ones with a weight that does not broadcast, the others
    // with a weight they do not take.
    {"AddOfARank5Weight", "Add", {"points", "f:2x2x2x2x2"}, {}, nullptr},
    {"SubOfARank5Weight", "Sub", {"points", "f:2x2x2x2x2"}, {}, nullptr},
    {"MulOfARank5Weight", "Mul", {"points", "f:2x2x2x2x2"}, {}, nullptr},
    {"DivOfARank5Weight", "Div", {"points", "f:2x2x2x2x2"}, {}, nullptr},
    {"PowOfARank5Weight", "Pow", {"points", "f:2x2x2x2x2"}, {}, nullptr},
    {"SumOfARank5Weight", "Sum", {"points", "f:2x2x2x2x2"}, {}, nullptr},
    {"MaxOfARank5Weight", "Max", {"points", "f:2x2x2x2x2"}, {}, nullptr},
    {"MinOfARank5Weight", "Min", {"points", "f:2x2x2x2x2"}, {}, nullptr},
    {"PReluOfARank5Slope", "PRelu", {"points", "f:2x2x2x2x2"}, {}, nullptr},
    {"ReluWithAWeight", "Relu", {"points", "f:2"}, {}, nullptr},
    {"LeakyReluWithAWeight", "LeakyRelu", {"points", "f:2"}, {}, nullptr},
    {"EluWithAWeight", "Elu", {"points", "f:2"}, {}, nullptr},
    {"SigmoidWithAWeight", "Sigmoid", {"points", "f:2"}, {}, nullptr},
    {"HardSigmoidWithAWeight", "HardSigmoid", {"points", "f:2"}, {}, nullptr},
    {"HardSwishWithAWeight", "HardSwish", {"points", "f:2"}, {}, nullptr},
    {"TanhWithAWeight", "Tanh", {"points", "f:2"}, {}, nullptr},
    {"SoftmaxWithAWeight", "Softmax", {"points", "f:2"}, {}, nullptr},
    {"ExpWithAWeight", "Exp", {"points", "f:2"}, {}, nullptr},
    {"SqrtWithAWeight", "Sqrt", {"points", "f:2"}, {}, nullptr},
    {"AbsWithAWeight", "Abs", {"points", "f:2"}, {}, nullptr},
    {"NegWithAWeight", "Neg", {"points", "f:2"}, {}, nullptr},
    {"FlattenWithAWeight", "Flatten", {"points", "f:2"}, {}, nullptr},
    {"ReduceMeanWithAWeight", "ReduceMean", {"points", "f:2"}, {}, nullptr},
    {"ShapeWithAWeight", "Shape", {"points", "f:2"}, {}, nullptr},
    {"CastWithAWeight", "Cast", {"points", "f:2"}, {{"to", {1}}}, nullptr},
    {"IdentityWithAWeight", "Identity", {"points", "f:2"}, {}, nullptr},
    {"ConstantWithAWeight", "Constant", {"f:2"}, {}, nullptr},
};

class WrongRankTest : public ::testing::TestWithParam<WrongRankCase> {};

TEST_P(WrongRankTest, RefusedWithOneLineNamingTheNode)
{
  const WrongRankCase& c = GetParam();
  onnx::ModelProto m = faceShapeNetwork();
  onnx::GraphProto* g = m.mutable_graph();
  onnx::NodeProto* node = g->mutable_node(g->node_size() - 1);
  ASSERT_EQ(node->name(), "blendshapes_op");
  node->set_op_type(c.op);
  node->clear_input();
  node->clear_attribute();
  for (const std::string& in : c.inputs)
    addInput(g, node, in);
  for (const auto& [name, values] : c.attributes) {
    onnx::AttributeProto* a = node->add_attribute();
    a->set_name(name);
    const bool list = name == "kernel_shape" || name == "perm";
    a->set_type(list ? onnx::AttributeProto::INTS : onnx::AttributeProto::INT);
    for (int64_t v : values) {
      if (list)
        a->add_ints(v);
      else
        a->set_i(v);
    }
  }
  const Created created = create(faceShapeContainer(m));
  EXPECT_FALSE(created.engine);
  ASSERT_EQ(created.lines.size(), 1u);
  EXPECT_NE(created.lines[0].find("blendshapes_op"), std::string::npos) << created.lines[0];
  if (c.reason) {
    EXPECT_NE(created.lines[0].find(c.reason), std::string::npos) << created.lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WrongRankTest, ::testing::ValuesIn(kWrongRankCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AiContainerFuzz, TheFaceShapeContainerLoadsWithoutALine)
{
  const Created created = create(faceShapeContainer(faceShapeNetwork()));
  EXPECT_TRUE(created.engine);
  EXPECT_TRUE(created.lines.empty());
}

TEST(AiContainerFuzz, ATransposedConvolutionOnTheShapeTensorIsRefusedInThisProcess)
{
  // The last node's type changed and nothing else: its weight is the rank-1 target shape.
  onnx::ModelProto m = faceShapeNetwork();
  onnx::GraphProto* g = m.mutable_graph();
  g->mutable_node(g->node_size() - 1)->set_op_type("ConvTranspose");
  const Created created = create(faceShapeContainer(m));
  EXPECT_FALSE(created.engine);
  ASSERT_EQ(created.lines.size(), 1u);
  EXPECT_NE(created.lines[0].find("ConvTranspose blendshapes_op"), std::string::npos)
      << created.lines[0];
}

} // namespace
