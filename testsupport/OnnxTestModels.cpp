/*
 * Builds small ONNX networks in memory, serialises them to bytes and can wrap such bytes in a
 * container file on disk. Each network starts as a local Graph that collects inputs, constant
 * tensors, nodes and outputs and ends in bytes(). Tensors are joined by name alone, so a node's
 * input must repeat exactly the name of a graph input, a constant or an earlier node's output.
 * Networks with a Conv turn the channels-last image to channels-first before it and turn the maps
 * back afterwards. Files go to one folder per process, made on the first tempPath() call.
 */
#include "testsupport/OnnxTestModels.h"

#include "aiengine/LMVAIEngine.h"
#include "LMVDynamicOrder.h"

#include <onnx/onnx_pb.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace testmodels {

namespace {

using onnx::AttributeProto;
using onnx::GraphProto;
using onnx::ModelProto;
using onnx::NodeProto;
using onnx::TensorProto;
using onnx::ValueInfoProto;

// ONNX requires a node's inputs to be produced before the node, and node() only appends, so
// callers add nodes in the order the data flows. m_graph points into m_model, which owns it, so a
// Graph is filled and serialised in place and must not be copied.
class Graph {
public:
  Graph()
  {
    m_model.set_ir_version(7);
    m_model.set_producer_name("lumivo-tests");
    // The operator set decides how nodes are read: at 11, Reshape takes its target shape as a
    // second input tensor, which is why shapes are added through int64s().
    m_model.add_opset_import()->set_version(11);
    m_graph = m_model.mutable_graph();
    m_graph->set_name("test");
  }

  void input(const std::string& name, const std::vector<int64_t>& shape)
  {
    valueInfo(m_graph->add_input(), name, shape);
  }
  void output(const std::string& name, const std::vector<int64_t>& shape)
  {
    valueInfo(m_graph->add_output(), name, shape);
  }
  // The number of values must equal the product of dims; nothing here checks it. Values are in
  // row-major order, the last dimension running fastest.
  void floats(const std::string& name, const std::vector<int64_t>& dims,
              const std::vector<float>& values)
  {
    TensorProto* t = m_graph->add_initializer();
    t->set_name(name);
    t->set_data_type(TensorProto::FLOAT);
    for (int64_t d : dims)
      t->add_dims(d);
    for (float v : values)
      t->add_float_data(v);
  }
  // Makes a one-dimensional tensor: {-1, 9, 3, 2} gets the shape [4], and {52} the shape [1] with
  // the single value 52.
  void int64s(const std::string& name, const std::vector<int64_t>& values)
  {
    TensorProto* t = m_graph->add_initializer();
    t->set_name(name);
    t->set_data_type(TensorProto::INT64);
    t->add_dims(static_cast<int64_t>(values.size()));
    for (int64_t v : values)
      t->add_int64_data(v);
  }
  // The graph owns the returned node; the pointer is there so that ints() and integer() can add
  // attributes to it.
  NodeProto* node(const std::string& op, const std::vector<std::string>& in, const std::string& out)
  {
    NodeProto* n = m_graph->add_node();
    n->set_op_type(op);
    n->set_name(out + "_op");
    for (const auto& s : in)
      n->add_input(s);
    n->add_output(out);
    return n;
  }
  static void ints(NodeProto* n, const std::string& name, const std::vector<int64_t>& values)
  {
    AttributeProto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(AttributeProto::INTS);
    for (int64_t v : values)
      a->add_ints(v);
  }
  static void integer(NodeProto* n, const std::string& name, int64_t value)
  {
    AttributeProto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(AttributeProto::INT);
    a->set_i(value);
  }
  std::string bytes() const
  {
    std::string out;
    m_model.SerializeToString(&out);
    return out;
  }

  // NHWC -> NCHW
  std::string toChannelsFirst(const std::string& in)
  {
    ints(node("Transpose", {in}, in + "_nchw"), "perm", {0, 3, 1, 2});
    return in + "_nchw";
  }
  std::string toChannelsLast(const std::string& in, const std::string& out)
  {
    ints(node("Transpose", {in}, out), "perm", {0, 2, 3, 1});
    return out;
  }
  // The stride equals the kernel and there is no padding, so the blocks do not overlap and each
  // output cell sees only its own block: kernel 16 on 256 × 256 gives 16 × 16 cells. The input
  // must have 3 channels; weights hold outChannels × 3 × kernel × kernel values, bias one per
  // output channel.
  std::string conv(const std::string& in, const std::string& name, int outChannels, int kernel,
                   const std::vector<float>& weights, const std::vector<float>& bias)
  {
    floats(name + "_w", {outChannels, 3, kernel, kernel}, weights);
    floats(name + "_b", {outChannels}, bias);
    NodeProto* n = node("Conv", {in, name + "_w", name + "_b"}, name);
    ints(n, "kernel_shape", {kernel, kernel});
    ints(n, "strides", {kernel, kernel});
    return name;
  }

private:
  static void valueInfo(ValueInfoProto* v, const std::string& name, const std::vector<int64_t>& shape)
  {
    v->set_name(name);
    auto* t = v->mutable_type()->mutable_tensor_type();
    t->set_elem_type(TensorProto::FLOAT);
    auto* s = t->mutable_shape();
    for (int64_t d : shape) {
      auto* dim = s->add_dim();
      // A negative size becomes the symbolic dimension "N", left open until the model runs. Open
      // dimensions share this name, so they stand for the same size.
      if (d < 0)
        dim->set_dim_param("N");
      else
        dim->set_dim_value(d);
    }
  }

  ModelProto m_model;
  GraphProto* m_graph;
};

// An empty shape, or one with only the skipped dimension, gives 1.
int64_t product(const std::vector<int64_t>& shape, bool skipFirst)
{
  int64_t n = 1;
  for (size_t i = skipFirst ? 1 : 0; i < shape.size(); ++i)
    n *= shape[i];
  return n;
}

} // namespace

std::string constantModel(const std::vector<int64_t>& inputShape, const std::vector<Output>& outputs,
                          const std::string& inputName)
{
  Graph g;
  g.input(inputName, inputShape);
  std::string x = inputName;
  // Pooling and the 3-column weights below need the channels second. [1, 448, 448, 3] is
  // transposed; [1, 3, 448, 448] passes as it is.
  if (inputShape.size() == 4 && inputShape[3] == 3 && inputShape[1] != 3)
    x = g.toChannelsFirst(x);
  // Reduces an image of any size to three channel means, [N, 3], so the weights do not depend on
  // the input size.
  g.node("GlobalAveragePool", {x}, "pooled");
  Graph::integer(g.node("Flatten", {"pooled"}, "flat"), "axis", 1);
  int index = 0;
  for (const Output& out : outputs) {
    const std::string tag = "o" + std::to_string(index++);
    // The shape without its batch dimension carries the values; zero weights make them fixed.
    const int64_t k = product(out.shape, true);
    // Gemm computes flat × transposed weights + bias, and with zero weights only the bias is left.
    // For the shape {-1, 9, 3, 2}, k is 54 and the result [N, 54] is reshaped to [N, 9, 3, 2].
    // Dimensions after the first must be fixed, since a -1 there would make k negative.
    g.floats(tag + "_w", {k, 3}, std::vector<float>(static_cast<size_t>(3 * k), 0.0f));
    std::vector<float> bias = out.values;
    // Missing values become 0 and surplus ones are cut, so the bias fits k.
    bias.resize(static_cast<size_t>(k), 0.0f);
    g.floats(tag + "_b", {k}, bias);
    Graph::integer(g.node("Gemm", {"flat", tag + "_w", tag + "_b"}, tag + "_gemm"), "transB", 1);
    std::vector<int64_t> target = out.shape;
    // Reshape works out a -1 from the element count, so the batch size follows the input even
    // where the declared shape has a fixed first dimension.
    target[0] = -1;
    g.int64s(tag + "_shape", target);
    g.node("Reshape", {tag + "_gemm", tag + "_shape"}, out.name);
    g.output(out.name, out.shape);
  }
  return g.bytes();
}

std::string sceneModel(bool channelsFirst, const std::vector<float>& head0,
                       const std::vector<float>& head1)
{
  std::vector<Output> outs = {{"scene", {-1, static_cast<int64_t>(head0.size())}, head0}};
  // An empty head1 leaves the second output out of the model altogether.
  if (!head1.empty())
    outs.push_back({"secondary", {-1, static_cast<int64_t>(head1.size())}, head1});
  return constantModel(channelsFirst ? std::vector<int64_t>{1, 3, 448, 448}
                                     : std::vector<int64_t>{1, 448, 448, 3},
                       outs);
}

std::string channelMeanModel(int side)
{
  Graph g;
  g.input("image", {1, 3, side, side});
  g.node("GlobalAveragePool", {"image"}, "pooled");
  Graph::integer(g.node("Flatten", {"pooled"}, "features"), "axis", 1);
  g.output("features", {1, 3});
  return g.bytes();
}

std::string dynamicModel(const std::vector<float>& localSet, int redSlopeIndex,
                         float redSlopeWeight, float weight)
{
  Graph g;
  g.input("image", {-1, 256, 256, 3});
  const std::string x = g.toChannelsFirst("image");
  // The caller speaks curve order; the network emits the models' output order, through the one
  // table every reader of dynamic curves uses.
  std::vector<float> emitted(54, 0.0f);
  // A short localSet leaves the remaining curves at 0; values past 54 are ignored.
  for (int i = 0; i < 54 && i < static_cast<int>(localSet.size()); ++i)
    emitted[lmvdynamic::kDynamicTo[i]] = localSet[i];
  std::vector<float> w(54 * 3 * 16 * 16, 0.0f);
  if (redSlopeIndex >= 0) {
    const int output = lmvdynamic::kDynamicTo[redSlopeIndex];
    // Each output channel owns 3 × 16 × 16 = 768 weights, the first 256 of them for red. Output 5
    // therefore starts at 3840. A cell with red 0.5 throughout adds 256 × 0.5 = 128 times
    // redSlopeWeight.
    for (int i = 0; i < 256; ++i)
      w[static_cast<size_t>(output) * 768 + i] = redSlopeWeight;  // channel 0 = red
  }
  g.conv(x, "cells", 54, 16, w, emitted);
  g.toChannelsLast("cells", "local");
  g.node("GlobalAveragePool", {"cells"}, "cells_mean");
  g.int64s("global_shape", {-1, 9, 3, 2});
  g.node("Reshape", {"cells_mean", "global_shape"}, "global");
  g.conv(x, "weight_cells", 1, 16, std::vector<float>(768, 0.0f), {weight});
  g.toChannelsLast("weight_cells", "weights");
  g.output("global", {-1, 9, 3, 2});
  g.output("local", {-1, 16, 16, 54});
  g.output("weights", {-1, 16, 16, 1});
  return g.bytes();
}

std::string skinModel()
{
  Graph g;
  g.input("image", {1, 256, 256, 3});
  const std::string x = g.toChannelsFirst("image");
  // One row of three weights per class: classes 1, 2 and 3 copy red, green and blue. The bias 0.1
  // puts class 0 on top where all three channels are below 0.1.
  const std::vector<float> w = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  g.conv(x, "scores", 6, 1, w, {0.1f, 0, 0, 0, 0, 0});
  g.toChannelsLast("scores", "skin");
  g.output("skin", {1, 256, 256, 6});
  return g.bytes();
}

std::string skinToneModel()
{
  Graph g;
  g.input("image", {1, 256, 256, 3});
  const std::string x = g.toChannelsFirst("image");
  // Scores on 0..1 samples: skin 4r - 6g + 2b, i.e. 4(r - b) - 6(g - b): warm but not yellow;
  // reds 8(r - g) - 1.8; dark 1 - 1.5r; everything else the constant 0.2.
  const std::vector<float> w = {0, 0, 0, 8, -8, 0, 0, 0, 0, 4, -6, 2, -1.5f, 0, 0, 0, 0, 0};
  // Classes 2 and 5 sit at -10 and cannot beat class 0's 0.2. The colour (0.8, 0.6, 0.5) scores
  // 0.6 for class 3 and -0.2 for classes 1 and 4, so 3 leads; grey 0.8 scores 0 for class 3, so 0
  // leads. Class 4 passes class 0 once red is below about 0.53.
  g.conv(x, "scores", 6, 1, w, {0.2f, -1.8f, -10.0f, 0.0f, 1.0f, -10.0f});
  g.toChannelsLast("scores", "skin");
  g.output("skin", {1, 256, 256, 6});
  return g.bytes();
}

std::string lensModel()
{
  Graph g;
  g.input("image", {1, 256, 256, 3});
  const std::string x = g.toChannelsFirst("image");
  g.conv(x, "map", 1, 1, {1, 0, 0}, {0});
  g.toChannelsLast("map", "lens");
  g.output("lens", {1, 256, 256, 1});
  return g.bytes();
}

std::string blendShapeModel()
{
  Graph g;
  g.input("points", {1, 146, 2});
  Graph::integer(g.node("Flatten", {"points"}, "flat"), "axis", 1);
  std::vector<float> w(292 * 52, 0.0f);
  // Flattening 146 points of 2 gives 292 inputs, and row j picks input j. Outputs 0 and 1 are thus
  // both coordinates of point 0, and output 51 is the second coordinate of point 25.
  for (int j = 0; j < 52; ++j)
    w[static_cast<size_t>(j) * 292 + j] = 1.0f;
  g.floats("w", {52, 292}, w);
  g.floats("b", {52}, std::vector<float>(52, 0.0f));
  Graph::integer(g.node("Gemm", {"flat", "w", "b"}, "gemm"), "transB", 1);
  // Drops the batch dimension: [1, 52] becomes [52].
  g.int64s("shape", {52});
  g.node("Reshape", {"gemm", "shape"}, "blendshapes");
  g.output("blendshapes", {52});
  return g.bytes();
}

// Passes the length explicitly because serialised models may contain zero bytes.
MemBlock block(const std::string& bytes) { return MemBlock(bytes.data(), bytes.size()); }
MemBlock block(const char* text) { return MemBlock::fromString(text); }

std::string linearSvmText(int firstLabel, int secondLabel, bool withProbability)
{
  std::ostringstream s;
  s << "svm_type c_svc\nkernel_type linear\nnr_class 2\ntotal_sv 2\nrho 0\n";
  s << "label " << firstLabel << " " << secondLabel << "\n";
  if (withProbability)
    s << "probA -2\nprobB 0\n";
  // One support vector per class, with coefficients 1 and -1, and rho 0. Features (0.7, 0.2) give
  // the decision value 0.5 and, with probA -2, a probability of 1 / (1 + exp(-1)), about 0.73, for
  // the first label.
  s << "nr_sv 1 1\nSV\n1 1:1 \n-1 2:1 \n";
  return s.str();
}

std::string writeContainer(const std::string& name, const ContainerRecipe& recipe)
{
  auto ints = [](const std::vector<int32_t>& values) {
    return MemBlock(values.data(), values.size() * sizeof(int32_t));
  };
  const std::string path = tempPath(name);
  const bool ok = LMVAIEngine::saveKMFMem(
      path.c_str(), block(recipe.payload), block(recipe.svm1), block(recipe.svm2), block(recipe.tableA),
      block(recipe.tableB), block(recipe.preset), recipe.inputMode, recipe.preprocessMode,
      recipe.firstThreshold, recipe.secondThreshold, recipe.kindHint, ints(recipe.lbds), ints(recipe.cnnl));
  // An empty path tells the caller that saving failed.
  return ok ? path : std::string();
}

namespace {

// One private folder per test process, removed when the process ends.
struct TempFolder {
  std::filesystem::path path;
  TempFolder()
  {
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; the process id keeps tests running at the same
    // time apart.
    path = std::filesystem::path(dir && *dir ? dir : "/tmp") /
           ("lumivo_ai_tests_" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
  }
  ~TempFolder()
  {
    // The error_code overload reports a failed removal without throwing, as an exception leaving a
    // destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

} // namespace

std::string tempPath(const std::string& name)
{
  // Built on the first call and destroyed at normal exit, so returned paths must not be used after
  // that. Only the folder is created, not the file.
  static TempFolder folder;
  return (folder.path / name).string();
}

std::vector<unsigned char> readFile(const std::string& path)
{
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes)
{
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace testmodels
