// Small networks built node by node for the tests and the fuzz round of the network check: a
// builder for them, and a generator of graphs made the way hostile ones are (windows, blocks,
// axes, sizes and pads at the edges of what the check takes, over shapes that only inference
// finds or that the network leaves open).
#ifndef LUMIVO_AI_TESTS_HOSTILEGRAPHS_H
#define LUMIVO_AI_TESTS_HOSTILEGRAPHS_H

#include <onnx/onnx_pb.h>

#include <climits>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace hostilegraphs {

constexpr int64_t kOpen = -1;  // a dimension the network leaves open

class Net {
public:
  explicit Net(int64_t opset = 13)
  {
    m_model.set_ir_version(7);
    m_model.add_opset_import()->set_version(opset);
    m_model.mutable_graph()->set_name("hostile");
  }

  // A graph input of the given dimensions (kOpen: a named open one); no dimensions and
  // `shaped` false: an input whose shape the network does not state.
  Net& input(const std::string& name, const std::vector<int64_t>& dims, bool shaped = true)
  {
    onnx::ValueInfoProto* in = m_model.mutable_graph()->add_input();
    in->set_name(name);
    auto* type = in->mutable_type()->mutable_tensor_type();
    type->set_elem_type(onnx::TensorProto::FLOAT);
    if (shaped) {
      auto* shape = type->mutable_shape();
      for (size_t i = 0; i < dims.size(); ++i) {
        auto* d = shape->add_dim();
        if (dims[i] == kOpen)
          d->set_dim_param("d" + std::to_string(i));
        else
          d->set_dim_value(dims[i]);
      }
    }
    return *this;
  }

  Net& floats(const std::string& name, const std::vector<int64_t>& dims, float value = 0.5f)
  {
    onnx::TensorProto* t = m_model.mutable_graph()->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::FLOAT);
    int64_t n = 1;
    for (int64_t d : dims) {
      t->add_dims(d);
      n *= d;
    }
    for (int64_t i = 0; i < n; ++i)
      t->add_float_data(value);
    return *this;
  }

  Net& floatVector(const std::string& name, const std::vector<float>& values)
  {
    onnx::TensorProto* t = m_model.mutable_graph()->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::FLOAT);
    t->add_dims(static_cast<int64_t>(values.size()));
    for (float v : values)
      t->add_float_data(v);
    return *this;
  }

  // An int64 initializer: a vector of the values, or a scalar when `scalar`.
  Net& ints(const std::string& name, const std::vector<int64_t>& values, bool scalar = false)
  {
    onnx::TensorProto* t = m_model.mutable_graph()->add_initializer();
    t->set_name(name);
    t->set_data_type(onnx::TensorProto::INT64);
    if (!scalar)
      t->add_dims(static_cast<int64_t>(values.size()));
    for (int64_t v : values)
      t->add_int64_data(v);
    return *this;
  }

  struct Attr {
    std::string name;
    std::vector<int64_t> values;
    bool list = true;
    std::string text;
  };
  static Attr i(const std::string& name, int64_t v) { return {name, {v}, false, {}}; }
  static Attr is(const std::string& name, std::vector<int64_t> v) { return {name, std::move(v), true, {}}; }
  static Attr s(const std::string& name, const std::string& v) { return {name, {}, false, v}; }

  Net& node(const std::string& op, const std::string& name, const std::vector<std::string>& inputs,
            const std::string& output, const std::vector<Attr>& attributes = {})
  {
    onnx::NodeProto* n = m_model.mutable_graph()->add_node();
    n->set_op_type(op);
    n->set_name(name);
    for (const auto& in : inputs)
      n->add_input(in);
    n->add_output(output);
    for (const Attr& a : attributes) {
      onnx::AttributeProto* p = n->add_attribute();
      p->set_name(a.name);
      if (!a.text.empty()) {
        p->set_type(onnx::AttributeProto::STRING);
        p->set_s(a.text);
      } else if (a.list) {
        p->set_type(onnx::AttributeProto::INTS);
        for (int64_t v : a.values)
          p->add_ints(v);
      } else {
        p->set_type(onnx::AttributeProto::INT);
        p->set_i(a.values.empty() ? 0 : a.values[0]);
      }
    }
    return *this;
  }

  // A graph output of the given rank, every dimension open (the checker wants a shape).
  Net& output(const std::string& name, int rank = 4, int32_t type = onnx::TensorProto::FLOAT)
  {
    onnx::ValueInfoProto* out = m_model.mutable_graph()->add_output();
    out->set_name(name);
    auto* tensor = out->mutable_type()->mutable_tensor_type();
    tensor->set_elem_type(type);
    auto* shape = tensor->mutable_shape();
    for (int i = 0; i < rank; ++i)
      shape->add_dim()->set_dim_param("o" + std::to_string(i));
    return *this;
  }

  // A float graph output of the given dimensions (kOpen: an open one).
  Net& output(const std::string& name, const std::vector<int64_t>& dims)
  {
    output(name, static_cast<int>(dims.size()));
    auto* shape = m_model.mutable_graph()->mutable_output()->rbegin()->mutable_type()->mutable_tensor_type()->mutable_shape();
    for (size_t i = 0; i < dims.size(); ++i) {
      if (dims[i] != kOpen)
        shape->mutable_dim(static_cast<int>(i))->set_dim_value(dims[i]);
    }
    return *this;
  }

  std::string bytes() const
  {
    std::string out;
    m_model.SerializeToString(&out);
    return out;
  }

private:
  onnx::ModelProto m_model;
};

// Networks that got past the check where the importer works a value out by other rules than the
// runtimes, or where the work bound did not count the work.

// A shape of Div(3, 4) x 65536 + 1: 1 when the quotient is truncated, 65537 when it is rounded.
inline std::string roundedQuotientShape()
{
  return Net()
      .input("x", {1, 1, 1, 1})
      .ints("three", {3})
      .ints("four", {4})
      .ints("scale", {65536})
      .ints("one", {1})
      .ints("ones", {1, 1})
      .node("Div", "quarter", {"three", "four"}, "q")
      .node("Mul", "scaled", {"q", "scale"}, "m")
      .node("Add", "plus_one", {"m", "one"}, "d")
      .node("Concat", "join", {"ones", "d", "d"}, "shape", {Net::i("axis", 0)})
      .node("ConstantOfShape", "quotient_fill", {"shape"}, "filled")
      .node("Add", "sum", {"x", "filled"}, "y")
      .output("y")
      .bytes();
}

// An expansion to a shape read from a start to an end: [1, 3] to the runtimes, the whole shape to
// the importer.
inline std::string rangedShapeExpand()
{
  return Net(15)
      .input("x", {1, 3, 256, 256})
      .floats("one", {1}, 1.0f)
      .node("Shape", "first_two", {"x"}, "dims", {Net::i("start", 0), Net::i("end", 2)})
      .node("Expand", "ranged_expand", {"one", "dims"}, "y")
      .output("y", 2)
      .bytes();
}

// An expansion to reals cast to integers, which the runtimes truncate and the importer rounds.
inline std::string halvesCastExpand()
{
  return Net()
      .input("x", {1, 1, 1, 1})
      .floatVector("target", {1.0f, 1.0f, 64.5f, 64.5f})
      .node("Cast", "to_ints", {"target"}, "shape", {Net::i("to", onnx::TensorProto::INT64)})
      .node("Expand", "halves_expand", {"x", "shape"}, "y")
      .output("y")
      .bytes();
}

// A white-balance network of a few hundred bytes: its input padded to 2048 x 2048, one pooling of
// a window of 128 x 128 at every place, and the three gains.
inline std::string widePoolingOverAPaddedInput()
{
  return Net()
      .input("image", {1, 3, 64, 64})
      .ints("pads", {0, 0, 992, 992, 0, 0, 992, 992})
      .floats("w", {3, 3}, 0.0f)
      .floatVector("b", {1.0f, 1.0f, 1.0f})
      .node("Pad", "to_2048", {"image", "pads"}, "padded")
      .node("MaxPool", "wide_pool", {"padded"}, "pooled", {Net::is("kernel_shape", {128, 128})})
      .node("GlobalAveragePool", "mean", {"pooled"}, "means")
      .node("Flatten", "flat", {"means"}, "f", {Net::i("axis", 1)})
      .node("Gemm", "gains_of", {"f", "w", "b"}, "gains", {Net::i("transB", 1)})
      .output("gains", 2)
      .bytes();
}

// A scene network whose every layer is within the check's bounds and whose work is a small part of
// the work bound, but whose first run keeps `layers` results of 448 x 448 x 256 values alive at
// once, 205 MB each, until they are summed.
inline std::string manyLiveLayers(int layers)
{
  Net net;
  net.input("image", {1, 3, 448, 448});
  for (int i = 0; i < layers; ++i) {
    const std::string n = std::to_string(i);
    net.floats("w" + n, {256, 3, 1, 1}, 0.01f * float(i + 1))
        .node("Conv", "layer" + n, {"image", "w" + n}, "a" + n, {Net::is("kernel_shape", {1, 1})});
  }
  std::string sum = "a0";
  for (int i = 1; i < layers; ++i) {
    const std::string n = std::to_string(i);
    net.node("Add", "sum" + n, {sum, "a" + n}, "s" + n);
    sum = "s" + n;
  }
  return net.node("GlobalAveragePool", "mean", {sum}, "means")
      .node("Flatten", "flat", {"means"}, "f", {Net::i("axis", 1)})
      .floats("g", {20, 256}, 0.001f)
      .floatVector("gb", std::vector<float>(20, 0.05f))
      .node("Gemm", "scene_of", {"f", "g", "gb"}, "scene", {Net::i("transB", 1)})
      .output("scene", {kOpen, 20})
      .bytes();
}

using Random = std::mt19937_64;

inline uint64_t below(Random& r, uint64_t n) { return n ? r() % n : 0; }

// Values at the edges: small ones, the bounds of the check and what overflows 32 and 64 bits.
inline int64_t edgeValue(Random& r)
{
  static const int64_t values[] = {-1, 0, 1, 2, 3, 7, 64, 1023, 1024, 1025, 4096, 4097, 65535,
                                   65536, int64_t(1) << 26, (int64_t(1) << 26) + 1, INT_MAX,
                                   int64_t(1) << 32, int64_t(1) << 40, int64_t(1) << 62,
                                   INT64_MAX, -2, -3, -4, -5, -(int64_t(1) << 32), INT64_MIN};
  return values[below(r, sizeof values / sizeof values[0])];
}

inline int64_t smallOrEdge(Random& r, int64_t small)
{
  return below(r, 3) ? small : edgeValue(r);
}

// A generated network: the input "x" of rank 4, sometimes open in some dimensions or without a
// stated shape, a few nodes that change its shape (some only inference follows), then one node
// of the hostile kinds with attributes at the edges, sometimes repeated as a chain.
inline std::string generateGraph(Random& r)
{
  const int64_t opsets[] = {11, 12, 13};
  Net net(opsets[below(r, 3)]);
  std::vector<int64_t> dims = {1, int64_t(1 + below(r, 8)), int64_t(1 + below(r, 16)), int64_t(1 + below(r, 16))};
  for (auto& d : dims) {
    if (below(r, 6) == 0)
      d = kOpen;
  }
  net.input("x", dims);
  std::string data = "x";
  int counter = 0;
  auto fresh = [&counter](const char* stem) { return std::string(stem) + std::to_string(counter++); };

  // A prefix whose result only inference knows.
  switch (below(r, 5)) {
  case 0: {
    const std::string out = fresh("flat");
    net.node("Flatten", fresh("flatten"), {data}, out);
    data = out;
    break;
  }
  case 1: {
    const std::string shape = fresh("shape");
    net.ints(shape, {1, smallOrEdge(r, 2), smallOrEdge(r, 4), smallOrEdge(r, 4)});
    const std::string out = fresh("filled");
    net.node("ConstantOfShape", fresh("fill"), {shape}, out);
    data = out;
    break;
  }
  case 2: {
    const std::string repeats = fresh("repeats");
    net.ints(repeats, {1, 1, smallOrEdge(r, 2), smallOrEdge(r, 2)});
    const std::string out = fresh("tiled");
    net.node("Tile", fresh("tile"), {data, repeats}, out);
    data = out;
    break;
  }
  case 3: {
    const std::string weight = fresh("w");
    net.floats(weight, {2, dims[1] > 0 ? dims[1] : 1, 1, 1});
    const std::string out = fresh("conv");
    net.node("Conv", fresh("conv"), {data, weight}, out, {Net::is("kernel_shape", {1, 1})});
    data = out;
    break;
  }
  default:
    break;
  }

  const int chain = below(r, 8) == 0 ? int(1 + below(r, 300)) : 1;
  const uint64_t kind = below(r, 14);
  for (int c = 0; c < chain; ++c) {
    const std::string out = fresh("y");
    const std::string name = fresh("n");
    switch (kind) {
    case 0:
    case 1: {
      const bool transposed = kind == 1;
      const std::string weight = fresh("w");
      std::vector<int64_t> wdims = {1, 1, 1 + int64_t(below(r, 3)), 1 + int64_t(below(r, 3))};
      if (below(r, 4) == 0)
        wdims.push_back(1);  // a weight of a higher rank than the data
      if (below(r, 5) == 0)
        wdims.resize(2);
      if (below(r, 6) == 0) {
        std::vector<int64_t> declared = wdims;
        declared[below(r, declared.size())] = below(r, 2) ? 0 : kOpen;
        net.input(weight, declared);
      } else {
        net.floats(weight, wdims);
      }
      std::vector<Net::Attr> attrs;
      // The importer wants the kernel spelt out, as exporters do.
      if (below(r, 6) != 0 && wdims.size() >= 4)
        attrs.push_back(Net::is("kernel_shape", below(r, 4) ? std::vector<int64_t>(wdims.begin() + 2, wdims.end())
                                                            : std::vector<int64_t>{smallOrEdge(r, 1), smallOrEdge(r, 1)}));
      if (below(r, 2))
        attrs.push_back(Net::is("strides", {smallOrEdge(r, 1), smallOrEdge(r, 1)}));
      if (below(r, 2))
        attrs.push_back(Net::is("dilations", {smallOrEdge(r, 1), smallOrEdge(r, 1)}));
      if (below(r, 2))
        attrs.push_back(Net::is("pads", {smallOrEdge(r, 0), smallOrEdge(r, 0), smallOrEdge(r, 0), smallOrEdge(r, 0)}));
      if (below(r, 3) == 0)
        attrs.push_back(Net::s("auto_pad", below(r, 2) ? "SAME_UPPER" : "VALID"));
      if (below(r, 4) == 0)
        attrs.push_back(Net::i("group", smallOrEdge(r, 1)));
      net.node(transposed ? "ConvTranspose" : "Conv", name, {data, weight}, out, attrs);
      break;
    }
    case 2: {
      std::vector<Net::Attr> attrs = {Net::is("kernel_shape", {smallOrEdge(r, 2), smallOrEdge(r, 1)})};
      if (below(r, 2))
        attrs.push_back(Net::s("auto_pad", below(r, 2) ? "SAME_UPPER" : "SAME_LOWER"));
      if (below(r, 2))
        attrs.push_back(Net::is("pads", {smallOrEdge(r, 0), smallOrEdge(r, 0), smallOrEdge(r, 0), smallOrEdge(r, 0)}));
      if (below(r, 2))
        attrs.push_back(Net::is("strides", {smallOrEdge(r, 1), smallOrEdge(r, 1)}));
      net.node(below(r, 2) ? "MaxPool" : "AveragePool", name, {data}, out, attrs);
      break;
    }
    case 3:
      net.node("DepthToSpace", name, {data}, out,
               {Net::i("blocksize", below(r, 2) ? int64_t(1 + below(r, 3)) : edgeValue(r))});
      break;
    case 4: {
      const std::string indices = fresh("idx");
      net.ints(indices, {smallOrEdge(r, 0)}, below(r, 2));
      net.node("Gather", name, {data, indices}, out, {Net::i("axis", smallOrEdge(r, int64_t(below(r, 4))))});
      break;
    }
    case 5:
      // Axes as an attribute (opset 11 and 12) or as an input.
      if (below(r, 2)) {
        net.node("Squeeze", name, {data}, out, {Net::is("axes", {smallOrEdge(r, 0)})});
      } else {
        const std::string axes = fresh("axes");
        net.ints(axes, {smallOrEdge(r, 0)});
        net.node("Squeeze", name, {data, axes}, out);
      }
      break;
    case 6:
      if (below(r, 2)) {
        net.node("Unsqueeze", name, {data}, out, {Net::is("axes", {smallOrEdge(r, 0)})});
      } else {
        const std::string axes = fresh("axes");
        net.ints(axes, {smallOrEdge(r, 0), smallOrEdge(r, 1)});
        net.node("Unsqueeze", name, {data, axes}, out);
      }
      break;
    case 7: {
      const std::string shape = fresh("shape");
      net.ints(shape, {smallOrEdge(r, 1), smallOrEdge(r, 1), smallOrEdge(r, 4), smallOrEdge(r, 4)});
      net.node("Expand", name, {data, shape}, out);
      break;
    }
    case 8: {
      const std::string pads = fresh("pads");
      std::vector<int64_t> p(8);
      for (auto& v : p)
        v = smallOrEdge(r, int64_t(below(r, 2)));
      net.ints(pads, p);
      net.node("Pad", name, {data, pads}, out);
      break;
    }
    case 9: {
      const std::string repeats = fresh("repeats");
      net.ints(repeats, {smallOrEdge(r, 1), smallOrEdge(r, 1), smallOrEdge(r, 2), smallOrEdge(r, 2)});
      net.node("Tile", name, {data, repeats}, out);
      break;
    }
    case 10:
      net.node(below(r, 2) ? "Concat" : "Softmax", name, {data}, out, {Net::i("axis", smallOrEdge(r, 1))});
      break;
    case 11: {
      const std::string starts = fresh("starts"), ends = fresh("ends"), axes = fresh("axes"),
                        steps = fresh("steps");
      net.ints(starts, {smallOrEdge(r, 0)});
      net.ints(ends, {smallOrEdge(r, 2)});
      net.ints(axes, {smallOrEdge(r, 2)});
      net.ints(steps, {smallOrEdge(r, 1)});
      net.node("Slice", name, {data, starts, ends, axes, steps}, out);
      break;
    }
    case 13: {
      const std::string roi = fresh("roi"), scales = fresh("scales");
      const float factors[] = {0.5f, 1.0f, 2.0f, 0.0f, -1.0f, 1e-30f, 4096.0f, 5000.0f, 1e30f};
      auto factor = [&] { return factors[below(r, sizeof factors / sizeof factors[0])]; };
      net.floatVector(scales, {1.0f, 1.0f, below(r, 2) ? 2.0f : factor(), below(r, 2) ? 2.0f : factor()});
      if (below(r, 2)) {
        net.floatVector(roi, {});
        net.node("Resize", name, {data, roi, scales}, out, {Net::s("mode", "nearest")});
      } else {
        net.node("Upsample", name, {data, scales}, out, {Net::s("mode", "nearest")});
      }
      break;
    }
    default: {
      const std::string shape = fresh("shape");
      net.ints(shape, {smallOrEdge(r, 1), smallOrEdge(r, -1)});
      net.node("Reshape", name, {data, shape}, out);
      break;
    }
    }
    data = out;
  }
  // Whatever rank the chain ends in, its shape is a vector.
  net.node("Shape", fresh("shape_of"), {data}, "result");
  net.output("result", 1, onnx::TensorProto::INT64);
  return net.bytes();
}

} // namespace hostilegraphs

#endif
