// Seeded fuzz round of the model container reader and everything behind it. Each case takes a
// container of one model family (written by the tree's own writer around a network built with
// libonnx), damages its network (dimensions, data, operations, attributes, names, declared
// shapes, raw bytes) and its container (header fields, kind, modes, additions, raw bytes), and
// hands it to createLMVAIEngine, or to loadKMF from memory. A container that loads is then used
// as the caller of its family would use it: the caller checks getModelInfo() and runs processImage
// with buffers of the size it gives for its purpose, followed by guard bytes that must stay
// untouched. Each case runs in its own process with a time and a memory limit; a crash, a hang,
// an exception out of the library or a touched guard fails the case.
//
// Some cases instead generate a network node by node (HostileGraphs.h: windows, blocks, axes,
// sizes and pads at the edges, over shapes that only inference finds or that the network leaves
// open), hand it to the importer's session and, when it loads, run it once with its declared
// input (open dimensions as the engine sets them); some of these go through a container and
// createLMVAIEngine. With LUMIVO_AI_FUZZ_GRAPHS_ONLY=1 in the environment every case is one.

#include "ILMVAIEngine.h"
#include "GuardedBuffer.h"
#include "HostileGraphs.h"
#include "testsupport/OnnxTestModels.h"
#include "aiengine/LMVAIEngine.h"
#include "runtime/InferenceSession.h"
#include "testsupport/CaseRunner.h"

#include <onnx/onnx_pb.h>
#include <opencv2/core/utils/logger.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using lumivo::testsupport::FuzzRound;
using namespace testmodels;

namespace {

using Random = std::mt19937_64;

// Zero for an empty range, without consuming a draw. Otherwise the result is 0 to n - 1, so it can
// index a list of n entries directly.
uint64_t below(Random& r, uint64_t n) { return n ? r() % n : 0; }

// What the caller of a model family hands to processImage.
enum class Purpose { Scene, Dynamic, FaceDetector, FaceMesh, BlendShapes, Skin, Lens, AIColor, Classifier };

struct Seed {
  const char* name;
  Purpose purpose;
  ContainerRecipe recipe;
};

// Builds one healthy recipe per model family. main imports each of these payloads before any
// damage, so a seed added here must load on its own. The recipe is reset before each family is
// filled in, because otherwise tables, presets or SVM texts of the one before would be carried
// along.
std::vector<Seed> makeSeeds()
{
  std::vector<Seed> seeds;
  auto add = [&seeds](const char* name, Purpose purpose, ContainerRecipe recipe) {
    seeds.push_back({name, purpose, std::move(recipe)});
  };
  // Twenty class values with a clear winner: class 3 has 0.6, the other nineteen 0.02 each. The
  // scene caller's buffer of 20 floats matches this count.
  std::vector<float> scene(20, 0.02f);
  scene[3] = 0.6f;
  ContainerRecipe r;
  r.payload = sceneModel(true, scene, {0.3f, 0.7f});
  r.kindHint = LMVAI_Scene;
  r.preset = "<profiles><group uuid=\"3000530\"></group></profiles>";
  r.lbds = {1, 3, 4};
  // Twenty entries, one for each of the twenty class values above.
  r.cnnl = {1, 2, 3, 4, 5, 6, 7, 8, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 91, 92};
  r.tableA = "0,10,20\n1,30,40\n";
  r.tableB = "0,1,5\n1,5,1\n";
  add("scene", Purpose::Scene, r);

  r = ContainerRecipe();
  r.payload = sceneModel(false, scene);
  r.kindHint = LMVAI_Scene;
  r.inputMode = 1;
  add("scene-batch", Purpose::Scene, r);

  // Nine groups of six values, with a one at places 0, 2 and 4 of each group. Group 1, for
  // instance, has its ones at indices 6, 8 and 10.
  std::vector<float> identity(54, 0.0f);
  for (int p = 0; p < 9; ++p)
    for (int c = 0; c < 3; ++c)
      identity[6 * p + 2 * c] = 1.0f;
  r = ContainerRecipe();
  r.payload = dynamicModel(identity, 0, -0.001f, 1.0f);
  r.kindHint = LMVAI_Dynamic;
  add("dynamic", Purpose::Dynamic, r);

  // 512 + 384 = 896 anchors, which is LMVAI_FACE_MAX_RECORDS, each with one score and sixteen
  // regression values. Everything starts at the low score -5, and only the anchors raised below
  // stand out.
  std::vector<float> scoresA(512, -5.0f), scoresB(384, -5.0f), regA(512 * 16, 0.0f), regB(384 * 16, 0.0f);
  // Steps of 37 raise fourteen anchors (0, 37, up to 481), so the detector has several candidates
  // to handle instead of one.
  for (int i = 0; i < 512; i += 37) {
    scoresA[i] = 1.0f;
    regA[i * 16 + 2] = 20;
    regA[i * 16 + 3] = 24;
  }
  scoresB[5] = 2.0f;
  regB[5 * 16 + 2] = 40;
  regB[5 * 16 + 3] = 40;
  r = ContainerRecipe();
  r.payload = constantModel({1, 128, 128, 3}, {{"Identity:0", {1, 512, 1}, scoresA},
                                               {"Identity_1:0", {1, 384, 1}, scoresB},
                                               {"Identity_2:0", {1, 512, 16}, regA},
                                               {"Identity_3:0", {1, 384, 16}, regB}});
  r.inputMode = 3;
  r.preprocessMode = 1;
  add("face-detector", Purpose::FaceDetector, r);

  r = ContainerRecipe();
  r.payload = constantModel({1, 192, 192, 3}, {{"landmarks", {1, 1, 1, 1434}, std::vector<float>(1434, 0.25f)},
                                               {"presence", {1, 1, 1, 1}, {0.9f}},
                                               {"refined", {1, 1, 1, 39}, std::vector<float>(39, 7.0f)}});
  r.kindHint = LMVAI_Face;
  add("face-mesh", Purpose::FaceMesh, r);

  r = ContainerRecipe();
  r.payload = blendShapeModel();
  r.kindHint = LMVAI_Face;
  // The same input mode as runGraphCase uses. The caller of this family passes floats in place of
  // pixels.
  r.inputMode = 4;
  add("blend-shapes", Purpose::BlendShapes, r);

  r = ContainerRecipe();
  r.payload = skinModel();
  r.kindHint = LMVAI_SkinSegm;
  add("skin", Purpose::Skin, r);

  r = ContainerRecipe();
  r.payload = lensModel();
  r.kindHint = LMVAI_LensSegm;
  add("lens", Purpose::Lens, r);

  r = ContainerRecipe();
  r.payload = constantModel({1, 224, 224, 3}, {{"wb", {1, 3}, {0.5f, 0.25f, 0.125f}}});
  r.kindHint = LMVAI_AIColor;
  add("aicolor", Purpose::AIColor, r);

  r = ContainerRecipe();
  r.payload = channelMeanModel(8);
  r.svm1 = linearSvmText(1, 5);
  add("classifier", Purpose::Classifier, r);

  r = ContainerRecipe();
  r.payload = channelMeanModel(8);
  r.svm1 = linearSvmText(1, 5);
  r.svm2 = linearSvmText(201, 202);
  r.tableA = "0,10,20\n1,30,40\n";
  r.tableB = "0,1,5\n1,5,1\n";
  add("classifier-two", Purpose::Classifier, r);
  return seeds;
}

const std::vector<Seed>& seeds()
{
  // Built at the first call and then kept. main walks the list before it starts the cases, so the
  // seeds exist by the time a case needs them.
  static const std::vector<Seed> all = makeSeeds();
  return all;
}

// ---- damage to the network ------------------------------------------------------------------

int64_t interestingDim(Random& r, int64_t was)
{
  // Zero, negatives, near misses of the old value and sizes far beyond memory. A dimension of 128
  // can become 129 or 256, and two dimensions of 2^40 already multiply past 64 bits.
  const int64_t values[] = {0, 1, 2, 3, -1, -7, was + 1, was * 2, was * 1000, 448, 256, 128,
                            int64_t(1) << 20, int64_t(1) << 31, int64_t(1) << 40, INT64_MAX};
  return values[below(r, sizeof values / sizeof values[0])];
}

const char* const kOps[] = {"Transpose", "Reshape", "Gemm", "MatMul", "Conv", "Flatten", "Concat",
                            "GlobalAveragePool", "Add", "Mul", "Softmax", "Slice", "Gather",
                            "Squeeze", "Unsqueeze", "Resize", "Expand", "Tile", "Split", "Pad",
                            "MaxPool", "AveragePool", "BatchNormalization", "Relu", "Sigmoid",
                            "ReduceMean", "Identity", "Cast", "Shape", "ConstantOfShape", "Sub",
                            "Div", "Clip", "LeakyRelu", "Sum", "Max", "Upsample", "DepthToSpace",
                            "ConvTranspose", "GlobalMaxPool", "PRelu", "Pow", "Dropout",
                            "ConvInteger", "QLinearConv", "Einsum"};

std::vector<std::string> tensorNames(const onnx::GraphProto& g)
{
  // Inputs first, then initializers, then node outputs, with duplicates kept. Outputs of later
  // nodes are included, so an input rewired to one of these names can point forward or back at its
  // own node and form a cycle.
  std::vector<std::string> names;
  for (const auto& in : g.input())
    names.push_back(in.name());
  for (const auto& init : g.initializer())
    names.push_back(init.name());
  for (const auto& node : g.node())
    for (const auto& out : node.output())
      names.push_back(out);
  return names;
}

void damageInitializer(onnx::GraphProto* g, Random& r)
{
  if (g->initializer_size() == 0)
    return;
  // One initializer gets one kind of damage. Shape, type and values are changed separately on
  // purpose, so that they contradict each other. A case that does not apply to the chosen tensor
  // leaves it as it was.
  onnx::TensorProto* t = g->mutable_initializer(int(below(r, g->initializer_size())));
  switch (below(r, 8)) {
  case 0:
    if (t->dims_size() > 0) {
      const int d = int(below(r, t->dims_size()));
      t->set_dims(d, interestingDim(r, t->dims(d)));
    }
    break;
  case 1:
    // The extra dimension goes last. A drawn 1 keeps the element count, while any other value
    // makes the shape disagree with the data.
    t->add_dims(interestingDim(r, 1));
    break;
  case 2:
    // The new length is below the old one, so at least one value is lost while the dimensions
    // still promise it.
    if (t->float_data_size() > 0)
      t->mutable_float_data()->Truncate(int(below(r, t->float_data_size())));
    else if (t->int64_data_size() > 0)
      t->mutable_int64_data()->Truncate(int(below(r, t->int64_data_size())));
    break;
  case 3: {
    // Types 0 to 16, in ONNX from UNDEFINED to BFLOAT16. The values stay in the field they were
    // in, which the new type may not read.
    const int type = int(below(r, 17));
    t->set_data_type(type);
    break;
  }
  case 4: {
    // The values as raw bytes, sometimes of the wrong length.
    std::string raw(size_t(t->float_data_size()) * 4, '\0');
    // An integer tensor has no float data and leaves raw empty, so there is nothing to copy.
    if (!raw.empty())
      std::memcpy(&raw[0], t->float_data().data(), raw.size());
    t->clear_float_data();
    // Adds 0, 3 or 6 bytes. Three floats become 12, 15 or 18 bytes, and the last two are no whole
    // number of floats.
    raw.resize(raw.size() + size_t(below(r, 3)) * 3);
    t->set_raw_data(raw);
    break;
  }
  case 5:
    // Integer initializers commonly carry shapes, axes or sizes for other nodes, so changing about
    // half of the entries damages those nodes' arguments.
    for (int i = 0; i < t->int64_data_size(); ++i) {
      if (below(r, 2))
        t->set_int64_data(i, interestingDim(r, t->int64_data(i)));
    }
    break;
  case 6:
    // Without dimensions the tensor is a scalar, though all its values are still there.
    t->clear_dims();
    break;
  default:
    // Takes the name of some tensor in the graph. Unless it draws its own, the nodes that read it
    // lose their source and another name is defined twice.
    t->set_name(tensorNames(*g)[below(r, tensorNames(*g).size())]);
    break;
  }
}

void damageNode(onnx::GraphProto* g, Random& r)
{
  if (g->node_size() == 0)
    return;
  onnx::NodeProto* n = g->mutable_node(int(below(r, g->node_size())));
  // Collected before the damage, so names of tensors that this step removes or replaces are not in
  // question here.
  const std::vector<std::string> names = tensorNames(*g);
  switch (below(r, 9)) {
  case 0:
    // Only the operation changes. It inherits the inputs and attributes of the old one, usually
    // wrong in number, rank or meaning.
    n->set_op_type(kOps[below(r, sizeof kOps / sizeof kOps[0])]);
    break;
  case 1:
    // One time in four the input becomes "ghost", otherwise a name from the list, which may belong
    // to a later node.
    if (n->input_size() > 0)
      n->set_input(int(below(r, n->input_size())), below(r, 4) ? names[below(r, names.size())] : "ghost");
    break;
  case 2:
    n->add_input(names[below(r, names.size())]);
    break;
  case 3:
    if (n->input_size() > 0)
      n->mutable_input()->RemoveLast();
    break;
  case 4:
    // ONNX wants nodes in the order of their dependencies, and a swap can put a reader before its
    // producer. Drawing the same index twice changes nothing.
    g->mutable_node()->SwapElements(int(below(r, g->node_size())), int(below(r, g->node_size())));
    break;
  case 5:
    // Readers of the deleted node's outputs are left without a producer. The deleted node may be n
    // itself, so n must not be used after this.
    g->mutable_node()->DeleteSubrange(int(below(r, g->node_size())), 1);
    break;
  case 6:
    for (auto& a : *n->mutable_attribute()) {
      // Two list entries in three become small values from -1 to 4, which often pass a first
      // check. The rest get the extreme sizes. Float and string attributes are left alone.
      for (int i = 0; i < a.ints_size(); ++i)
        a.set_ints(i, below(r, 3) ? int64_t(below(r, 6)) - 1 : interestingDim(r, a.ints(i)));
      if (a.has_i())
        a.set_i(int64_t(below(r, 8)) - 2);
    }
    break;
  case 7: {
    onnx::AttributeProto* a = n->add_attribute();
    // The name may repeat an attribute the node already has. "mode" is a string in ONNX but gets
    // an integer or a list here, so the type is wrong as well.
    const char* attrs[] = {"perm", "axis", "axes", "kernel_shape", "strides", "pads", "shape", "mode"};
    a->set_name(attrs[below(r, 8)]);
    if (below(r, 2)) {
      a->set_type(onnx::AttributeProto::INTS);
      // A list of zero to five entries, each from -2 to 6. The empty list is a case of its own.
      for (uint64_t k = below(r, 6); k > 0; --k)
        a->add_ints(int64_t(below(r, 9)) - 2);
    } else {
      a->set_type(onnx::AttributeProto::INT);
      a->set_i(int64_t(below(r, 9)) - 2);
    }
    break;
  }
  // Appends a copy of the node, so its outputs are produced twice. The pointer n survives add_node
  // because protobuf keeps repeated messages as separate objects that do not move when the list
  // grows.
  default:
    *g->add_node() = *n;
    break;
  }
}

void damageDeclaredShape(onnx::GraphProto* g, Random& r)
{
  // Falls back to an output when the graph has no input, and gives up only when the chosen side is
  // empty.
  const bool input = below(r, 2) && g->input_size() > 0;
  if (!input && g->output_size() == 0)
    return;
  onnx::ValueInfoProto* v = input ? g->mutable_input(int(below(r, g->input_size())))
                                  : g->mutable_output(int(below(r, g->output_size())));
  // The mutable calls create whatever is absent, so a value declared without a type becomes a
  // tensor here.
  auto* shape = v->mutable_type()->mutable_tensor_type()->mutable_shape();
  switch (below(r, 4)) {
  case 0:
    if (shape->dim_size() > 0) {
      auto* d = shape->mutable_dim(int(below(r, shape->dim_size())));
      // An open dimension reads as 0. Setting a number replaces its symbolic name, since the two
      // share one slot.
      d->set_dim_value(interestingDim(r, d->dim_value()));
    }
    break;
  case 1:
    shape->add_dim()->set_dim_value(interestingDim(r, 1));
    break;
  case 2:
    if (shape->dim_size() > 0)
      shape->mutable_dim()->RemoveLast();
    break;
  default:
    // The name replaces the number and leaves the dimension open, so its size is not known from
    // the declaration any more.
    if (shape->dim_size() > 0)
      shape->mutable_dim(int(below(r, shape->dim_size())))->set_dim_param("N");
    break;
  }
}

std::string damageNetwork(const std::string& bytes, Random& r)
{
  onnx::ModelProto m;
  // Bytes that do not parse are handed back unchanged.
  if (!m.ParseFromString(bytes))
    return bytes;
  onnx::GraphProto* g = m.mutable_graph();
  // One to three steps on the same model, so a later step can hit what an earlier one broke.
  // Initializers and nodes are twice as likely as declared shapes or the operator set version.
  for (uint64_t n = 1 + below(r, 3); n > 0; --n) {
    switch (below(r, 6)) {
    case 0:
    case 1:
      damageInitializer(g, r);
      break;
    case 2:
    case 3:
      damageNode(g, r);
      break;
    case 4:
      damageDeclaredShape(g, r);
      break;
    default:
      // Versions 0 to 19. The operators keep their form but are read by the rules of another
      // version. The model must have at least one opset import.
      m.mutable_opset_import(0)->set_version(int64_t(below(r, 20)));
      break;
    }
  }
  std::string out;
  m.SerializeToString(&out);
  // In a quarter of the cases one to six bytes of the finished file are overwritten too, which can
  // break the protobuf encoding itself rather than the network it describes.
  if (below(r, 4) == 0) {
    for (uint64_t n = 1 + below(r, 6); n > 0 && !out.empty(); --n)
      out[below(r, out.size())] = char(r());
  }
  return out;
}

// ---- damage to the container ----------------------------------------------------------------

void putInt32(std::vector<unsigned char>& b, size_t at, int32_t v)
{
  // A field that does not fit is skipped, because an earlier step may have cut the container
  // short. memcpy is used since the offset need not be aligned.
  if (at + 4 <= b.size())
    std::memcpy(b.data() + at, &v, 4);
}

int32_t int32At(const std::vector<unsigned char>& b, size_t at)
{
  // Stays 0 when the field lies outside the container. The addition case below then sees no
  // addition and does nothing.
  int32_t v = 0;
  if (at + 4 <= b.size())
    std::memcpy(&v, b.data() + at, 4);
  return v;
}

void damageContainer(std::vector<unsigned char>& b, Random& r)
{
  // The container must not be empty, as the raw-byte case indexes it. makeCase checks this before
  // each call.
  switch (below(r, 6)) {
  case 0: {
    // The literals 11 and 15 in the call below are the lengths of these two lists and have to
    // change with them.
    const size_t fields[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40};
    const int32_t values[] = {-1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1064, 2000,
                              static_cast<int32_t>(b.size()), 0x7fffffff};
    putInt32(b, fields[below(r, 11)], values[below(r, 15)]);
    break;
  }
  case 1:
    // From -1 to 9, one step past either end of the defined kinds 0 to 8.
    putInt32(b, 4, int32_t(below(r, 11)) - 1);  // another kind
    break;
  case 2:
    putInt32(b, 8, int32_t(below(r, 7)) - 1);   // another input mode
    break;
  case 3: {
    // An addition record: its distance, tag or length.
    const int32_t first = int32At(b, 32);
    // A start below 2000 is taken as no addition. The bound of 20 bytes covers the four words that
    // can be chosen, at offsets 0, 4, 8 and 12.
    if (first >= 2000 && size_t(first) + 20 <= b.size()) {
      const size_t at = size_t(first) + 4 * below(r, 4);
      // Small distances in both directions, -4095 to 4095, because the remainder keeps the sign of
      // the drawn number.
      putInt32(b, at, int32_t(r()) % 4096);
    }
    break;
  }
  case 4:
    for (uint64_t n = 1 + below(r, 8); n > 0; --n)
      b[below(r, b.size())] = static_cast<unsigned char>(r());
    break;
  default:
    // Cuts the container to any shorter length, down to nothing.
    b.resize(size_t(below(r, b.size())));
    break;
  }
}

// ---- one case -------------------------------------------------------------------------------

struct Case {
  size_t seed = 0;
  // Being non-empty is what marks a graph case. runCase and both callbacks in main decide by this
  // field, and the container fields then stay unused.
  std::string network;                // a generated network, for a graph case
  bool networkInContainer = false;
  std::vector<unsigned char> bytes;   // the container
  bool fromMemory = false;
  int imageChoice = 0;
};

// Passes the work from makeCase to runCase, which ignores its index argument and reads only this.
Case g_case;
FuzzRound g_round;
std::string g_folder;
bool g_graphsOnly = false;
uint64_t g_generatedNetworks = 0;

void makeCase(uint64_t index)
{
  // A case depends only on the round's seed and its index, so it can be made again at will, as the
  // failure callback does. Adding, removing or reordering draws anywhere below changes which case
  // an index stands for.
  Random r(g_round.seed * 0x9E3779B97F4A7C15ull + index);
  g_case = Case();
  // With g_graphsOnly set, the draw on the right is not made and the generator's stream shifts.
  // The same seed and index then give another network, so a replay needs the same environment
  // setting.
  if (g_graphsOnly || below(r, 3) == 0) {
    g_case.network = hostilegraphs::generateGraph(r);
    g_case.networkInContainer = below(r, 4) == 0;
    return;
  }
  g_case.seed = size_t(below(r, seeds().size()));
  ContainerRecipe recipe = seeds()[g_case.seed].recipe;
  // Splits the damage: 0 to 2 network only, 3 and 4 network plus input mode and kind, 5 network
  // and container, 6 to 9 container only.
  const uint64_t what = below(r, 10);
  if (what < 6)
    recipe.payload = damageNetwork(recipe.payload, r);
  if (what >= 3 && what < 5) {
    recipe.inputMode = int(below(r, 6));
    recipe.kindHint = int(below(r, 10)) - 1;
  }
  // One name serves all cases here, since the bytes are read back at once and the next case may
  // overwrite the file.
  const std::string path = g_folder + "/written.kmf";
  // If the writer refuses the recipe, bytes stays empty and runCase passes the case.
  if (!LMVAIEngine::saveKMFMem(path.c_str(), block(recipe.payload), block(recipe.svm1),
                               block(recipe.svm2), block(recipe.tableA), block(recipe.tableB),
                               block(recipe.preset), recipe.inputMode, recipe.preprocessMode,
                               recipe.firstThreshold, recipe.secondThreshold, recipe.kindHint,
                               MemBlock(recipe.lbds.data(), recipe.lbds.size() * 4),
                               MemBlock(recipe.cnnl.data(), recipe.cnnl.size() * 4)))
    return;
  g_case.bytes = readFile(path);
  if (what >= 5) {
    // Stops early once a step has cut the container to nothing.
    for (uint64_t n = 1 + below(r, 2); n > 0 && !g_case.bytes.empty(); --n)
      damageContainer(g_case.bytes, r);
  }
  g_case.fromMemory = below(r, 4) == 0;
  g_case.imageChoice = int(below(r, 4));
}

struct Image {
  int width, height, stride, is16, bgr, alpha;
  std::vector<unsigned char> pixels;
};

Image image(int choice, int side)
{
  // Choices other than 0 ignore side. Choice 0 with a side of zero would give an image without
  // pixels, which the caller avoids.
  Image im{};
  switch (choice) {
  case 0:  // the model's square, RGB, as the face and segmentation callers pass it
    im = {side, side, side * 3, 0, 0, 0, {}};
    break;
  case 1:
    im = {37, 19, 37 * 4, 0, 1, 1, {}};
    break;
  case 2:
    // 16-bit RGB needs 64 * 6 = 384 bytes a row. The stride of 386 leaves two bytes of padding, so
    // code that takes rows as contiguous reads the wrong pixels.
    im = {64, 48, 64 * 6 + 2, 1, 0, 0, {}};
    break;
  default:
    im = {1, 1, 3, 0, 0, 0, {}};
    break;
  }
  im.pixels.assign(size_t(im.stride) * im.height, 0);
  // A fixed pattern, 3, 10, 17 and so on, that runs through all 256 byte values, so a replay sees
  // the same image.
  for (size_t i = 0; i < im.pixels.size(); ++i)
    im.pixels[i] = static_cast<unsigned char>(i * 7 + 3);
  return im;
}

int fail(const char* what)
{
  // The non-zero result, handed back through runCase, is what reports the case as failed.
  std::fprintf(stderr, "case: %s\n", what);
  return 3;
}

// The family's caller: checks the model info as a caller must, then runs the model.
int useAsCaller(ILMVAIEngine* engine, Purpose purpose, int imageChoice)
{
  const LMVAIModelInfo info = engine->getModelInfo(false);
  // Only the face detector's branch uses this second answer, obtained by accepting a model without
  // an SVM.
  const LMVAIModelInfo faceInfo = engine->getModelInfo(true);
  engine->getDevInfo();
  int length = 0;
  // The first call has no buffer and only asks for the length. A damaged container can claim any
  // length, so anything from 16 MiB up is not allocated.
  if (engine->getCategoryGroupPreset(&length, nullptr) && length > 0 && length < (1 << 24)) {
    GuardedBuffer text(static_cast<size_t>(length));
    engine->getCategoryGroupPreset(&length, reinterpret_cast<char*>(text.bytes()));
    if (!text.intact())
      return fail("preset text past its buffer");
  }
  // Zero when the size is unknown or implausible. Families whose output grows with the side then
  // skip the run. At the limit of 1024 the lens map needs 4 MiB.
  const int side = info.inputSizeKnown && info.inputSize > 0 && info.inputSize <= 1024 ? info.inputSize : 0;
  // Without a side, choice 0 is not possible, and the four choices map to 1, 2, 3 and 1.
  Image im = image(side > 0 ? imageChoice : 1 + imageChoice % 3, side);
  auto run = [&](int* a, int* b, int* c) {
    return engine->processImage(im.pixels.data(), im.width, im.height, im.stride, im.is16, im.bgr,
                                im.alpha, a, b, c);
  };

  switch (purpose) {
  case Purpose::Scene: {
    if (info.kind != LMVAI_Scene)
      return 0;
    // Runs without buffers first. This detection is what the two skin-tone calls below receive.
    const LMVAIDetection d = run(nullptr, nullptr, nullptr);
    GuardedBuffer probabilities(20 * sizeof(float));
    // Tells the engine how many floats the second buffer takes. A damaged model may have more
    // classes than that, and the guard shows whether the count is respected.
    int count = 20;
    run(&count, probabilities.ints(), nullptr);
    if (!probabilities.intact())
      return fail("scene probabilities past their buffer");
    engine->processImageSkintone(im.pixels.data(), im.width, im.height, im.stride, im.is16, im.bgr,
                                 im.alpha, d);
    engine->canProcessSkintone(d);
    return 0;
  }
  case Purpose::Dynamic: {
    if (info.kind != LMVAI_Dynamic)
      return 0;
    // Sized for 54, 13824 and 256 values of four bytes.
    GuardedBuffer a(54 * 4), b(13824 * 4), c(256 * 4);
    run(a.ints(), b.ints(), c.ints());
    return a.intact() && b.intact() && c.intact() ? 0 : fail("curves past their buffers");
  }
  case Purpose::FaceDetector: {
    // Group -2 marks the detectors, which write face records. Their buffer holds 1 + 17 * 896 =
    // 15233 integers.
    if (faceInfo.kind != LMVAI_Face || faceInfo.presetGroupId != -2 || side == 0)
      return 0;
    GuardedBuffer a(54 * 4), b(size_t(LMVAI_FACE_OUTPUT_INTS) * 4), c(13824 * 4);
    run(a.ints(), b.ints(), c.ints());
    return a.intact() && b.intact() && c.intact() ? 0 : fail("faces past their buffer");
  }
  case Purpose::FaceMesh: {
    // A detector is turned away because its records can take 15233 integers, more than the 13824
    // values this buffer holds.
    if (info.kind != LMVAI_Face || info.presetGroupId == -2 || side == 0)
      return 0;
    GuardedBuffer a(54 * 4), b(size_t(LMVAI_FACE_MESH_VALUES) * 4), c(256 * 4);
    run(a.ints(), b.ints(), c.ints());
    return a.intact() && b.intact() && c.intact() ? 0 : fail("mesh past its buffer");
  }
  case Purpose::BlendShapes: {
    if (info.kind != LMVAI_Face || info.presetGroupId == -2)
      return 0;
    // 146 points of two floats, passed through the pixel pointer. Only the width tells the engine
    // the point count; height and stride are zero.
    std::vector<float> points(292, 0.5f);
    GuardedBuffer a(54 * 4), b(size_t(LMVAI_FACE_MESH_VALUES) * 4), c(256 * 4);
    engine->processImage(reinterpret_cast<unsigned char*>(points.data()), 146, 0, 0, 0, 0, 0,
                         a.ints(), b.ints(), c.ints());
    return a.intact() && b.intact() && c.intact() ? 0 : fail("blend shapes past their buffer");
  }
  case Purpose::Skin: {
    if (info.kind != LMVAI_SkinSegm || side == 0)
      return 0;
    // One byte per pixel, so 65536 bytes for a side of 256.
    GuardedBuffer mask(size_t(side) * side);
    run(nullptr, mask.ints(), nullptr);
    return mask.intact() ? 0 : fail("skin mask past its buffer");
  }
  case Purpose::Lens: {
    if (info.kind != LMVAI_LensSegm || side == 0)
      return 0;
    // One float per pixel, four times the size of the skin mask.
    GuardedBuffer map(size_t(side) * side * 4);
    int zero = 0;
    run(&zero, map.ints(), nullptr);
    return map.intact() ? 0 : fail("lens map past its buffer");
  }
  case Purpose::AIColor:
    // This kind gets no buffers, so there is no guard to check and only a crash, a hang or an
    // exception can fail it.
    if (info.kind == LMVAI_AIColor)
      run(nullptr, nullptr, nullptr);
    return 0;
  case Purpose::Classifier: {
    // Damage to the header or the sections can turn one classifier kind into another, so any of
    // the four is accepted.
    if (info.kind != LMVAI_Scene && info.kind != LMVAI_ClassifierSvm &&
        info.kind != LMVAI_ClassifierSvmTables && info.kind != LMVAI_ClassifierTwoSvm)
      return 0;
    GuardedBuffer classes(4 * sizeof(float));
    // Asks for four values whatever the number of classes. The second run, without buffers, takes
    // the label-only way.
    int wanted = 4;
    run(&wanted, classes.ints(), nullptr);
    run(nullptr, nullptr, nullptr);
    return classes.intact() ? 0 : fail("class values past their buffer");
  }
  }
  return 0;
}

// A generated network: imported, and run once when it loads, with its first input as declared
// and a batch of one; or wrapped in a container of a kind that takes any input.
int runGraphCase()
{
  const std::string& net = g_case.network;
  if (g_case.networkInContainer) {
    ContainerRecipe recipe;
    recipe.payload = net;
    recipe.kindHint = LMVAI_Face;
    recipe.inputMode = 4;
    // The process id keeps cases that run at the same time from sharing a file.
    const std::string path = g_folder + "/graph-" + std::to_string(getpid()) + ".kmf";
    if (!LMVAIEngine::saveKMFMem(path.c_str(), block(recipe.payload), MemBlock(), MemBlock(),
                                 MemBlock(), MemBlock(), MemBlock(), recipe.inputMode,
                                 recipe.preprocessMode, 0.0, 0.0, recipe.kindHint, MemBlock(),
                                 MemBlock()))
      return 0;
    std::unique_ptr<ILMVAIEngine> engine(createLMVAIEngine(path.c_str(), 1));
    // The file goes before the engine is used, so the engine has to manage with what it read while
    // loading.
    std::filesystem::remove(path);
    if (engine)
      return useAsCaller(engine.get(), Purpose::BlendShapes, 0);
    return 0;
  }
  std::string error;
  lmvai::SessionOptions options;
  options.intraOpThreads = 1;
  auto session = lmvai::InferenceSession::create(net.data(), net.size(), options, &error);
  // A refused network is a good outcome. So is one without inputs, as there is nothing to feed it.
  if (!session || session->inputs().empty())
    return 0;
  std::vector<int64_t> shape = session->inputs()[0].shape;
  int64_t elements = 1;
  for (int64_t& d : shape) {
    // Works on the copied shape itself, so the run below gets the closed dimensions. {-1, 3, 224,
    // 224} becomes {1, 3, 224, 224}, or 150528 elements.
    d = d > 0 ? d : 1;
    elements *= d;
  }
  // At most 2^22 floats, 16 MiB, so the input stays small against the case's memory limit. Scalar
  // inputs are left out.
  if (shape.empty() || elements > (int64_t(1) << 22))
    return 0;
  std::vector<float> values(static_cast<size_t>(elements), 0.5f);
  std::vector<lmvai::FloatTensor> outputs;
  // Neither the result nor the error text is examined. A run that is refused counts as passed.
  session->run({{session->inputs()[0].name, shape, values.data()}}, &outputs, &error);
  return 0;
}

int runCase(uint64_t)
{
  if (!g_case.network.empty())
    return runGraphCase();
  const Seed& seed = seeds()[g_case.seed];
  const std::vector<unsigned char>& bytes = g_case.bytes;
  if (bytes.empty())
    return 0;
  if (g_case.fromMemory) {
    // An exact-size copy: a read past the container is a read past the allocation.
    std::unique_ptr<char[]> copy(new char[bytes.size()]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    auto engine = std::make_unique<LMVAIEngine>();
    engine->setNumThreads(1);
    // 0 means loaded and 1 to 4 are refusals. Any other number breaks the contract and fails the
    // case, while a refusal passes it.
    const int result = engine->loadKMF(copy.get(), static_cast<int>(bytes.size()), nullptr);
    if (result < 0 || result > 4)
      return fail("load result outside 0..4");
    if (result != 0)
      return 0;
    return useAsCaller(engine.get(), seed.purpose, g_case.imageChoice);
  }
  // Every running case has a file of its own.
  const std::string path = g_folder + "/case-" + std::to_string(getpid()) + ".kmf";
  writeFile(path, bytes);
  std::unique_ptr<ILMVAIEngine> engine(createLMVAIEngine(path.c_str(), 1));
  std::filesystem::remove(path);
  if (!engine)
    return 0;
  return useAsCaller(engine.get(), seed.purpose, g_case.imageChoice);
}

} // namespace

int main(int argc, char** argv)
{
  // Exit status 2 means the round could not be set up, 1 that cases failed and 0 that all passed.
  if (!lumivo::testsupport::parseFuzzRound(argc, argv, &g_round))
    return 2;
  const char* graphsOnly = std::getenv("LUMIVO_AI_FUZZ_GRAPHS_ONLY");
  g_graphsOnly = graphsOnly && std::string(graphsOnly) == "1";
  // The importer's own complaints about refused networks would drown the failures.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // The operator tables of libonnx and of the importer are filled once here, not in every case.
  // Importing starts no thread, so the children are still forked from a single-threaded parent.
  for (const Seed& seed : seeds()) {
    std::string error;
    // A seed that does not import undamaged would have its cases refused at the door and test
    // nothing, so the round stops here.
    if (!lmvai::InferenceSession::create(seed.recipe.payload.data(), seed.recipe.payload.size(), {}, &error)) {
      std::fprintf(stderr, "seed %s does not load: %s\n", seed.name, error.c_str());
      return 2;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumivo_container_fuzz_XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
  // zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  // Must be set before runCases, since makeCase and runCase both write their containers here.
  g_folder = buffer.data();
  const int failed = lumivo::testsupport::runCases(
      "container fuzz", g_round,
      [](uint64_t index) {
        makeCase(index);
        if (!g_case.network.empty())
          ++g_generatedNetworks;
      },
      runCase, [](uint64_t index, const std::string& why) {
        makeCase(index);  // the failed case again, for its name and bytes
        const bool graph = !g_case.network.empty();
        std::fprintf(stderr, "container fuzz: case %llu (%s) %s (replay: --seed %llu --first %llu --cases 1)\n",
                     (unsigned long long)index, graph ? "generated network" : seeds()[g_case.seed].name,
                     why.c_str(), (unsigned long long)g_round.seed, (unsigned long long)index);
        // Keeps the input of the failed case, the bare network for a graph case and the container
        // otherwise, so it can be opened without a replay.
        if (!g_round.keepFolder.empty()) {
          std::error_code ignored;
          std::filesystem::create_directories(g_round.keepFolder, ignored);
          const std::string stem = g_round.keepFolder + "/case-" + std::to_string(index);
          if (graph)
            writeFile(stem + ".onnx", std::vector<unsigned char>(g_case.network.begin(), g_case.network.end()));
          else
            writeFile(stem + ".kmf", g_case.bytes);
        }
      });
  std::printf("container fuzz: %llu generated networks among the cases\n",
              (unsigned long long)g_generatedNetworks);
  // A failure to clean up is ignored and does not change the result of the round.
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
  return failed == 0 ? 0 : 1;
}
