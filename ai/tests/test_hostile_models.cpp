// Containers made to hurt the library: every one is refused at load, or processed within the
// buffer a caller sizes for its purpose (checked with guard bytes after the buffer). The
// containers are written with the tree's own writer around networks built with libonnx.
#include "GuardedBuffer.h"
#include "testsupport/OnnxTestModels.h"
#include "aiengine/LMVAIEngine.h"
#include "runtime/InferenceSession.h"

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include <cstring>
#include <functional>

using namespace testmodels;

namespace {

// A caller's buffer of `values` 4-byte values, guarded.
struct Guarded : GuardedBuffer {
  // The base class counts bytes, so the number of ints or floats is multiplied by 4.
  explicit Guarded(size_t values) : GuardedBuffer(values * 4) {}
  bool guardIntact() const { return intact(); }
};

onnx::ModelProto parse(const std::string& bytes)
{
  onnx::ModelProto m;
  // Only EXPECT works here: the ASSERT macros return without a value, which a function returning a
  // model cannot do.
  EXPECT_TRUE(m.ParseFromString(bytes));
  return m;
}

std::string serialise(const onnx::ModelProto& m)
{
  std::string out;
  m.SerializeToString(&out);
  return out;
}

onnx::TensorProto* initializer(onnx::ModelProto& m, const std::string& name)
{
  // The returned pointer reaches into m, so an edit through it changes the model that is
  // serialised later.
  for (auto& t : *m.mutable_graph()->mutable_initializer()) {
    if (t.name() == name)
      return &t;
  }
  ADD_FAILURE() << "no initializer " << name;
  // After recording the failure it hands back a blank entry instead of null, so the caller's next
  // edit does not crash the whole test program.
  return m.mutable_graph()->add_initializer();
}

onnx::NodeProto* nodeOf(onnx::ModelProto& m, const std::string& op)
{
  // Returns the first node of that operation; later ones of the same type are not reached.
  for (auto& n : *m.mutable_graph()->mutable_node()) {
    if (n.op_type() == op)
      return &n;
  }
  ADD_FAILURE() << "no node " << op;
  return m.mutable_graph()->add_node();
}

// A scene network: channels-last input (so it starts with a Transpose), a Gemm with weight o0_w
// [20, 3], a Reshape with target o0_shape.
std::string sceneNetwork() { return sceneModel(false, std::vector<float>(20, 0.05f)); }

// The network is a function, not a string, so it is built while its test runs and not during
// static initialisation, when a failed EXPECT would belong to no test.
struct NetworkCase {
  const char* name;
  std::function<std::string()> network;
  const char* reason;  // words of the refusal
};

// googletest finds this through the namespace of NetworkCase and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const NetworkCase& c, std::ostream* os) { *os << c.name; }

// Each entry damages a network that TheIntactNetworksPass accepts as it stands, so the refusal,
// and the words expected in its message, must come from the damage.
const NetworkCase kNetworkCases[] = {
    {"InitializerPromisesMoreValuesThanItHolds",
     [] {
       auto m = parse(sceneNetwork());
       // The shape now promises 20000 * 3 = 60000 values while the tensor still holds 60.
       initializer(m, "o0_w")->set_dims(0, 20000);
       return serialise(m);
     },
     "values for"},
    {"RawInitializerShorterThanItsDims",
     [] {
       auto m = parse(sceneNetwork());
       onnx::TensorProto* w = initializer(m, "o0_w");
       // The size has to be read before the floats are cleared: 60 values make 240 bytes, of which
       // only 120 are stored.
       std::string raw(static_cast<size_t>(w->float_data_size()) * 4, '\0');
       w->clear_float_data();
       w->set_raw_data(raw.substr(0, raw.size() / 2));
       return serialise(m);
     },
     "bytes for"},
    {"GemmWeightWithAZeroDimension",
     [] {
       auto m = parse(sceneNetwork());
       onnx::TensorProto* w = initializer(m, "o0_w");
       w->set_dims(0, 0);
       // With the floats gone, zero values match the shape [0, 3], so only the zero dimension is
       // left to object to.
       w->clear_float_data();
       return serialise(m);
     },
     "dimension of 0"},
    {"TransposeAxisBeyondTheRank",
     [] {
       auto m = parse(sceneNetwork());
       auto* perm = nodeOf(m, "Transpose")->mutable_attribute(0);
       perm->clear_ints();
       // Rank 4 allows axes 0 to 3; 7 is out of range and 2 never appears.
       for (int64_t a : {0, 3, 1, 7})
         perm->add_ints(a);
       return serialise(m);
     },
     "no permutation"},
    {"TransposeOfMoreAxesThanTheTensorHas",
     [] {
       auto m = parse(sceneNetwork());
       auto* perm = nodeOf(m, "Transpose")->mutable_attribute(0);
       perm->clear_ints();
       // A proper permutation of five axes, so it fails only against the rank of the tensor it is
       // applied to.
       for (int64_t a : {0, 4, 1, 2, 3})
         perm->add_ints(a);
       return serialise(m);
     },
     "of rank 4"},
    {"NodeInputNamesNoTensor",
     [] {
       auto m = parse(sceneNetwork());
       // No input, initializer or node output carries this name.
       nodeOf(m, "Gemm")->set_input(0, "nowhere");
       return serialise(m);
     },
     "no earlier node"},
    {"NodeInputNamesALaterTensor",
     [] {
       auto m = parse(sceneNetwork());
       auto* nodes = m.mutable_graph()->mutable_node();
       // All names still exist, but the first node now reads something produced after it. ONNX
       // wants nodes in the order they run.
       nodes->SwapElements(0, nodes->size() - 1);
       return serialise(m);
     },
     "no earlier node"},
    {"ReshapeTargetLargerThanItsValues",
     [] {
       auto m = parse(sceneNetwork());
       onnx::TensorProto* target = initializer(m, "o0_shape");
       target->set_int64_data(1, 40);   // [-1, 40] of a [1, 20] Gemm output
       // With the -1 replaced there is no dimension left to infer: [1, 40] asks for 40 values
       // where the Gemm gives 20.
       target->set_int64_data(0, 1);
       return serialise(m);
     },
     "Reshape"},
    {"ReshapeOfAConstantToMoreValues",
     [] {
       auto m = parse(sceneNetwork());
       onnx::GraphProto* g = m.mutable_graph();
       onnx::TensorProto* data = g->add_initializer();
       data->set_name("three");
       data->set_data_type(onnx::TensorProto::FLOAT);
       data->add_dims(3);
       for (int i = 0; i < 3; ++i)
         data->add_float_data(1.0f);
       // Nothing reads the output of this node, so the refusal shows that nodes off the path to
       // the graph's outputs are checked too.
       onnx::NodeProto* reshape = g->add_node();
       reshape->set_op_type("Reshape");
       reshape->add_input("three");
       reshape->add_input("o0_shape");  // [-1, 20]: 3 values cannot become rows of 20
       reshape->add_output("more");
       return serialise(m);
     },
     "does not hold them"},
    {"ConvolutionWithAStrideOfZero",
     [] {
       auto m = parse(lensModel());
       // The attribute is found by name, since its place among the convolution's attributes is not
       // fixed. Only the first stride becomes 0.
       for (auto& a : *nodeOf(m, "Conv")->mutable_attribute()) {
         if (a.name() == "strides")
           a.set_ints(0, 0);
       }
       return serialise(m);
     },
     "strides 0"},
    {"DataOutsideTheModel",
     [] {
       auto m = parse(sceneNetwork());
       onnx::TensorProto* w = initializer(m, "o0_w");
       // The floats are still in the tensor; marking it external is enough for the refusal.
       w->set_data_location(onnx::TensorProto::EXTERNAL);
       auto* entry = w->add_external_data();
       entry->set_key("location");
       entry->set_value("weights.bin");
       return serialise(m);
     },
     "outside the model"},
    {"InputOfAHugeDeclaredSize",
     [] {
       auto m = parse(sceneNetwork());
       auto* dims = m.mutable_graph()->mutable_input(0)->mutable_type()->mutable_tensor_type()
                        ->mutable_shape();
       // Height and width of the channels-last input become 1048576 each, so with three channels
       // the product is 3 * 2^40, far beyond 32 bits.
       dims->mutable_dim(1)->set_dim_value(1 << 20);
       dims->mutable_dim(2)->set_dim_value(1 << 20);
       return serialise(m);
     },
     "elements"},
};

class HostileNetworkTest : public ::testing::TestWithParam<NetworkCase> {};

// The same bytes go in twice: directly, where the message can be read, and inside a scene
// container, where the load must return 2 and keep no session.
TEST_P(HostileNetworkTest, RefusedBeforeTheImporter)
{
  const NetworkCase& c = GetParam();
  const std::string bytes = c.network();
  std::string error;
  EXPECT_FALSE(lmvai::InferenceSession::create(bytes.data(), bytes.size(), {}, &error));
  EXPECT_NE(error.find(c.reason), std::string::npos) << error;

  ContainerRecipe recipe;
  recipe.payload = bytes;
  recipe.kindHint = LMVAI_Scene;
  LMVAIEngine engine;
  EXPECT_EQ(engine.loadKMF(writeContainer("hostile_net.kmf", recipe).c_str(), 0, nullptr), 2);
  EXPECT_FALSE(engine.session());
}

// The case name becomes part of the test name, so it may hold only letters, digits and underscores
// and must be unique.
INSTANTIATE_TEST_SUITE_P(Reproducers, HostileNetworkTest, ::testing::ValuesIn(kNetworkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostileNetwork, TheIntactNetworksPass)
{
  // The counterpart of the table above: without these passing, a check that refused everything
  // would satisfy each of its cases.
  for (const std::string& bytes : {sceneNetwork(), skinModel(), lensModel(), blendShapeModel(),
                                   dynamicModel(std::vector<float>(54, 0.0f), -1, 0.0f, 1.0f)}) {
    std::string error;
    EXPECT_TRUE(lmvai::InferenceSession::create(bytes.data(), bytes.size(), {}, &error)) << error;
  }
}

TEST(HostileNetwork, AnEmptyRegionTensorOfAResizeIsAllowed)
{
  // Exporters leave out a Resize's region of interest with an empty tensor; nothing else may
  // read an empty one.
  auto m = parse(lensModel());
  onnx::GraphProto* g = m.mutable_graph();
  onnx::TensorProto* roi = g->add_initializer();
  roi->set_name("roi");
  roi->set_data_type(onnx::TensorProto::FLOAT);
  // One dimension of 0 and no data: the empty tensor itself.
  roi->add_dims(0);
  onnx::TensorProto* scales = g->add_initializer();
  scales->set_name("scales");
  scales->set_data_type(onnx::TensorProto::FLOAT);
  scales->add_dims(4);
  // Four scales of 1.0 keep the size, so nothing but the empty region is unusual about this node.
  for (float v : {1.0f, 1.0f, 1.0f, 1.0f})
    scales->add_float_data(v);
  const std::string lens = g->output(0).name();
  onnx::NodeProto* resize = g->add_node();
  resize->set_op_type("Resize");
  // Resize takes its inputs by position: the data, the region, the scales.
  resize->add_input(lens);
  resize->add_input("roi");
  resize->add_input("scales");
  resize->add_output("resized");
  auto* mode = resize->add_attribute();
  mode->set_name("mode");
  mode->set_type(onnx::AttributeProto::STRING);
  mode->set_s("nearest");
  std::string error;
  std::string bytes = serialise(m);
  EXPECT_TRUE(lmvai::InferenceSession::create(bytes.data(), bytes.size(), {}, &error)) << error;

  // resize still points into m. Protobuf keeps repeated messages in place as the list grows, so
  // the node can be edited after the first serialisation.
  resize->set_op_type("Add");   // the same empty tensor read by another operation
  // Dropping the scales leaves the two inputs an Add expects, and an Add has no mode attribute, so
  // the empty tensor is the only thing left to refuse.
  resize->mutable_input()->RemoveLast();
  resize->clear_attribute();
  bytes = serialise(m);
  EXPECT_FALSE(lmvai::InferenceSession::create(bytes.data(), bytes.size(), {}, &error));
}

// Containers whose kind or shapes do not fit what the kind writes.
struct ContainerCase {
  // As with the networks, the recipe is built only when its test runs; result is the code loadKMF
  // must return.
  const char* name;
  std::function<ContainerRecipe()> recipe;
  int result;
};

void PrintTo(const ContainerCase& c, std::ostream* os) { *os << c.name; }

// Sets only payload, kind and input mode; the other recipe fields keep their defaults.
ContainerRecipe withKind(const std::string& payload, int kind, int inputMode = 0)
{
  ContainerRecipe r;
  r.payload = payload;
  r.kindHint = kind;
  r.inputMode = inputMode;
  return r;
}

std::string segmentationAt(int side, int classes)
{
  // Channels come last, with one score per class for each pixel.
  return constantModel({1, side, side, 3}, {{"out", {1, side, side, classes}, {}}});
}

std::string detectorOutputs(int side)
{
  // The 896 anchors are split over two layers, 512 and 384, with one score and 16 regressors each.
  return constantModel({1, side, side, 3}, {{"Identity:0", {1, 512, 1}, {}},
                                            {"Identity_1:0", {1, 384, 1}, {}},
                                            {"Identity_2:0", {1, 512, 16}, {}},
                                            {"Identity_3:0", {1, 384, 16}, {}}});
}

// One output of `values` values declared flat, [values], as a blend-shape model's is.
std::string flatOutput(int values)
{
  // constantModel is given a leading 1 here, so the row is flattened by a Reshape added at the
  // end.
  auto m = parse(constantModel({1, 64, 64, 3}, {{"rows", {1, values}, {}}}));
  onnx::GraphProto* g = m.mutable_graph();
  onnx::TensorProto* shape = g->add_initializer();
  shape->set_name("flat_shape");
  shape->set_data_type(onnx::TensorProto::INT64);
  shape->add_dims(1);
  shape->add_int64_data(values);
  onnx::NodeProto* reshape = g->add_node();
  reshape->set_op_type("Reshape");
  reshape->add_input("rows");
  reshape->add_input("flat_shape");
  reshape->add_output("values");
  auto* out = g->mutable_output(0);
  // The graph output must be renamed to the new tensor and its declared shape replaced too, or the
  // model would still promise [1, values].
  out->set_name("values");
  auto* dims = out->mutable_type()->mutable_tensor_type()->mutable_shape();
  dims->clear_dim();
  dims->add_dim()->set_dim_value(values);
  return serialise(m);
}

// Here the networks are well formed and the mismatch lies in what the container says about them. A
// wrong shape for the kind gives 3; the detector under input mode 0 gives 2, though mode 3 loads
// such outputs in the face tests below.
const ContainerCase kContainerCases[] = {
    {"SkinContainerMarkedLens", [] { return withKind(skinModel(), LMVAI_LensSegm); }, 3},
    {"LensContainerMarkedSkin", [] { return withKind(lensModel(), LMVAI_SkinSegm); }, 3},
    {"SkinModelOf128", [] { return withKind(segmentationAt(128, 6), LMVAI_SkinSegm); }, 3},
    {"LensModelOf128", [] { return withKind(segmentationAt(128, 1), LMVAI_LensSegm); }, 3},
    {"FaceMeshOfMoreThan13824Values",
     [] {
       return withKind(constantModel({1, 64, 64, 3}, {{"a", {1, 1, 1, 14000}, {}},
                                                      {"b", {1, 1, 1, 1}, {}},
                                                      {"c", {1, 1, 1, 1}, {}}}),
                       LMVAI_Face);
     },
     3},
    {"BlendShapesOfMoreThan52Values", [] { return withKind(flatOutput(60), LMVAI_Face); }, 3},
    {"DetectorWithoutTheDetectorsInputMode",
     [] { return withKind(detectorOutputs(128), LMVAI_Face, 0); }, 2},
};

class HostileContainerTest : public ::testing::TestWithParam<ContainerCase> {};

// The factory is tried on the same file as well: where loadKMF returns a code, it must return
// null.
TEST_P(HostileContainerTest, RefusedAtLoad)
{
  const ContainerCase& c = GetParam();
  const std::string path = writeContainer("hostile_kind.kmf", c.recipe());
  // Without this, a file that could not be written would pass for a refusal.
  ASSERT_FALSE(path.empty());
  LMVAIEngine engine;
  EXPECT_EQ(engine.loadKMF(path.c_str(), 0, nullptr), c.result);
  EXPECT_FALSE(engine.session());
  EXPECT_EQ(createLMVAIEngine(path.c_str(), 1), nullptr);
}

// Names follow the same rule as for the network cases.
INSTANTIATE_TEST_SUITE_P(Reproducers, HostileContainerTest, ::testing::ValuesIn(kContainerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Additions of a scene container, laid out by hand after the writer's header.
std::vector<unsigned char> sceneWithAdditions(
    const std::vector<std::tuple<int32_t, std::string, std::vector<int32_t>>>& additions,
    int32_t dataLength = -1)
{
  ContainerRecipe recipe;
  recipe.payload = sceneNetwork();
  recipe.kindHint = LMVAI_Scene;
  std::vector<unsigned char> plain = readFile(writeContainer("additions_base.kmf", recipe));
  // The base container has no additions, so its payload starts right after the 2000-byte header.
  std::vector<unsigned char> payload(plain.begin() + 2000, plain.end());
  std::vector<unsigned char> adds;
  for (const auto& [distance, tag, values] : additions) {
    const size_t at = adds.size();
    // A record is a 20-byte head and its values: the distance to the next record at 0, a
    // four-letter tag at 4, the data length at 12, the number 8 at 16. Bytes 8 to 11 stay 0.
    adds.resize(at + 20 + values.size() * 4, 0);
    std::memcpy(adds.data() + at, &distance, 4);
    // Copies exactly four bytes, so a tag must have at least four characters.
    std::memcpy(adds.data() + at + 4, tag.data(), 4);
    // A dataLength of 0 or more overrides the true length, which lets a test make the head
    // disagree with its data.
    const int32_t length = dataLength >= 0 ? dataLength : static_cast<int32_t>(values.size() * 4);
    std::memcpy(adds.data() + at + 12, &length, 4);
    const int32_t eight = 8;
    std::memcpy(adds.data() + at + 16, &eight, 4);
    if (!values.empty())
      std::memcpy(adds.data() + at + 20, values.data(), values.size() * 4);
  }
  std::vector<unsigned char> out(plain.begin(), plain.begin() + 2000);
  // The additions push the payload back, so the header's offset at 16 has to move by their size.
  const int32_t payloadOffset = 2000 + static_cast<int32_t>(adds.size());
  std::memcpy(out.data() + 16, &payloadOffset, 4);
  // The second offset, at 24, marks the end of the payload and moves with it.
  const int32_t svmOffset = payloadOffset + static_cast<int32_t>(payload.size());
  std::memcpy(out.data() + 24, &svmOffset, 4);
  out.insert(out.end(), adds.begin(), adds.end());
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

int loadBytes(const std::vector<unsigned char>& bytes, LMVAIEngine* engine)
{
  // The same path is used for each call, so a load replaces the file of the one before.
  const std::string path = tempPath("additions.kmf");
  writeFile(path, bytes);
  return engine->loadKMF(path.c_str(), 0, nullptr);
}

TEST(HostileContainer, OverlappingLabelRecordsAreRefused)
{
  // Each record claims 4,000 labels but the next begins 24 bytes later: read naively, the same
  // bytes would be appended once per record.
  const std::vector<int32_t> labels(4000, 7);
  std::vector<std::tuple<int32_t, std::string, std::vector<int32_t>>> adds;
  // 24 is the head plus a single label, so the next record would begin inside this one's 16000
  // bytes of data.
  adds.emplace_back(24, "lbds", labels);
  LMVAIEngine engine;
  EXPECT_EQ(loadBytes(sceneWithAdditions(adds), &engine), 4);
  // Even after the refusal no label may have been taken in more than once.
  EXPECT_TRUE(engine.labelsForSecondClassifier().size() <= labels.size());

  // Laid end to end the same records load.
  adds = {{static_cast<int32_t>(20 + labels.size() * 4), "lbds", labels}, {0, "cnnl", {1, 2, 3}}};
  LMVAIEngine good;
  EXPECT_EQ(loadBytes(sceneWithAdditions(adds), &good), 0);
  EXPECT_EQ(good.labelsForSecondClassifier().size(), labels.size());
  EXPECT_EQ(good.cnnIndexTable(), (std::vector<int32_t>{1, 2, 3}));
}

TEST(HostileContainer, RepeatedPresetsTablesAndTooManyRecordsAreRefused)
{
  const std::vector<int32_t> preset = {0x6f72703c, 0x3e66};  // "<prof>" and padding
  LMVAIEngine engine;
  // 28 is the head plus 8 bytes of preset, so the chain is sound and the repetition is what gets
  // refused.
  EXPECT_EQ(loadBytes(sceneWithAdditions({{28, "pres", preset}, {0, "pres", preset}}), &engine), 4);
  // An add0 with N = 0 still counts as present.
  EXPECT_EQ(loadBytes(sceneWithAdditions({{20, "add0", {}}, {0, "add0", {}}}, 0), &engine), 4);
  // Each record is 24 bytes, a head and one value, and the last distance is set to 0 to close the
  // chain.
  std::vector<std::tuple<int32_t, std::string, std::vector<int32_t>>> many(65, {24, "none", {0}});
  std::get<0>(many.back()) = 0;
  EXPECT_EQ(loadBytes(sceneWithAdditions(many), &engine), 4);
  // Cutting to 64 removes the closing record, so the new last one needs its distance set to 0
  // again. That 64 load and 65 do not fixes the limit.
  many.resize(64);
  std::get<0>(many.back()) = 0;
  EXPECT_EQ(loadBytes(sceneWithAdditions(many), &engine), 0);
}

TEST(HostileContainer, LabelListsAreCapped)
{
  const std::vector<int32_t> labels(40000, 3);
  LMVAIEngine engine;
  // 20 + 160000 leads exactly to the second record, so nothing overlaps or repeats and only the
  // size of the lists is at issue.
  EXPECT_EQ(loadBytes(sceneWithAdditions({{20 + 160000, "lbds", labels}, {0, "cnnl", labels}}),
                      &engine),
            4);
}

// Face detector outputs as constants: 896 scores, 896 × 16 regressors.
std::string detector(const std::vector<float>& scores, const std::vector<float>& regressors)
{
  // Scores are cut at 512 and regressors at 512 * 16, matching the two anchor layers. Being
  // constants, they make the result independent of the image.
  return constantModel(
      {1, 128, 128, 3},
      {{"Identity:0", {1, 512, 1}, std::vector<float>(scores.begin(), scores.begin() + 512)},
       {"Identity_1:0", {1, 384, 1}, std::vector<float>(scores.begin() + 512, scores.end())},
       {"Identity_2:0", {1, 512, 16},
        std::vector<float>(regressors.begin(), regressors.begin() + 512 * 16)},
       {"Identity_3:0", {1, 384, 16},
        std::vector<float>(regressors.begin() + 512 * 16, regressors.end())}});
}

std::vector<unsigned char> squareImage(int side) { return std::vector<unsigned char>(side * side * 3, 90); }

LMVAIDetection detect(LMVAIEngine& engine, Guarded& faces)
{
  std::vector<unsigned char> image = squareImage(128);
  // The other two outputs need room as well, but only the faces are looked at.
  std::vector<int> a(54), c(13824);
  return engine.processImage(image.data(), 128, 128, 128 * 3, 0, 0, 0, a.data(), faces.ints(), c.data());
}

TEST(HostileContainer, ZeroAreaFacesAreDropped)
{
  // 896 confident boxes without area never suppress each other; none of them is a face.
  std::vector<float> regressors(896 * 16, 0.0f);
  LMVAIEngine engine;
  // Input mode 3 is what lets detector outputs load as a face model; the table above shows mode 0
  // refused.
  ContainerRecipe recipe = withKind(detector(std::vector<float>(896, 3.0f), regressors), LMVAI_Face, 3);
  ASSERT_EQ(engine.loadKMF(writeContainer("zero_area.kmf", recipe).c_str(), 0, nullptr), 0);
  Guarded faces(LMVAI_FACE_OUTPUT_INTS);
  const LMVAIDetection d = detect(engine, faces);
  // A confidence of 0.95 does not help: the count is 0 and the detection is reported as not valid.
  EXPECT_EQ(d.valid, 0);
  EXPECT_EQ(faces.ints()[0], 0);
  EXPECT_TRUE(faces.guardIntact());
}

TEST(HostileContainer, EveryAnchorAFaceStillFitsTheAgreedArray)
{
  // One small box per anchor, side by side: nothing overlaps, so all 896 are faces.
  std::vector<float> regressors(896 * 16, 0.0f);
  for (int i = 0; i < 896; ++i) {
    float* g = regressors.data() + i * 16;
    g[2] = 1.0f;
    g[3] = 1.0f;
    // Anchor centres are at most 124 pixels in; put box i at x = 3i, y = 500.
    const int layer0 = i < 512;
    // Follows the decoder's own anchor order, two per cell and then six. For i = 895 this gives
    // cell 63, grid 8, stride 16 and a centre at 120.
    const int cell = layer0 ? i / 2 : (i - 512) / 6;
    const int grid = layer0 ? 16 : 8;
    const float stride = 128.0f / grid;
    const float ax = (cell % grid + 0.5f) * stride;
    const float ay = (cell / grid + 0.5f) * stride;
    // Taking the anchor centre off cancels it in decoding: left becomes 3i + 0.5 - 0.5 = 3i, and
    // with width 1 two pixels stay free before the next box.
    g[0] = 3.0f * i + 0.5f - ax;
    g[1] = 500.5f - ay;
  }
  LMVAIEngine engine;
  ContainerRecipe recipe = withKind(detector(std::vector<float>(896, 3.0f), regressors), LMVAI_Face, 3);
  ASSERT_EQ(engine.loadKMF(writeContainer("all_faces.kmf", recipe).c_str(), 0, nullptr), 0);
  Guarded faces(LMVAI_FACE_OUTPUT_INTS);
  const LMVAIDetection d = detect(engine, faces);
  EXPECT_EQ(d.valid, 1);
  // The last box lies at x = 2685, far outside the 128-pixel image, and still counts.
  EXPECT_EQ(faces.ints()[0], LMVAI_FACE_MAX_RECORDS);
  EXPECT_EQ(faces.ints()[1 + 17 * 895 + 3], 1);  // the last record's width
  EXPECT_TRUE(faces.guardIntact());
}

TEST(HostileContainer, OutputsAtTheirLargestFitTheCallersBuffers)
{
  std::vector<unsigned char> image = squareImage(256);

  LMVAIEngine skin;
  ASSERT_EQ(skin.loadKMF(writeContainer("skin.kmf", withKind(skinModel(), LMVAI_SkinSegm)).c_str(), 0, nullptr), 0);
  // The mask has one byte per pixel, so a quarter as many 4-byte values is an exact fit and a
  // single byte too many hits the guard.
  Guarded mask(LMVAI_SEGMENTATION_SIDE * LMVAI_SEGMENTATION_SIDE / 4);  // bytes
  EXPECT_EQ(skin.processImage(image.data(), 256, 256, 768, 0, 0, 0, nullptr, mask.ints(), nullptr).valid, 1);
  EXPECT_TRUE(mask.guardIntact());

  LMVAIEngine lens;
  ASSERT_EQ(lens.loadKMF(writeContainer("lens.kmf", withKind(lensModel(), LMVAI_LensSegm)).c_str(), 0, nullptr), 0);
  // The lens map takes a full 4-byte value per pixel, four times the room of the skin mask.
  Guarded map(LMVAI_SEGMENTATION_SIDE * LMVAI_SEGMENTATION_SIDE);
  EXPECT_EQ(lens.processImage(image.data(), 256, 256, 768, 0, 0, 0, nullptr, map.ints(), nullptr).valid, 1);
  EXPECT_TRUE(map.guardIntact());

  LMVAIEngine mesh;
  // The first output has the largest size a mesh may have, one step short of what the 14000-value
  // case goes beyond.
  const std::string meshNet = constantModel({1, 64, 64, 3}, {{"a", {1, 1, 1, LMVAI_FACE_MESH_VALUES}, {}},
                                                              {"b", {1, 1, 1, 1}, {}},
                                                              {"c", {1, 1, 1, 1}, {}}});
  ASSERT_EQ(mesh.loadKMF(writeContainer("mesh.kmf", withKind(meshNet, LMVAI_Face)).c_str(), 0, nullptr), 0);
  Guarded landmarks(LMVAI_FACE_MESH_VALUES);
  // The large image is reused: 64 rows of 192 bytes are simply its beginning.
  EXPECT_EQ(mesh.processImage(image.data(), 64, 64, 192, 0, 0, 0, nullptr, landmarks.ints(), nullptr).valid, 1);
  EXPECT_TRUE(landmarks.guardIntact());
}

TEST(HostileContainer, APointsModelReadsNoImageThatIsNotAPointList)
{
  // A blend-shape model handed a 2 × 2 image (as a mesh caller would) must not read 292 floats.
  LMVAIEngine shapes;
  ContainerRecipe recipe = withKind(blendShapeModel(), LMVAI_Face, 4);
  ASSERT_EQ(shapes.loadKMF(writeContainer("shapes.kmf", recipe).c_str(), 0, nullptr), 0);
  // Twelve bytes, where 292 floats would take 1168; a read past the end is what the refusal has to
  // prevent.
  std::vector<unsigned char> tiny(2 * 2 * 3, 1);
  Guarded out(LMVAI_FACE_MESH_VALUES);
  EXPECT_EQ(shapes.processImage(tiny.data(), 2, 2, 6, 0, 0, 0, nullptr, out.ints(), nullptr).valid, 0);
  std::vector<float> points(292, 0.5f);
  // A point list comes in through the image pointer: 146 points of two floats, with the point
  // count as width and with height and row step 0.
  EXPECT_EQ(shapes.processImage(reinterpret_cast<unsigned char*>(points.data()), 146, 0, 0, 0, 0, 0,
                                nullptr, out.ints(), nullptr).valid, 1);
  EXPECT_TRUE(out.guardIntact());
}

} // namespace
