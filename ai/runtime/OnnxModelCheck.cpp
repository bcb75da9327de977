#include "runtime/OnnxModelCheck.h"

#include <onnx/checker.h>
#include <onnx/onnx_pb.h>
#include <onnx/shape_inference/implementation.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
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
  // The rank of input 0 is found before libonnx's rule for this node runs, by inference over
  // the nodes before it: the transposed convolution's rule reads as many kernel dimensions
  // from the weight as the data has spatial ones.
  bool dataRankFirst = false;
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
    m["ConvTranspose"].dataRankFirst = true;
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

// Attributes that shape inference and the importer divide by or step with: strides, dilations,
// kernel sizes, groups and block sizes of 0 divide by zero inside them, negative pads make
// negative sizes.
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
    if (windowed && isOneOf(name, {"strides", "dilations", "kernel_shape", "group", "p"}))
      least = 1;
    else if (windowed && isOneOf(name, {"pads", "output_padding"}))
      least = 0;
    else if (isOneOf(op, {"DepthToSpace", "SpaceToDepth"}) && name == "blocksize")
      least = 1;
    else if (op == "Split" && name == "split")
      least = 0;
    if (least == INT64_MIN)
      continue;
    if (a.has_i() && a.i() < least)
      refuse(what + " has " + name + " " + std::to_string(a.i()));
    for (int64_t v : a.ints()) {
      if (v < least)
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

void inferShapes(onnx::ModelProto* model)
{
  try {
    onnx::ShapeInferenceOptions options(true, 1, false);
    onnx::shape_inference::InferShapes(*model, onnx::OpSchemaRegistry::Instance(), options);
  } catch (const std::exception& e) {
    refuse(std::string("shape inference refuses it: ") + e.what());
  }
}

// For the nodes whose rule needs their data's rank before libonnx's rule runs: inference over
// the nodes before each of them only, then the node's ranks checked against what it found.
void checkRanksBeforeInference(const onnx::ModelProto& light)
{
  const GraphProto& graph = light.graph();
  for (int i = 0; i < graph.node_size(); ++i) {
    const NodeProto& node = graph.node(i);
    const OpRule& rule = ruleOf(node);
    if (!rule.dataRankFirst)
      continue;
    onnx::ModelProto before = light;
    auto* nodes = before.mutable_graph()->mutable_node();
    nodes->DeleteSubrange(i, nodes->size() - i);
    inferShapes(&before);
    std::unordered_map<std::string, int> ranks;
    auto note = [&ranks](const onnx::ValueInfoProto& info) {
      const std::vector<int64_t> shape = shapeOf(info);
      if (rankKnown(shape))
        ranks.emplace(info.name(), static_cast<int>(shape.size()));
    };
    for (const auto& init : before.graph().initializer())
      ranks.emplace(init.name(), init.dims_size());
    for (const auto& in : before.graph().input())
      note(in);
    for (const auto& info : before.graph().value_info())
      note(info);
    for (const auto& out : before.graph().output())
      note(out);
    checkInputRanks(node, rule, [&ranks](const std::string& name) {
      const auto it = ranks.find(name);
      return it == ranks.end() ? -1 : it->second;
    });
  }
}

} // namespace

bool checkOnnxModel(const onnx::ModelProto& model, std::string* why)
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
    checkRanksBeforeInference(inferred);
    inferShapes(&inferred);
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
