#include "runtime/OnnxModelCheck.h"

#include "runtime/ShapeFolding.h"

#include <onnx/checker.h>
#include <onnx/onnx_pb.h>
#include <onnx/shape_inference/implementation.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lmvai {

namespace {

using onnx::AttributeProto;
using onnx::GraphProto;
using onnx::NodeProto;
using onnx::TensorProto;

// Thrown inside the check with the reason; never leaves this file.
struct Refusal {
  std::string why;
};

[[noreturn]] void refuse(const std::string& why) { throw Refusal{why}; }

// dims product, refused beyond the bound (so it never overflows).
int64_t elementsOf(const std::vector<int64_t>& dims, const std::string& what)
{
  int64_t n = 1;
  for (int64_t d : dims) {
    if (d < 0)
      refuse(what + " has a negative dimension");
    if (d > 0 && n > kMaxTensorElements / d)
      refuse(what + " declares more than " + std::to_string(kMaxTensorElements) + " elements");
    n *= d;
  }
  return n;
}

// Bytes of one element in raw_data; 0 for types that cannot be raw.
int64_t rawElementSize(int type)
{
  switch (type) {
  case TensorProto::FLOAT:
  case TensorProto::INT32:
  case TensorProto::UINT32:
    return 4;
  case TensorProto::UINT8:
  case TensorProto::INT8:
  case TensorProto::BOOL:
    return 1;
  case TensorProto::UINT16:
  case TensorProto::INT16:
  case TensorProto::FLOAT16:
  case TensorProto::BFLOAT16:
    return 2;
  case TensorProto::INT64:
  case TensorProto::UINT64:
  case TensorProto::DOUBLE:
    return 8;
  default:
    return 0;
  }
}

// Values held in the typed field that the type uses; -1 for a type the importer cannot take.
int64_t typedCount(const TensorProto& t)
{
  switch (t.data_type()) {
  case TensorProto::FLOAT:
    return t.float_data_size();
  case TensorProto::INT32:
  case TensorProto::INT16:
  case TensorProto::INT8:
  case TensorProto::UINT16:
  case TensorProto::UINT8:
  case TensorProto::BOOL:
  case TensorProto::FLOAT16:
  case TensorProto::BFLOAT16:
    return t.int32_data_size();
  case TensorProto::INT64:
    return t.int64_data_size();
  case TensorProto::DOUBLE:
    return t.double_data_size();
  case TensorProto::UINT32:
  case TensorProto::UINT64:
    return t.uint64_data_size();
  case TensorProto::STRING:
    return t.string_data_size();
  default:
    return -1;
  }
}

int otherTypedFields(const TensorProto& t)
{
  return (t.float_data_size() > 0) + (t.int32_data_size() > 0) + (t.int64_data_size() > 0) +
         (t.double_data_size() > 0) + (t.uint64_data_size() > 0) + (t.string_data_size() > 0);
}

std::vector<int64_t> dimsOf(const TensorProto& t)
{
  return std::vector<int64_t>(t.dims().begin(), t.dims().end());
}

struct Scope {
  std::unordered_set<std::string> defined;           // every name a node may read
  std::unordered_map<std::string, const TensorProto*> constants;
  std::unordered_map<std::string, std::vector<int64_t>> shapes;  // -1: unknown dimension
  std::unordered_set<std::string> emptyAllowed;      // empty tensors only Resize reads
  int64_t weightElements = 0;
};

// A tensor stored in the model: its values must be exactly what its dimensions promise.
void checkTensor(const TensorProto& t, const std::string& what, bool mayBeEmpty, Scope* scope)
{
  if (t.data_location() == TensorProto::EXTERNAL || t.external_data_size() > 0)
    refuse(what + " refers to data outside the model");
  const std::vector<int64_t> dims = dimsOf(t);
  for (int64_t d : dims) {
    if (d == 0 && !(mayBeEmpty && dims.size() == 1))
      refuse(what + " has a dimension of 0");
  }
  const int64_t elements = elementsOf(dims, what);
  scope->weightElements += elements;
  if (scope->weightElements > kMaxWeightElements)
    refuse("the weights hold more than " + std::to_string(kMaxWeightElements) + " elements");

  const int64_t typed = typedCount(t);
  if (typed < 0)
    refuse(what + " has a data type the network runtime cannot take");
  if (t.has_raw_data()) {
    const int64_t size = rawElementSize(t.data_type());
    if (size == 0 || otherTypedFields(t) > 0)
      refuse(what + " mixes raw and typed data");
    if (static_cast<int64_t>(t.raw_data().size()) != elements * size)
      refuse(what + " holds " + std::to_string(t.raw_data().size()) + " bytes for " +
             std::to_string(elements) + " elements");
  } else {
    if (otherTypedFields(t) > (typed > 0 ? 1 : 0))
      refuse(what + " holds values in a field of another type");
    if (typed != elements)
      refuse(what + " holds " + std::to_string(typed) + " values for " +
             std::to_string(elements) + " elements");
  }
}

// Integer values of a small constant tensor (shapes, axes).
std::vector<int64_t> intValues(const TensorProto& t)
{
  std::vector<int64_t> values;
  if (t.data_type() == TensorProto::INT64) {
    if (t.has_raw_data()) {
      values.resize(t.raw_data().size() / 8);
      if (!values.empty())
        std::memcpy(values.data(), t.raw_data().data(), values.size() * 8);
    } else {
      values.assign(t.int64_data().begin(), t.int64_data().end());
    }
  } else if (t.data_type() == TensorProto::INT32) {
    if (t.has_raw_data()) {
      std::vector<int32_t> v(t.raw_data().size() / 4);
      if (!v.empty())
        std::memcpy(v.data(), t.raw_data().data(), v.size() * 4);
      values.assign(v.begin(), v.end());
    } else {
      values.assign(t.int32_data().begin(), t.int32_data().end());
    }
  }
  return values;
}

std::vector<int64_t> shapeOf(const onnx::ValueInfoProto& info)
{
  std::vector<int64_t> shape;
  if (!info.has_type() || !info.type().has_tensor_type() ||
      !info.type().tensor_type().has_shape())
    return {-2};  // rank unknown
  for (const auto& dim : info.type().tensor_type().shape().dim()) {
    if (dim.has_dim_value()) {
      if (dim.dim_value() < 0)
        refuse("tensor " + info.name() + " declares a negative dimension");
      // The importer divides by declared dimensions (a convolution's weight read from a graph
      // input, for one); no tensor of our networks is empty.
      if (dim.dim_value() == 0)
        refuse("tensor " + info.name() + " declares a dimension of 0");
      shape.push_back(dim.dim_value());
    } else {
      shape.push_back(-1);
    }
  }
  // Unknown dimensions count as 1 for the bound.
  std::vector<int64_t> known;
  for (int64_t d : shape)
    known.push_back(d < 0 ? 1 : d);
  elementsOf(known, "tensor " + info.name());
  return shape;
}

bool rankKnown(const std::vector<int64_t>& shape) { return shape.empty() || shape[0] != -2; }

const std::vector<int64_t>* shapeIn(const Scope& scope, const std::string& name)
{
  const auto it = scope.shapes.find(name);
  if (it == scope.shapes.end() || !rankKnown(it->second))
    return nullptr;
  return &it->second;
}

const AttributeProto* attribute(const NodeProto& node, const char* name)
{
  for (const auto& a : node.attribute()) {
    if (a.name() == name)
      return &a;
  }
  return nullptr;
}

bool isOneOf(const std::string& op, std::initializer_list<const char*> ops)
{
  for (const char* o : ops) {
    if (op == o)
      return true;
  }
  return false;
}

// The operations the networks of our model families are made of: the face detectors we ship
// (Conv, MaxPool, Concat, Reshape, Transpose, Relu, Add, ConstantOfShape) and what scene,
// white-balance, tone-curve, segmentation and face-mesh networks exported for the importer are
// built from. Anything else is refused before libonnx's shape inference sees it: its rules are
// not our code, and some of them read dimensions of a rank they never check.
constexpr int kNoLimit = INT_MAX;

// Kernel sizes, strides, dilations and pads: far above any network's (a window over a whole
// 448-pixel input is the largest ours have), far below what overflows the importer's int sizes.
constexpr int64_t kMaxWindow = 4096;
// DepthToSpace's block: its square divides the channels, and the importer squares it in 32 bits.
constexpr int64_t kMaxBlockSize = 1024;
// Elements an Expand may make beyond those of its input.
constexpr int64_t kMaxExpansion = 4096;

struct InputRank {
  int input;
  int least;
  int most;
};

struct OpRule {
  std::vector<InputRank> ranks;
  // Input 1 has the rank of input 0 (a convolution's weight and its data).
  bool weightRankOfData = false;
  // Every input has the same rank (Concat).
  bool inputsOfOneRank = false;
  // Input 1 must have a rank the file states: libonnx's rules read a weight's dimensions
  // without looking at its rank, so a rank only inference finds would come too late.
  bool weightStated = false;
};

const std::map<std::string, OpRule>& allowedOps()
{
  static const std::map<std::string, OpRule> ops = [] {
    const OpRule free;
    const OpRule convolution{{{0, 3, kNoLimit}, {1, 3, kNoLimit}, {2, 1, 1}}, true, false, true};
    const OpRule windowed{{{0, 3, kNoLimit}}};
    const OpRule scalars12{{{1, 0, 1}, {2, 0, 1}}};  // exporters write scalars as [] or [1]
    const OpRule vector1{{{1, 1, 1}}};
    const OpRule data1vector1{{{0, 1, kNoLimit}, {1, 1, 1}}};
    std::map<std::string, OpRule> m;
    m["Conv"] = convolution;
    m["ConvTranspose"] = convolution;
    for (const char* op : {"MaxPool", "AveragePool", "GlobalAveragePool", "GlobalMaxPool"})
      m[op] = windowed;
    m["BatchNormalization"] = OpRule{{{1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}}};
    m["Gemm"] = OpRule{{{0, 2, 2}, {1, 2, 2}, {2, 0, 2}}};
    m["MatMul"] = OpRule{{{0, 1, kNoLimit}, {1, 1, kNoLimit}}};
    for (const char* op : {"Relu", "PRelu", "LeakyRelu", "Elu", "Sigmoid", "HardSigmoid",
                           "HardSwish", "Tanh", "Softmax", "Exp", "Sqrt", "Abs", "Neg", "Add",
                           "Sub", "Mul", "Div", "Pow", "Sum", "Max", "Min", "Flatten", "Transpose",
                           "ReduceMean", "Shape", "Cast", "Constant", "Identity"})
      m[op] = free;
    m["Clip"] = scalars12;
    m["Dropout"] = scalars12;
    m["Reshape"] = vector1;
    m["Squeeze"] = vector1;
    m["Unsqueeze"] = vector1;
    m["Expand"] = vector1;
    m["Tile"] = data1vector1;
    m["Split"] = data1vector1;
    m["Gather"] = OpRule{{{0, 1, kNoLimit}}};
    m["Slice"] = OpRule{{{0, 1, kNoLimit}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}}};
    m["Pad"] = OpRule{{{0, 1, kNoLimit}, {1, 1, 1}, {2, 0, 1}}};
    m["Resize"] = OpRule{{{0, 1, kNoLimit}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1}}};
    m["Upsample"] = data1vector1;
    m["DepthToSpace"] = OpRule{{{0, 4, 4}}};
    m["ConstantOfShape"] = OpRule{{{0, 1, 1}}};
    m["Concat"] = OpRule{{}, false, true};
    return m;
  }();
  return ops;
}

// A node as a refusal names it: its operation and its name, or the tensor it writes.
std::string describe(const NodeProto& node)
{
  if (!node.name().empty())
    return node.op_type() + " " + node.name();
  return node.op_type() + " writing " + (node.output_size() > 0 ? node.output(0) : std::string("nothing"));
}

const OpRule& ruleOf(const NodeProto& node)
{
  if (!node.domain().empty() && node.domain() != "ai.onnx")
    refuse(describe(node) + " belongs to the operator set " + node.domain() +
           ", which the network runtime does not take");
  const auto& ops = allowedOps();
  const auto it = ops.find(node.op_type());
  if (it == ops.end())
    refuse(describe(node) + " is an operation none of our networks is made of");
  return it->second;
}

std::string rankText(int least, int most)
{
  if (least == most)
    return "rank " + std::to_string(least);
  if (most == kNoLimit)
    return "a rank of at least " + std::to_string(least);
  return "a rank of " + std::to_string(least) + " to " + std::to_string(most);
}

// rankOf gives the rank of a tensor as the network states it (or inference found it), -1 when
// nothing says.
void checkInputRanks(const NodeProto& node, const OpRule& rule,
                     const std::function<int(const std::string&)>& rankOf)
{
  auto rankAt = [&](int i) {
    return i < node.input_size() && !node.input(i).empty() ? rankOf(node.input(i)) : -1;
  };
  for (const InputRank& r : rule.ranks) {
    const int rank = rankAt(r.input);
    if (rank >= 0 && (rank < r.least || rank > r.most))
      refuse(describe(node) + " reads " + node.input(r.input) + " of rank " +
             std::to_string(rank) + " as input " + std::to_string(r.input) + ", which takes " +
             rankText(r.least, r.most));
  }
  if (rule.weightStated && node.input_size() > 1 && rankAt(1) < 0)
    refuse(describe(node) + " reads a weight " + node.input(1) +
           " whose shape the network does not state");
  if (rule.weightRankOfData && rankAt(0) >= 0 && rankAt(1) >= 0 && rankAt(0) != rankAt(1))
    refuse(describe(node) + " reads a weight of rank " + std::to_string(rankAt(1)) +
           " for data of rank " + std::to_string(rankAt(0)));
  if (rule.inputsOfOneRank) {
    int first = -1;
    for (int i = 0; i < node.input_size(); ++i) {
      const int rank = rankAt(i);
      if (rank >= 0 && first >= 0 && rank != first)
        refuse(describe(node) + " joins tensors of rank " + std::to_string(first) + " and " +
               std::to_string(rank));
      if (first < 0)
        first = rank;
    }
  }
}

// Attributes that shape inference and the importer divide by, step with or multiply: strides,
// dilations, kernel sizes, groups and block sizes of 0 divide by zero inside them, negative pads
// make negative sizes, and values far beyond any network's overflow the importer's int sizes
// (a block size of 65,536 squared is 0 in 32 bits) or ask the first run for gigabytes.
void checkArithmeticAttributes(const NodeProto& node)
{
  const std::string& op = node.op_type();
  const std::string what = describe(node);
  const bool windowed = isOneOf(op, {"Conv", "ConvTranspose", "ConvInteger", "QLinearConv",
                                     "MaxPool", "AveragePool", "LpPool", "MaxUnpool",
                                     "MaxRoiPool", "DeformConv"});
  for (const auto& a : node.attribute()) {
    const std::string& name = a.name();
    int64_t least = INT64_MIN;
    int64_t most = INT64_MAX;
    if (windowed && isOneOf(name, {"strides", "dilations", "kernel_shape", "p"})) {
      least = 1;
      most = kMaxWindow;
    } else if (windowed && name == "group") {
      least = 1;
      most = kMaxTensorElements;
    } else if (windowed && isOneOf(name, {"pads", "output_padding"})) {
      least = 0;
      most = kMaxWindow;
    } else if (windowed && name == "output_shape") {
      least = 1;
      most = kMaxTensorElements;
    } else if (isOneOf(op, {"DepthToSpace", "SpaceToDepth"}) && name == "blocksize") {
      least = 1;
      most = kMaxBlockSize;
    } else if (op == "Split" && name == "split") {
      least = 0;
      most = kMaxTensorElements;
    }
    if (least == INT64_MIN && most == INT64_MAX)
      continue;
    if (a.has_i() && (a.i() < least || a.i() > most))
      refuse(what + " has " + name + " " + std::to_string(a.i()));
    for (int64_t v : a.ints()) {
      if (v < least || v > most)
        refuse(what + " has " + name + " " + std::to_string(v));
    }
  }
  if (op == "Split" && node.output_size() == 0)
    refuse(what + " splits into nothing");
}

void checkTranspose(const NodeProto& node, const Scope& scope)
{
  const AttributeProto* perm = attribute(node, "perm");
  if (!perm)
    return;
  const int64_t n = perm->ints_size();
  std::vector<bool> seen(static_cast<size_t>(n), false);
  for (int64_t axis : perm->ints()) {
    if (axis < 0 || axis >= n || seen[static_cast<size_t>(axis)])
      refuse("Transpose " + node.name() + " has a perm that is no permutation");
    seen[static_cast<size_t>(axis)] = true;
  }
  if (node.input_size() > 0) {
    if (const auto* shape = shapeIn(scope, node.input(0))) {
      if (static_cast<int64_t>(shape->size()) != n)
        refuse("Transpose " + node.name() + " permutes " + std::to_string(n) +
               " axes of a tensor of rank " + std::to_string(shape->size()));
    }
  }
}

void checkReshape(const NodeProto& node, const Scope& scope)
{
  if (node.input_size() < 2)
    return;
  const auto target = scope.constants.find(node.input(1));
  if (target == scope.constants.end())
    return;
  // What the data holds: a constant's elements, or a shape known in every dimension.
  std::vector<int64_t> dataShape;
  const auto data = scope.constants.find(node.input(0));
  if (data != scope.constants.end()) {
    dataShape = dimsOf(*data->second);
  } else if (const auto* shape = shapeIn(scope, node.input(0))) {
    dataShape = *shape;
  } else {
    return;
  }
  const std::vector<int64_t> wanted = intValues(*target->second);
  const AttributeProto* allowZero = attribute(node, "allowzero");
  const bool zeroIsZero = allowZero && allowZero->i() != 0;
  int64_t product = 1;
  int inferred = 0;
  for (size_t i = 0; i < wanted.size(); ++i) {
    int64_t d = wanted[i];
    if (d == 0 && !zeroIsZero) {
      if (i >= dataShape.size())
        refuse("Reshape " + node.name() + " copies a dimension its input does not have");
      d = dataShape[i];
    }
    if (d == -1) {
      ++inferred;
      continue;
    }
    if (d < 0)
      return;  // a dimension of the input that is not known: nothing to compare with
    if (d > 0 && product > kMaxTensorElements / d)
      refuse("Reshape " + node.name() + " asks for more than " +
             std::to_string(kMaxTensorElements) + " elements");
    product *= d;
  }
  int64_t held = 1;
  for (int64_t d : dataShape) {
    if (d < 0)
      return;
    held *= d;
  }
  const bool fits = inferred == 0   ? product == held
                    : inferred == 1 ? product > 0 && held % product == 0
                                    : false;
  if (!fits)
    refuse("Reshape " + node.name() + " turns " + std::to_string(held) +
           " elements into a shape that does not hold them");
}

// Which checks a pass makes: the first sees the model as stored, values included; the second
// sees the shapes libonnx inferred, on a copy without the values of large weights.
enum class Pass { Stored, Inferred };

void checkGraph(const GraphProto& graph, Scope scope, bool mainGraph, Pass pass);

void checkNodeAttributes(const NodeProto& node, Scope* scope, Pass pass)
{
  for (const auto& a : node.attribute()) {
    const std::string what = "attribute " + a.name() + " of " + describe(node);
    if (pass == Pass::Stored) {
      if (a.has_t())
        checkTensor(a.t(), what, false, scope);
      for (const auto& t : a.tensors())
        checkTensor(t, what, false, scope);
      if (a.has_sparse_tensor() || a.sparse_tensors_size() > 0)
        refuse(what + " holds a sparse tensor");
    }
    if (a.has_g())
      checkGraph(a.g(), *scope, false, pass);
    for (const auto& g : a.graphs())
      checkGraph(g, *scope, false, pass);
  }
}

// Names a node may read: graph inputs, initializers and the outputs of the nodes before it.
void checkGraph(const GraphProto& graph, Scope scope, bool mainGraph, Pass pass)
{
  if (graph.sparse_initializer_size() > 0)
    refuse("the network holds sparse initializers");

  // Empty tensors are the usual way to leave out a Resize's region or scales; nothing else may
  // read one.
  std::unordered_map<std::string, bool> onlyResizeReads;
  for (const auto& node : graph.node()) {
    const bool resize = node.op_type() == "Resize" || node.op_type() == "Upsample";
    for (int i = 0; i < node.input_size(); ++i) {
      auto it = onlyResizeReads.emplace(node.input(i), true).first;
      it->second = it->second && resize && i > 0;
    }
  }

  for (const auto& in : graph.input()) {
    scope.defined.insert(in.name());
    scope.shapes[in.name()] = shapeOf(in);
  }
  for (const auto& init : graph.initializer()) {
    const auto reads = onlyResizeReads.find(init.name());
    const bool mayBeEmpty = reads != onlyResizeReads.end() && reads->second;
    if (pass == Pass::Stored)
      checkTensor(init, "initializer " + init.name(), mayBeEmpty, &scope);
    scope.defined.insert(init.name());
    scope.constants[init.name()] = &init;
    scope.shapes[init.name()] = dimsOf(init);
  }
  for (const auto& info : graph.value_info())
    scope.shapes[info.name()] = shapeOf(info);
  for (const auto& out : graph.output()) {
    const std::vector<int64_t> shape = shapeOf(out);
    if (!scope.shapes.count(out.name()))
      scope.shapes[out.name()] = shape;
  }

  std::unordered_set<std::string> produced;
  for (const auto& node : graph.node()) {
    const std::string what = describe(node);
    const OpRule& rule = ruleOf(node);
    for (const auto& in : node.input()) {
      if (!in.empty() && !scope.defined.count(in))
        refuse(what + " reads " + in + ", which no earlier node or input defines");
    }
    checkInputRanks(node, rule, [&scope](const std::string& name) {
      const auto* shape = shapeIn(scope, name);
      return shape ? static_cast<int>(shape->size()) : -1;
    });
    // A weight that is no constant is read by the importer from the declared shape alone.
    if (pass == Pass::Stored && rule.weightStated && node.input_size() > 1 &&
        !scope.constants.count(node.input(1))) {
      const auto* shape = shapeIn(scope, node.input(1));
      if (shape && std::find(shape->begin(), shape->end(), -1) != shape->end())
        refuse(what + " reads a weight " + node.input(1) + " with a dimension the network leaves open");
    }
    checkNodeAttributes(node, &scope, pass);
    checkArithmeticAttributes(node);
    if (node.op_type() == "Transpose")
      checkTranspose(node, scope);
    else if (node.op_type() == "Reshape")
      checkReshape(node, scope);
    for (const auto& out : node.output()) {
      if (out.empty())
        continue;
      if (!produced.insert(out).second || scope.defined.count(out))
        refuse(what + " writes " + out + ", which is already defined");
      scope.defined.insert(out);
    }
    if (node.op_type() == "Constant" && node.output_size() == 1) {
      if (const AttributeProto* value = attribute(node, "value")) {
        if (value->has_t()) {
          scope.constants[node.output(0)] = &value->t();
          scope.shapes[node.output(0)] = dimsOf(value->t());
        }
      }
    }
  }
  if (mainGraph) {
    for (const auto& out : graph.output()) {
      if (!scope.defined.count(out.name()))
        refuse("output " + out.name() + " is produced by no node");
    }
  }
}

// A copy of the model for shape inference without the values of large weights, which inference
// does not need: only their dimensions.
onnx::ModelProto withoutLargeWeights(const onnx::ModelProto& model)
{
  onnx::ModelProto copy;
  *copy.mutable_opset_import() = model.opset_import();
  copy.set_ir_version(model.ir_version());
  GraphProto* graph = copy.mutable_graph();
  const GraphProto& source = model.graph();
  *graph->mutable_node() = source.node();
  *graph->mutable_input() = source.input();
  *graph->mutable_output() = source.output();
  *graph->mutable_value_info() = source.value_info();
  for (const auto& init : source.initializer()) {
    TensorProto* t = graph->add_initializer();
    t->set_name(init.name());
    t->set_data_type(init.data_type());
    *t->mutable_dims() = init.dims();
    int64_t elements = 1;
    for (int64_t d : init.dims())
      elements *= d;
    if (elements <= 1024)
      *t = init;
  }
  return copy;
}

// ---- the checks made while libonnx infers shapes --------------------------------------------
//
// libonnx's rules trust what they read: a convolution's rule reads as many kernel dimensions from
// the weight as the data has, DepthToSpace's divides by its block squared, Tile's and Expand's
// multiply sizes, the window rules loop over dimensions only inference has computed. So every
// rule runs inside a wrapper that, with the shapes inferred for the node's inputs so far, checks
// first what the rule and the importer will do arithmetic with, and afterwards bounds what the
// rule made before any later rule loops over it. One pass over the graph does it all.

struct InferenceRun {
  const GraphProto* graph = nullptr;  // the graph inference walks (the copy)
  int next = 0;                       // the node whose rule runs next
  // Values of the stored model's initializers and Constant nodes, by name.
  std::unordered_map<std::string, const TensorProto*> constants;
  // Values worked out from them and from inferred shapes, as the importer works them out.
  std::unordered_map<std::string, std::unique_ptr<TensorProto>> folded;
  // Multiply-adds of the nodes so far, at the input the engine feeds.
  double multiplyAdds = 0;
};

thread_local InferenceRun* t_run = nullptr;

// The node whose rule is about to run: rules run in node order, and only for the operations of
// the list above, each of which has one.
const NodeProto& nodeOfRule(const std::string& op)
{
  const GraphProto& g = *t_run->graph;
  while (t_run->next < g.node_size() && g.node(t_run->next).op_type() != op)
    ++t_run->next;
  if (t_run->next >= g.node_size())
    refuse("shape inference ran a rule for " + op + " that no node asks for");
  return g.node(t_run->next++);
}

// Dimensions of input i as inference knows them so far, -1 for an unknown one; false when its
// rank is not known.
bool inferredShape(const onnx::InferenceContext& ctx, size_t i, std::vector<int64_t>* dims)
{
  dims->clear();
  if (i >= ctx.getNumInputs())
    return false;
  const onnx::TypeProto* t = ctx.getInputType(i);
  if (!t || !t->has_tensor_type() || !t->tensor_type().has_shape())
    return false;
  for (const auto& d : t->tensor_type().shape().dim())
    dims->push_back(d.has_dim_value() ? d.dim_value() : -1);
  return true;
}

const TensorProto* constantInput(const NodeProto& node, int i)
{
  if (i >= node.input_size() || node.input(i).empty())
    return nullptr;
  const auto it = t_run->constants.find(node.input(i));
  if (it != t_run->constants.end())
    return it->second;
  const auto folded = t_run->folded.find(node.input(i));
  return folded == t_run->folded.end() ? nullptr : folded->second.get();
}

std::vector<double> floatValues(const TensorProto& t)
{
  std::vector<double> values;
  if (t.data_type() != TensorProto::FLOAT)
    return values;
  if (t.has_raw_data()) {
    std::vector<float> v(t.raw_data().size() / 4);
    if (!v.empty())
      std::memcpy(v.data(), t.raw_data().data(), v.size() * 4);
    values.assign(v.begin(), v.end());
  } else {
    values.assign(t.float_data().begin(), t.float_data().end());
  }
  return values;
}

std::vector<int64_t> intsOf(const NodeProto& node, const char* attributeName, int input, bool* given)
{
  *given = false;
  if (const AttributeProto* a = attribute(node, attributeName)) {
    *given = true;
    return std::vector<int64_t>(a->ints().begin(), a->ints().end());
  }
  if (const TensorProto* t = constantInput(node, input)) {
    *given = true;
    return intValues(*t);
  }
  return {};
}

int64_t intAttribute(const NodeProto& node, const char* name, int64_t fallback)
{
  const AttributeProto* a = attribute(node, name);
  return a && a->has_i() ? a->i() : fallback;
}

int64_t knownElements(const std::vector<int64_t>& dims)
{
  int64_t n = 1;
  for (int64_t d : dims) {
    if (d > 0)
      n = d > kMaxTensorElements ? kMaxTensorElements + 1 : std::min(n * d, kMaxTensorElements + 1);
  }
  return n;
}

// Sizes a rule multiplies together: each at least `least`, their product within the bound.
void checkSizes(const std::string& what, const char* name, const std::vector<int64_t>& values,
                int64_t least, int64_t base = 1)
{
  int64_t product = base;
  for (int64_t v : values) {
    if (v < least || v > kMaxTensorElements)
      refuse(what + " has " + name + " " + std::to_string(v));
    if (v > 0 && product > kMaxTensorElements / v)
      refuse(what + " asks for more than " + std::to_string(kMaxTensorElements) + " elements");
    product *= std::max<int64_t>(v, 1);
  }
}

void checkBeforeRule(const NodeProto& node, const onnx::InferenceContext& ctx)
{
  const std::string& op = node.op_type();
  const std::string what = describe(node);
  std::vector<int64_t> data;
  const bool rankKnown = inferredShape(ctx, 0, &data);
  const int64_t rank = static_cast<int64_t>(data.size());
  // The ranks every rule needs, now that inference has found those the file does not state.
  checkInputRanks(node, ruleOf(node), [&](const std::string& name) {
    std::vector<int64_t> dims;
    for (int i = 0; i < node.input_size(); ++i) {
      if (node.input(i) == name && inferredShape(ctx, static_cast<size_t>(i), &dims))
        return static_cast<int>(dims.size());
    }
    return -1;
  });
  auto needRank = [&] {
    if (!rankKnown)
      refuse(what + " reads " + node.input(0) + ", whose rank nothing in the network states");
  };
  // An axis of a tensor of rank r (r + 1 places for Flatten); the importer takes it as an int.
  auto checkAxis = [&](int64_t axis, int64_t r, const char* name) {
    if (axis < -r || axis >= r)
      refuse(what + " has " + name + " " + std::to_string(axis) + " for a tensor of rank " +
             std::to_string(rankKnown ? rank : r));
    return axis < 0 ? axis + r : axis;
  };
  auto checkAxes = [&](const std::vector<int64_t>& axes, int64_t r, const char* name) {
    std::vector<bool> seen(static_cast<size_t>(r), false);
    for (int64_t a : axes) {
      const int64_t at = checkAxis(a, r, name);
      if (seen[static_cast<size_t>(at)])
        refuse(what + " names axis " + std::to_string(a) + " twice");
      seen[static_cast<size_t>(at)] = true;
    }
  };

  if (isOneOf(op, {"Conv", "ConvTranspose", "MaxPool", "AveragePool"})) {
    needRank();
    const int64_t spatial = rank - 2;
    if (spatial < 1)
      refuse(what + " reads data of rank " + std::to_string(rank));
    std::vector<int64_t> kernel;
    const AttributeProto* kernelShape = attribute(node, "kernel_shape");
    if (kernelShape)
      kernel.assign(kernelShape->ints().begin(), kernelShape->ints().end());
    const bool convolution = op == "Conv" || op == "ConvTranspose";
    if (convolution) {
      std::vector<int64_t> weight;
      if (!inferredShape(ctx, 1, &weight))
        refuse(what + " reads a weight whose shape the network does not state");
      if (static_cast<int64_t>(weight.size()) != rank)
        refuse(what + " reads a weight of rank " + std::to_string(weight.size()) +
               " for data of rank " + std::to_string(rank));
      for (int64_t d : weight) {
        if (d <= 0)
          refuse(what + " reads a weight with a dimension the network leaves open");
      }
      if (!kernelShape)
        kernel.assign(weight.begin() + 2, weight.end());
    } else if (!kernelShape) {
      refuse(what + " has no kernel_shape");
    }
    if (static_cast<int64_t>(kernel.size()) != spatial)
      refuse(what + " has a kernel of " + std::to_string(kernel.size()) + " dimensions for " +
             std::to_string(spatial) + " spatial ones");
    auto listOf = [&](const char* name, size_t count, int64_t fallback) {
      std::vector<int64_t> v(count, fallback);
      if (const AttributeProto* a = attribute(node, name)) {
        if (static_cast<size_t>(a->ints_size()) != count)
          refuse(what + " has " + std::to_string(a->ints_size()) + " " + name + " for " +
                 std::to_string(spatial) + " spatial dimensions");
        v.assign(a->ints().begin(), a->ints().end());
      }
      return v;
    };
    const std::vector<int64_t> strides = listOf("strides", kernel.size(), 1);
    const std::vector<int64_t> dilations = listOf("dilations", kernel.size(), 1);
    const std::vector<int64_t> pads = listOf("pads", 2 * kernel.size(), 0);
    for (size_t i = 0; i < kernel.size(); ++i) {
      if (kernel[i] < 1 || kernel[i] > kMaxWindow)
        refuse(what + " has kernel_shape " + std::to_string(kernel[i]));
      const int64_t in = data[2 + i];
      if (op == "ConvTranspose" || in <= 0)
        continue;
      // Without padding by auto_pad, the (dilated) window must fit the padded input.
      const AttributeProto* autoPad = attribute(node, "auto_pad");
      const bool padsGiven = !autoPad || autoPad->s().empty() || autoPad->s() == "NOTSET" ||
                             autoPad->s() == "VALID";
      const int64_t extent = (kernel[i] - 1) * dilations[i] + 1;
      const int64_t padded = in + pads[i] + pads[i + kernel.size()];
      if (padsGiven && extent > padded)
        refuse(what + " has a window of " + std::to_string(extent) + " over " +
               std::to_string(padded) + " values");
      // Pads beyond a window cover only padding: the first run would allocate them for nothing.
      if (pads[i] >= extent + in || pads[i + kernel.size()] >= extent + in)
        refuse(what + " pads " + std::to_string(in) + " values by more than its window");
    }
    if (op != "ConvTranspose" && node.input_size() > 0) {
      const int64_t group = intAttribute(node, "group", 1);
      std::vector<int64_t> weight;
      if (convolution && inferredShape(ctx, 1, &weight) && data[1] > 0 &&
          weight[1] * group != data[1])
        refuse(what + " reads " + std::to_string(data[1]) + " channels with a weight for " +
               std::to_string(weight[1] * group));
    }
  } else if (op == "DepthToSpace") {
    needRank();
    const int64_t block = intAttribute(node, "blocksize", 0);
    if (block < 1 || block > kMaxBlockSize)
      refuse(what + " has blocksize " + std::to_string(block));
    if (rank != 4)
      refuse(what + " reads data of rank " + std::to_string(rank));
    if (data[1] > 0 && data[1] % (block * block) != 0)
      refuse(what + " has blocksize " + std::to_string(block) + " for " +
             std::to_string(data[1]) + " channels");
  } else if (op == "Gather") {
    needRank();
    const int64_t given = intAttribute(node, "axis", 0);
    const int64_t axis = checkAxis(given, rank, "axis");
    // The importer erases dimensions of the data's shape at a negative axis as it stands, before
    // the start of its buffer.
    if (given < 0)
      refuse(what + " has axis " + std::to_string(given) +
             ", counted from the end, which the network runtime cannot take");
    if (const TensorProto* indices = constantInput(node, 1)) {
      const int64_t dim = data[static_cast<size_t>(axis)];
      for (int64_t i : intValues(*indices)) {
        if (dim > 0 && (i < -dim || i >= dim))
          refuse(what + " gathers index " + std::to_string(i) + " of " + std::to_string(dim));
      }
    }
  } else if (op == "Squeeze" || op == "ReduceMean") {
    bool given = false;
    const std::vector<int64_t> axes = intsOf(node, "axes", 1, &given);
    if (given) {
      needRank();
      checkAxes(axes, rank, "axes");
    }
  } else if (op == "Unsqueeze") {
    bool given = false;
    const std::vector<int64_t> axes = intsOf(node, "axes", 1, &given);
    if (given) {
      needRank();
      checkAxes(axes, rank + static_cast<int64_t>(axes.size()), "axes");
    }
  } else if (op == "Concat" || op == "Split" || op == "Softmax") {
    if (op != "Softmax" || attribute(node, "axis")) {
      needRank();
      const int64_t axis = checkAxis(intAttribute(node, "axis", op == "Softmax" ? -1 : 0), rank, "axis");
      if (op == "Split") {
        bool given = false;
        const std::vector<int64_t> split = intsOf(node, "split", 1, &given);
        checkSizes(what, "split", split, 1);
        int64_t sum = 0;
        for (int64_t v : split)
          sum += v;
        const int64_t dim = data[static_cast<size_t>(axis)];
        if (given && dim > 0 && sum != dim)
          refuse(what + " splits " + std::to_string(dim) + " values into " + std::to_string(sum));
      }
    }
  } else if (op == "Flatten") {
    if (rankKnown)
      checkAxis(intAttribute(node, "axis", 1), rank + 1, "axis");
  } else if (op == "Slice") {
    bool given = false;
    const std::vector<int64_t> axes = intsOf(node, "axes", 3, &given);
    if (given) {
      needRank();
      checkAxes(axes, rank, "axes");
    }
    // The importer takes steps as ints and walks forwards only.
    for (int64_t step : intsOf(node, "steps", 4, &given)) {
      if (step < 1 || step > kMaxTensorElements)
        refuse(what + " has step " + std::to_string(step) + ", which the network runtime cannot take");
    }
  } else if (op == "Tile") {
    bool given = false;
    checkSizes(what, "repeats", intsOf(node, "repeats", 1, &given), 1, knownElements(data));
  } else if (op == "Expand") {
    bool given = false;
    const std::vector<int64_t> shape = intsOf(node, "shape", 1, &given);
    checkSizes(what, "shape", shape, 1);
    // The importer builds a constant expansion value by value, at a cost that grows with the
    // square of the result: a large one made from a small input is refused.
    if (given) {
      int64_t out = 1;
      for (int64_t v : shape)
        out *= v;
      if (out > kMaxExpansion && out > knownElements(data))
        refuse(what + " expands " + std::to_string(knownElements(data)) + " elements to " +
               std::to_string(out));
    }
  } else if (op == "ConstantOfShape") {
    bool given = false;
    checkSizes(what, "shape", intsOf(node, "shape", 0, &given), 1);
  } else if (op == "Reshape") {
    bool given = false;
    checkSizes(what, "shape", intsOf(node, "shape", 1, &given), -1);
  } else if (op == "Pad") {
    bool given = false;
    const std::vector<int64_t> pads = intsOf(node, "pads", 1, &given);
    if (given) {
      needRank();
      if (static_cast<int64_t>(pads.size()) != 2 * rank)
        refuse(what + " has " + std::to_string(pads.size()) + " pads for a tensor of rank " +
               std::to_string(rank));
      for (size_t i = 0; i < pads.size(); ++i) {
        const int64_t dim = data[i % static_cast<size_t>(rank)];
        if (pads[i] < -kMaxTensorElements || pads[i] > kMaxTensorElements ||
            (dim > 0 && (pads[i] <= -dim || pads[i] > kMaxWindow + dim)))
          refuse(what + " pads " + std::to_string(dim) + " values by " + std::to_string(pads[i]));
      }
    }
  } else if (op == "Resize" || op == "Upsample") {
    // Resize takes its scales second at opset 10, third from 11 on.
    const bool scalesSecond = op == "Upsample" || node.input_size() == 2;
    const TensorProto* scales = constantInput(node, scalesSecond ? 1 : 2);
    std::vector<double> factors = scales ? floatValues(*scales) : std::vector<double>();
    if (const AttributeProto* a = attribute(node, "scales"))
      factors.assign(a->floats().begin(), a->floats().end());
    for (double f : factors) {
      if (!(f > 0.0 && f <= double(kMaxWindow)))
        refuse(what + " scales by " + std::to_string(f));
    }
    if (const TensorProto* sizes = constantInput(node, 3)) {
      if (op == "Resize")
        checkSizes(what, "sizes", intValues(*sizes), 1);
    }
  }
}

// What a rule made: no empty tensor, no negative or unbounded size for the rules after it.
void checkAfterRule(const NodeProto& node, onnx::InferenceContext& ctx)
{
  for (size_t i = 0; i < ctx.getNumOutputs() && i < static_cast<size_t>(node.output_size()); ++i) {
    const onnx::TypeProto* t = ctx.getOutputType(i);
    if (!t || !t->has_tensor_type() || !t->tensor_type().has_shape())
      continue;
    int64_t n = 1;
    for (const auto& d : t->tensor_type().shape().dim()) {
      if (!d.has_dim_value())
        continue;
      const int64_t v = d.dim_value();
      if (v <= 0)
        refuse(describe(node) + " makes " + node.output(static_cast<int>(i)) +
               " with a dimension of " + std::to_string(v));
      if (n > kMaxTensorElements / v)
        refuse(describe(node) + " makes " + node.output(static_cast<int>(i)) + " of more than " +
               std::to_string(kMaxTensorElements) + " elements");
      n *= v;
    }
  }
}

// Inputs that say how large a result is or where it lies: the importer needs their values while it
// reads the network, works them out from the subgraph that makes them and allocates what they say.
// Each must be a value the check knows, so that the bounds above apply to it.
std::vector<int> shapeInputsOf(const NodeProto& node)
{
  const std::string& op = node.op_type();
  if (isOneOf(op, {"Reshape", "Expand", "Tile", "Squeeze", "Unsqueeze", "Split", "Upsample"}))
    return {1};
  if (op == "ConstantOfShape")
    return {0};
  if (op == "Pad")
    return {1, 3};
  if (op == "Slice")
    return {1, 2, 3, 4};
  if (op == "Resize")
    return node.input_size() == 2 ? std::vector<int>{1} : std::vector<int>{2, 3};
  return {};
}

void requireKnownShapeInputs(const NodeProto& node)
{
  for (int i : shapeInputsOf(node)) {
    if (i < node.input_size() && !node.input(i).empty() && !constantInput(node, i))
      refuse(describe(node) + " reads " + node.input(i) + " as input " + std::to_string(i) +
             ", a value the check cannot work out before the network runs");
  }
}

// libonnx's context with the values the check knows given as input data, so that the rules infer
// the shapes a worked-out value makes and the checks after them bound those shapes.
class KnownValues : public onnx::InferenceContext {
public:
  KnownValues(onnx::InferenceContext& base, const NodeProto& node) : m_base(base), m_node(node) {}
  const AttributeProto* getAttribute(const std::string& name) const override
  {
    return m_base.getAttribute(name);
  }
  size_t getNumInputs() const override { return m_base.getNumInputs(); }
  const onnx::TypeProto* getInputType(size_t index) const override { return m_base.getInputType(index); }
  const TensorProto* getInputData(size_t index) const override
  {
    if (index < static_cast<size_t>(m_node.input_size())) {
      if (const TensorProto* known = constantInput(m_node, static_cast<int>(index)))
        return known;
    }
    return m_base.getInputData(index);
  }
  size_t getNumOutputs() const override { return m_base.getNumOutputs(); }
  onnx::TypeProto* getOutputType(size_t index) override { return m_base.getOutputType(index); }
  onnx::GraphInferencer* getGraphAttributeInferencer(const std::string& name) override
  {
    return m_base.getGraphAttributeInferencer(name);
  }
  const onnx::SparseTensorProto* getInputSparseData(size_t index) const override
  {
    return m_base.getInputSparseData(index);
  }
  const onnx::TensorShapeProto* getSymbolicInput(size_t index) const override
  {
    return m_base.getSymbolicInput(index);
  }

private:
  onnx::InferenceContext& m_base;
  const NodeProto& m_node;
};

void foldOutput(const NodeProto& node, const onnx::InferenceContext& ctx)
{
  if (node.output_size() != 1 || node.output(0).empty())
    return;
  std::vector<const TensorProto*> inputs;
  for (int i = 0; i < node.input_size(); ++i)
    inputs.push_back(constantInput(node, i));
  std::vector<int64_t> dims;
  const bool allKnown = inferredShape(ctx, 0, &dims) &&
                        std::all_of(dims.begin(), dims.end(), [](int64_t d) { return d > 0; });
  std::unique_ptr<TensorProto> value(new TensorProto());
  if (foldNode(node, inputs, allKnown ? &dims : nullptr, value.get())) {
    value->set_name(node.output(0));
    t_run->folded[node.output(0)] = std::move(value);
  }
}

// Elements of a tensor of these dimensions, a dimension inference leaves open counted as 1.
double elementsAsCounted(const std::vector<int64_t>& dims)
{
  double n = 1;
  for (int64_t d : dims)
    n *= d > 0 ? static_cast<double>(d) : 1.0;
  return n;
}

// Work of one node from the shapes inference found, the sum over the network bounded: the
// multiply-adds of a convolution, a transposed one, a matrix product or a Gemm; for every other
// node its output values times the window each one reads (a pooling's kernel, a global pooling's
// or a reduction's spatial extent, one value for element-wise work, copies and joins).
void countWork(const NodeProto& node, onnx::InferenceContext& ctx)
{
  const std::string& op = node.op_type();
  std::vector<int64_t> data, weight, out;
  const bool dataKnown = inferredShape(ctx, 0, &data);
  double outputs = 0;
  for (size_t i = 0; i < ctx.getNumOutputs(); ++i) {
    const onnx::TypeProto* t = ctx.getOutputType(i);
    if (!t || !t->has_tensor_type() || !t->tensor_type().has_shape())
      continue;
    std::vector<int64_t> dims;
    for (const auto& d : t->tensor_type().shape().dim())
      dims.push_back(d.has_dim_value() ? d.dim_value() : -1);
    outputs += elementsAsCounted(dims);
    if (i == 0)
      out = dims;
  }
  double work = 0;
  if (isOneOf(op, {"Conv", "ConvTranspose", "MatMul", "Gemm"})) {
    if (!dataKnown || !inferredShape(ctx, 1, &weight) || out.empty())
      return;
    if (op == "Conv" || op == "ConvTranspose") {
      // A weight [M, C / group, k...]: each output element takes C / group × k... products; a
      // transposed weight [C, M / group, k...] gives each input element as many.
      if (weight.size() < 2)
        return;
      const std::vector<int64_t> perElement(weight.begin() + 1, weight.end());
      work = elementsAsCounted(op == "Conv" ? out : data) * elementsAsCounted(perElement);
    } else if (op == "MatMul") {
      work = elementsAsCounted(out) * static_cast<double>(std::max<int64_t>(data.empty() ? 1 : data.back(), 1));
    } else {
      const bool transposed = intAttribute(node, "transA", 0) != 0;
      if (data.size() != 2)
        return;
      work = elementsAsCounted(out) * static_cast<double>(std::max<int64_t>(data[transposed ? 0 : 1], 1));
    }
  } else if (op == "MaxPool" || op == "AveragePool") {
    const AttributeProto* kernel = attribute(node, "kernel_shape");
    std::vector<int64_t> window;
    if (kernel)
      window.assign(kernel->ints().begin(), kernel->ints().end());
    work = outputs * elementsAsCounted(window);
  } else if (isOneOf(op, {"GlobalAveragePool", "GlobalMaxPool", "ReduceMean"})) {
    // Every input value is read once: as many as the outputs times the extent each one covers.
    work = std::max(outputs, dataKnown ? elementsAsCounted(data) : 0.0);
  } else {
    work = outputs;
  }
  t_run->multiplyAdds += work;
  if (t_run->multiplyAdds > double(kMaxMultiplyAdds))
    refuse(describe(node) + " brings the network's work to " +
           std::to_string(static_cast<long long>(t_run->multiplyAdds / 1e6)) +
           " million multiply-adds and element operations, above the bound of " +
           std::to_string(kMaxMultiplyAdds / 1000000) + " million");
}

void checkedRule(const std::string& op, const onnx::InferenceFunction& rule,
                 onnx::InferenceContext& ctx)
{
  if (!t_run) {
    rule(ctx);
    return;
  }
  const NodeProto& node = nodeOfRule(op);
  requireKnownShapeInputs(node);
  checkBeforeRule(node, ctx);
  KnownValues known(ctx, node);
  try {
    rule(known);
  } catch (const onnx::InferenceError& e) {
    // Stopped here: the rules after this one would read what this one failed to make.
    refuse(describe(node) + ": shape inference refuses it: " + e.what());
  }
  checkAfterRule(node, ctx);
  countWork(node, ctx);
  foldOutput(node, ctx);
}

// libonnx's schemas, each with its inference rule wrapped in the checks above. The wrapped
// copies are made once per process and shared; which model they check is t_run's.
class CheckingRegistry : public onnx::ISchemaRegistry {
public:
  const onnx::OpSchema* GetSchema(const std::string& key, const int maxInclusiveVersion,
                                  const std::string& domain) const override
  {
    const onnx::OpSchema* base = onnx::OpSchemaRegistry::Schema(key, maxInclusiveVersion, domain);
    if (!base || !base->has_type_and_shape_inference_function())
      return base;
    static std::mutex lock;
    static std::map<const onnx::OpSchema*, std::unique_ptr<onnx::OpSchema>> wrapped;
    std::lock_guard<std::mutex> guard(lock);
    std::unique_ptr<onnx::OpSchema>& schema = wrapped[base];
    if (!schema) {
      schema.reset(new onnx::OpSchema(*base));
      const onnx::InferenceFunction rule = base->GetTypeAndShapeInferenceFunction();
      schema->TypeAndShapeInferenceFunction(
          [rule, key](onnx::InferenceContext& ctx) { checkedRule(key, rule, ctx); });
    }
    return schema.get();
  }
};

// The engine feeds a batch of one and every other dimension a network leaves open as 1 (a
// network of an image kind whose sides are open never runs: the engine makes no input for it).
// Inference sees the same, so that pads and expansions on an open dimension are bounded too.
void openDimensionsAsTheEngineSetsThem(GraphProto* graph)
{
  std::unordered_set<std::string> weights;
  for (const auto& init : graph->initializer())
    weights.insert(init.name());
  for (auto& in : *graph->mutable_input()) {
    if (weights.count(in.name()) || !in.has_type() || !in.type().has_tensor_type() ||
        !in.type().tensor_type().has_shape())
      continue;
    for (auto& d : *in.mutable_type()->mutable_tensor_type()->mutable_shape()->mutable_dim()) {
      if (!d.has_dim_value())
        d.set_dim_value(1);
    }
  }
}

// Shape inference over the copy in one pass, with the checks of every node made as its rule runs.
// Returns the network's multiply-adds.
double inferShapesChecked(const onnx::ModelProto& stored, onnx::ModelProto* light)
{
  InferenceRun run;
  run.graph = &light->graph();
  for (const auto& init : stored.graph().initializer())
    run.constants[init.name()] = &init;
  for (const auto& node : stored.graph().node()) {
    if (node.op_type() == "Constant" && node.output_size() == 1) {
      if (const AttributeProto* value = attribute(node, "value")) {
        if (value->has_t())
          run.constants[node.output(0)] = &value->t();
      }
    }
  }
  struct Current {
    explicit Current(InferenceRun* r) { t_run = r; }
    ~Current() { t_run = nullptr; }
  } current(&run);
  static const CheckingRegistry registry;
  try {
    onnx::ShapeInferenceOptions options(true, 1, false);
    onnx::shape_inference::InferShapes(*light, &registry, options);
  } catch (const std::exception& e) {
    refuse(std::string("shape inference refuses it: ") + e.what());
  }
  return run.multiplyAdds;
}

} // namespace

bool checkOnnxModel(const onnx::ModelProto& model, std::string* why, int64_t* multiplyAdds)
{
  try {
    if (!model.has_graph())
      refuse("no graph");
    // Our own checks first: they hold for whatever libonnx itself would read.
    checkGraph(model.graph(), Scope(), true, Pass::Stored);

    try {
      onnx::checker::check_model(model);
    } catch (const std::exception& e) {
      refuse(std::string("the ONNX checker refuses it: ") + e.what());
    }

    // With the shapes libonnx infers, the checks above see ranks and sizes inside the graph.
    onnx::ModelProto inferred = withoutLargeWeights(model);
    openDimensionsAsTheEngineSetsThem(inferred.mutable_graph());
    const double work = inferShapesChecked(model, &inferred);
    if (multiplyAdds)
      *multiplyAdds = static_cast<int64_t>(work);
    checkGraph(inferred.graph(), Scope(), true, Pass::Inferred);
  } catch (const Refusal& r) {
    if (why)
      *why = r.why;
    return false;
  } catch (const std::exception& e) {
    if (why)
      *why = e.what();
    return false;
  }
  return true;
}

} // namespace lmvai
