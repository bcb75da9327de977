// The values the model check works out for the small integer subgraphs that make shapes: one row
// per operation, and the cases it leaves to the run (unknown inputs, overflow, division by zero,
// values too large to be a shape).
#include "runtime/ShapeFolding.h"

#include <onnx/onnx_pb.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using onnx::TensorProto;

// Runs lmvai::foldNode on single ONNX nodes, one table row per situation, and checks whether it
// works out the value or declines. Small builders make the input tensors and the node, cases()
// combines them with the expected outcome, and the parameterised test turns a row into the call.
// An input that is unknown travels as a tensor without a type and reaches foldNode as a null
// pointer. A new situation therefore needs only a new row.
TensorProto ints(const std::vector<int64_t>& values, std::vector<int64_t> dims = {-1})
{
  TensorProto t;
  t.set_data_type(TensorProto::INT64);
  // The default {-1} is a marker for "a vector as long as the values". An explicitly empty dims is
  // different and stays empty, which makes a scalar: ints({5}, {}) has rank 0, ints({5}) has shape
  // {1}.
  if (dims == std::vector<int64_t>{-1})
    dims = {static_cast<int64_t>(values.size())};
  for (int64_t d : dims)
    t.add_dims(d);
  for (int64_t v : values)
    t.add_int64_data(v);
  return t;
}

// Float vectors for the Cast rows, where whole numbers fold and a fraction such as 2.5 does not.
TensorProto reals(const std::vector<float>& values)
{
  TensorProto t;
  t.set_data_type(TensorProto::FLOAT);
  t.add_dims(static_cast<int64_t>(values.size()));
  for (float v : values)
    t.add_float_data(v);
  return t;
}

// Makes a node with inputs in0, in1 and so on, one output, and at most one attribute. Rows that
// need a second attribute have to append it themselves.
onnx::NodeProto node(const std::string& op, int inputs, const std::string& attribute = {},
                     const std::vector<int64_t>& values = {})
{
  onnx::NodeProto n;
  n.set_op_type(op);
  for (int i = 0; i < inputs; ++i)
    n.add_input("in" + std::to_string(i));
  n.add_output("out");
  if (!attribute.empty()) {
    onnx::AttributeProto* a = n.add_attribute();
    a->set_name(attribute);
    // These attributes hold a single integer; other names are written as a list. A further
    // single-integer attribute has to be added here, or it would get the wrong type. Giving one of
    // these names without a value makes at(0) throw.
    if (attribute == "axis" || attribute == "to" || attribute == "value_int" || attribute == "start") {
      a->set_type(onnx::AttributeProto::INT);
      a->set_i(values.at(0));
    } else {
      a->set_type(onnx::AttributeProto::INTS);
      for (int64_t v : values)
        a->add_ints(v);
    }
  }
  return n;
}

// One row of the table. The expected dims and values are looked at only when folds is true.
struct FoldCase {
  const char* name;
  onnx::NodeProto node;
  std::vector<TensorProto> inputs;  // an input of type UNDEFINED is unknown
  std::vector<int64_t> shape;       // of the first input, for Shape; empty: unknown
  bool folds;
  std::vector<int64_t> dims;
  std::vector<int64_t> values;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on a failure
// instead of its raw bytes, so it must stay in the namespace of FoldCase.
void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.name; }

// A fresh TensorProto has the data type UNDEFINED, which is the mark the test looks for.
const TensorProto kUnknown;

// Negative and oversized Slice bounds follow ONNX: from 1 to -1 over four values keeps positions 1
// and 2, giving {3, 448}, and an end of 100 over five values stops at 5. With a step of INT64_MAX,
// moving on from position 0 must not overflow, so only the first value is kept.
std::vector<FoldCase> cases()
{
  // The limits in the rows are chosen tightly. INT64_MAX / 2 + 1 is 2^62, and doubling it gives
  // 2^63, one more than int64 holds. Floats between 2^25 and 2^26 are 4 apart, so 2^25 + 2 is not
  // among them, although its division by 2 is exact.
  return {
      {"ShapeOfKnownDimensions", node("Shape", 1), {kUnknown}, {1, 3, 448, 448}, true, {4}, {1, 3, 448, 448}},
      {"ShapeOfAnOpenDimension", node("Shape", 1), {kUnknown}, {}, false, {}, {}},
      // The importer reads the whole shape whatever start and end say.
      {"ShapeFromStartToEndIsLeftUnknown",
       [] {
         // Built in place because node() writes only one attribute. Start 1 and end -1 would
         // select {3, 448}, while an importer that ignores them sees all four dimensions.
         onnx::NodeProto n = node("Shape", 1, "start", {1});
         onnx::AttributeProto* end = n.add_attribute();
         end->set_name("end");
         end->set_type(onnx::AttributeProto::INT);
         end->set_i(-1);
         return n;
       }(),
       {kUnknown}, {1, 3, 448, 448}, false, {}, {}},
      {"ShapeFromAStartIsLeftUnknown", node("Shape", 1, "start", {0}), {kUnknown}, {1, 3, 448, 448}, false, {}, {}},
      {"GatherOfAScalarIndex", node("Gather", 2), {ints({1, 3, 8}), ints({-1}, {})}, {}, true, {}, {8}},
      {"GatherOutOfRange", node("Gather", 2), {ints({1, 3, 8}), ints({3}, {})}, {}, false, {}, {}},
      {"UnsqueezeAtOpset13", node("Unsqueeze", 2), {ints({5}, {}), ints({0})}, {}, true, {1}, {5}},
      {"SqueezeByAttribute", node("Squeeze", 1, "axes", {0}), {ints({7}, {1, 1})}, {}, true, {1}, {7}},
      {"ConcatOfVectors", node("Concat", 3, "axis", {0}), {ints({1}), ints({2, 3}), ints({4})}, {}, true, {4}, {1, 2, 3, 4}},
      {"ConcatWithAnUnknownPart", node("Concat", 2, "axis", {0}), {ints({1}), kUnknown}, {}, false, {}, {}},
      {"SliceOfAVector", node("Slice", 4), {ints({1, 3, 448, 448}), ints({1}), ints({-1}), ints({0})}, {}, true, {2}, {3, 448}},
      {"SliceWithAStepOfTwo", node("Slice", 5), {ints({0, 1, 2, 3, 4}), ints({0}), ints({100}), ints({0}), ints({2})},
       {}, true, {3}, {0, 2, 4}},
      {"SliceWithAHugeStep", node("Slice", 5), {ints({0, 1, 2}), ints({0}), ints({3}), ints({0}), ints({INT64_MAX})},
       {}, true, {1}, {0}},
      {"AddBroadcastingAScalar", node("Add", 2), {ints({1, 2, 3}), ints({10}, {})}, {}, true, {3}, {11, 12, 13}},
      {"SubOfVectors", node("Sub", 2), {ints({5, 6}), ints({1, 2})}, {}, true, {2}, {4, 4}},
      {"MulThatOverflows", node("Mul", 2), {ints({INT64_MAX / 2 + 1}), ints({2})}, {}, false, {}, {}},
      // The importer rounds a quotient to the nearest, the runtimes truncate it: only exact ones
      // of values a float holds are worked out.
      {"DivExact", node("Div", 2), {ints({8, -8}), ints({2})}, {}, true, {2}, {4, -4}},
      {"DivNotExactIsLeftUnknown", node("Div", 2), {ints({3}), ints({4})}, {}, false, {}, {}},
      {"DivOfANegativeNotExactIsLeftUnknown", node("Div", 2), {ints({-7}), ints({2})}, {}, false, {}, {}},
      {"DivBeyondWhatAFloatHoldsIsLeftUnknown", node("Div", 2), {ints({(int64_t(1) << 25) + 2}), ints({2})}, {},
       false, {}, {}},
      {"CastOfWholeRealsToInt64", node("Cast", 1, "to", {TensorProto::INT64}), {reals({448.0f, -2.0f})}, {}, true,
       {2}, {448, -2}},
      {"CastOfAFractionToInt64IsLeftUnknown", node("Cast", 1, "to", {TensorProto::INT64}), {reals({1.0f, 2.5f})}, {},
       false, {}, {}},
      {"DivByZero", node("Div", 2), {ints({7}), ints({0})}, {}, false, {}, {}},
      {"CastToInt32", node("Cast", 1, "to", {TensorProto::INT32}), {ints({1, 2})}, {}, true, {2}, {1, 2}},
      {"CastToInt32ThatDoesNotFit", node("Cast", 1, "to", {TensorProto::INT32}), {ints({int64_t(1) << 40})}, {},
       false, {}, {}},
      {"ConstantOfShapeOfFewValues", node("ConstantOfShape", 1), {ints({2, 2})}, {}, true, {2, 2}, {}},
      {"ConstantOfShapeTooLargeToBeAShape", node("ConstantOfShape", 1), {ints({65536})}, {}, false, {}, {}},
      {"ConstantOfValueInts", node("Constant", 0, "value_ints", {4, 5}), {}, {}, true, {2}, {4, 5}},
      {"IdentityPassesThrough", node("Identity", 1), {ints({9})}, {}, true, {1}, {9}},
      {"AnOperationThatMakesNoShape", node("Relu", 1), {ints({9})}, {}, false, {}, {}},
  };
}

class ShapeFoldingTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(ShapeFoldingTest, WorksOutTheValueOrLeavesItToTheRun)
{
  const FoldCase& c = GetParam();
  std::vector<const TensorProto*> inputs;
  // Iterates by reference because the addresses are kept: they must point into the row itself, not
  // into a loop copy that is gone when foldNode runs.
  for (const TensorProto& t : c.inputs)
    inputs.push_back(t.data_type() == TensorProto::UNDEFINED ? nullptr : &t);
  TensorProto value;
  // An empty shape in the row is passed as null, so a row cannot describe a known shape of rank 0.
  const bool folded = lmvai::foldNode(c.node, inputs, c.shape.empty() ? nullptr : &c.shape, &value);
  // Stops the test on a mismatch, since value means nothing when the node was not folded.
  ASSERT_EQ(folded, c.folds);
  if (!folded)
    return;
  EXPECT_EQ(std::vector<int64_t>(value.dims().begin(), value.dims().end()), c.dims);
  // Integer results are read from the typed field that matches their data type; INT32 values are
  // widened so that a row can list both kinds as int64.
  if (value.data_type() == TensorProto::INT64)
    EXPECT_EQ(std::vector<int64_t>(value.int64_data().begin(), value.int64_data().end()), c.values);
  else if (value.data_type() == TensorProto::INT32)
    EXPECT_EQ(std::vector<int64_t>(value.int32_data().begin(), value.int32_data().end()), c.values);
  else
    EXPECT_EQ(value.float_data_size(), 4);  // ConstantOfShape: four zeros
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Operations, ShapeFoldingTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
