/*
 * Works out single ONNX nodes whose inputs are already constant. foldNode picks a handler by
 * operator name; the handler decodes the tensors it needs into Value objects, computes a new
 * Value, and foldNode encodes that back into a TensorProto. Nothing is remembered between calls,
 * so a chain of nodes folds only when each result is handed in as an input of the next. False from
 * a handler means the value stays unknown, and the caller's tensor is then left as it was. Element
 * counts are bounded by product before handlers loop over data or allocate from a computed shape.
 */
#include "runtime/ShapeFolding.h"

#include <onnx/onnx_pb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace lmvai {

namespace {

using onnx::AttributeProto;
using onnx::NodeProto;
using onnx::TensorProto;

// Integers from 0 to this a float holds exactly.
constexpr int64_t kMaxExactInFloat = int64_t(1) << 24;

// A tensor's values as integers or, for the real types, as doubles.
struct Value {
  // The type decides which of the two vectors counts; the other may hold leftovers from an earlier
  // read and must be ignored, as size() does. The default, INT64 without dimensions, describes a
  // scalar, so it needs exactly one value to be consistent.
  int32_t type = TensorProto::INT64;
  std::vector<int64_t> dims;
  std::vector<int64_t> ints;
  std::vector<double> reals;

  bool isInt() const { return type == TensorProto::INT64 || type == TensorProto::INT32; }
  bool isReal() const { return type == TensorProto::FLOAT || type == TensorProto::DOUBLE; }
  size_t size() const { return isInt() ? ints.size() : reals.size(); }
};

// Gives 1 for a scalar and -1 for a negative dimension or a running product above
// kMaxFoldedElements. Dividing the limit, instead of multiplying first, keeps the test itself from
// overflowing: {64, 64} passes since 64 is not above 4096 / 64, while {64, 65} fails since 64 is
// above 63.
int64_t product(const std::vector<int64_t>& dims)
{
  int64_t n = 1;
  for (int64_t d : dims) {
    // The d > 0 test keeps a zero dimension out of the division. Such a dimension is valid and
    // makes the product 0, an empty tensor.
    if (d < 0 || (d > 0 && n > kMaxFoldedElements / d))
      return -1;
    n *= d;
  }
  return n;
}

// Copies the bytes into typed storage instead of casting the pointer, because the bytes of a
// string carry no promise of alignment for T. The count comes from the bytes present, not from the
// declared dimensions; read compares the two.
template <typename T>
std::vector<T> rawValues(const std::string& raw)
{
  std::vector<T> v(raw.size() / sizeof(T));
  if (!v.empty())
    std::memcpy(v.data(), raw.data(), v.size() * sizeof(T));
  return v;
}

// Decodes a tensor into a Value, widening INT32 to 64 bits and FLOAT to double so the handlers
// need only two representations. False can leave *v partly filled, so callers must drop it then.
bool read(const TensorProto& t, Value* v)
{
  v->type = t.data_type();
  v->dims.assign(t.dims().begin(), t.dims().end());
  const int64_t n = product(v->dims);
  if (n < 0)
    return false;
  // A tensor keeps its values either as raw bytes or in the repeated field of its type; raw bytes
  // win when they are present.
  const bool raw = t.has_raw_data();
  switch (t.data_type()) {
  case TensorProto::INT64:
    if (raw) {
      v->ints = rawValues<int64_t>(t.raw_data());
    } else {
      v->ints.assign(t.int64_data().begin(), t.int64_data().end());
    }
    break;
  case TensorProto::INT32:
    if (raw) {
      const std::vector<int32_t> w = rawValues<int32_t>(t.raw_data());
      v->ints.assign(w.begin(), w.end());
    } else {
      v->ints.assign(t.int32_data().begin(), t.int32_data().end());
    }
    break;
  case TensorProto::FLOAT:
    if (raw) {
      const std::vector<float> w = rawValues<float>(t.raw_data());
      v->reals.assign(w.begin(), w.end());
    } else {
      v->reals.assign(t.float_data().begin(), t.float_data().end());
    }
    break;
  case TensorProto::DOUBLE:
    if (raw) {
      v->reals = rawValues<double>(t.raw_data());
    } else {
      v->reals.assign(t.double_data().begin(), t.double_data().end());
    }
    break;
  // Every other element type, such as booleans, strings or half floats, is left unknown.
  default:
    return false;
  }
  // The values held must match the dimensions exactly. Handlers index ints and reals by positions
  // derived from dims, so a tensor declaring {4} but carrying 3 values would be read past its end
  // without this.
  return static_cast<int64_t>(v->size()) == n;
}

// An input the node does not have, one whose value is unknown and one that cannot be decoded all
// give the same false.
bool readInput(const std::vector<const TensorProto*>& inputs, size_t i, Value* v)
{
  return i < inputs.size() && inputs[i] && read(*inputs[i], v);
}

// Encodes into the typed repeated fields, never raw bytes, after clearing whatever the tensor
// held. The narrowing to 32 bits relies on the handlers having passed computed INT32 values
// through fitsType. The default branch is for DOUBLE, the one type left that a folded Value can
// have.
void write(const Value& v, TensorProto* t)
{
  t->Clear();
  t->set_data_type(v.type);
  for (int64_t d : v.dims)
    t->add_dims(d);
  switch (v.type) {
  case TensorProto::INT64:
    for (int64_t x : v.ints)
      t->add_int64_data(x);
    break;
  case TensorProto::INT32:
    for (int64_t x : v.ints)
      t->add_int32_data(static_cast<int32_t>(x));
    break;
  case TensorProto::FLOAT:
    for (double x : v.reals)
      t->add_float_data(static_cast<float>(x));
    break;
  default:
    for (double x : v.reals)
      t->add_double_data(x);
    break;
  }
}

// The pointer leads into the node and lives no longer than it does. Null means the attribute is
// absent, which callers treat differently from one that is present but empty.
const AttributeProto* attribute(const NodeProto& node, const char* name)
{
  for (const auto& a : node.attribute()) {
    if (a.name() == name)
      return &a;
  }
  return nullptr;
}

// INT32 results are computed in 64 bits, so the narrower range has to be checked apart from 64-bit
// overflow: 2147483647 + 1 fits an int64_t but not its declared type.
bool fitsType(int64_t x, int32_t type)
{
  return type != TensorProto::INT32 || (x >= INT32_MIN && x <= INT32_MAX);
}

// An axis of rank r, counted from the end when negative; -1 when out of range.
int64_t axisOf(int64_t axis, int64_t rank)
{
  // For rank 4, -1 becomes 3 and -4 becomes 0, while 4 and -5 are refused. Rank 0 has no valid
  // axis at all.
  if (axis < -rank || axis >= rank)
    return -1;
  return axis < 0 ? axis + rank : axis;
}

// Axes from the attribute (older operator sets) or from the second input.
bool axesOf(const NodeProto& node, const std::vector<const TensorProto*>& inputs, bool* given,
            std::vector<int64_t>* axes)
{
  *given = false;
  axes->clear();
  if (const AttributeProto* a = attribute(node, "axes")) {
    *given = true;
    axes->assign(a->ints().begin(), a->ints().end());
    return true;
  }
  // An empty input name is how ONNX marks an omitted optional input. An axes input that is named
  // but unknown must fail, since treating it as omitted would squeeze the wrong dimensions.
  if (node.input_size() > 1 && !node.input(1).empty()) {
    Value v;
    if (!readInput(inputs, 1, &v) || !v.isInt())
      return false;
    *given = true;
    *axes = v.ints;
  }
  return true;
}

// The importer reads every dimension whatever start and end say: a Shape that names them is
// left unknown, as is anything made from it.
bool shapeOp(const NodeProto& node, const std::vector<int64_t>* dims, Value* out)
{
  if (!dims || attribute(node, "start") || attribute(node, "end"))
    return false;
  out->type = TensorProto::INT64;
  // The dimensions themselves become the data: an input of {1, 3, 224, 224} yields those four
  // numbers as a vector of dimensions {4}.
  out->ints = *dims;
  out->dims = {static_cast<int64_t>(out->ints.size())};
  return true;
}

// Converts between the four types Value can hold and keeps the dimensions. A target of any other
// type, or a value the target integer type cannot represent, fails the whole cast.
bool castOp(const NodeProto& node, const Value& in, Value* out)
{
  const AttributeProto* to = attribute(node, "to");
  if (!to)
    return false;
  out->type = static_cast<int32_t>(to->i());
  out->dims = in.dims;
  if (out->isInt()) {
    if (in.isInt()) {
      out->ints = in.ints;
    } else {
      // The importer rounds where the runtimes truncate: only whole values mean one thing.
      for (double x : in.reals) {
        // The bounds lie just inside the int64_t range, about 9.22e18, because converting a double
        // outside that range is undefined. NaN and infinities fail too, and 2.5 fails where 2.0
        // passes.
        if (!std::isfinite(x) || x <= -9.2e18 || x >= 9.2e18 || x != std::trunc(x))
          return false;
        out->ints.push_back(static_cast<int64_t>(x));
      }
    }
    // Runs for integer sources as well, so casting 3000000000 from INT64 to INT32 is refused
    // instead of wrapping.
    for (int64_t x : out->ints) {
      if (!fitsType(x, out->type))
        return false;
    }
    return true;
  }
  if (!out->isReal())
    return false;
  if (in.isInt()) {
    for (int64_t x : in.ints)
      out->reals.push_back(static_cast<double>(x));
  } else {
    out->reals = in.reals;
  }
  // Rounds to float precision now, so that later steps see the value a FLOAT tensor really holds
  // and not the more precise double.
  if (out->type == TensorProto::FLOAT) {
    for (double& x : out->reals)
      x = static_cast<float>(x);
  }
  return true;
}

// Joins parts of equal type and rank that agree in every dimension but the axis. Scalars are
// refused, because axisOf finds no axis in rank 0.
bool concatOp(const NodeProto& node, const std::vector<const TensorProto*>& inputs, Value* out)
{
  if (node.input_size() == 0)
    return false;
  std::vector<Value> parts(static_cast<size_t>(node.input_size()));
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!readInput(inputs, i, &parts[i]) || parts[i].type != parts[0].type ||
        parts[i].dims.size() != parts[0].dims.size())
      return false;
  }
  const int64_t rank = static_cast<int64_t>(parts[0].dims.size());
  const AttributeProto* a = attribute(node, "axis");
  const int64_t axis = axisOf(a ? a->i() : 0, rank);
  if (axis < 0)
    return false;
  out->type = parts[0].type;
  out->dims = parts[0].dims;
  // Starts the joined axis at zero, so that the loop below can add the extent of each part, the
  // first included.
  out->dims[static_cast<size_t>(axis)] = 0;
  for (const Value& p : parts) {
    for (int64_t d = 0; d < rank; ++d) {
      if (d != axis && p.dims[static_cast<size_t>(d)] != parts[0].dims[static_cast<size_t>(d)])
        return false;
    }
    out->dims[static_cast<size_t>(axis)] += p.dims[static_cast<size_t>(axis)];
  }
  if (product(out->dims) < 0)
    return false;
  // Blocks of the axis and the dimensions after it, taken in turn from each part.
  int64_t outer = 1;
  for (int64_t d = 0; d < axis; ++d)
    outer *= out->dims[static_cast<size_t>(d)];
  // Joining {2, 1} and {2, 3} on axis 1 gives outer = 2 and blocks of 1 and 3 values: the result
  // takes one value from the first part and three from the second, then does so once more.
  for (int64_t o = 0; o < outer; ++o) {
    for (const Value& p : parts) {
      const size_t block = outer > 0 ? p.size() / static_cast<size_t>(outer) : 0;
      const size_t from = static_cast<size_t>(o) * block;
      if (p.isInt())
        out->ints.insert(out->ints.end(), p.ints.begin() + from, p.ints.begin() + from + block);
      else
        out->reals.insert(out->reals.end(), p.reals.begin() + from, p.reals.begin() + from + block);
    }
  }
  return true;
}

// Slices of vectors, the only ones shape subgraphs make.
bool sliceOp(const NodeProto& node, const std::vector<const TensorProto*>& inputs, Value* out)
{
  Value data;
  if (!readInput(inputs, 0, &data) || data.dims.size() != 1)
    return false;
  // These defaults hold when axes or steps are not supplied. The attribute form reads no steps, so
  // its step stays 1.
  std::vector<int64_t> starts, ends, axes{0}, steps{1};
  if (const AttributeProto* s = attribute(node, "starts")) {
    starts.assign(s->ints().begin(), s->ints().end());
    if (const AttributeProto* e = attribute(node, "ends"))
      ends.assign(e->ints().begin(), e->ints().end());
    if (const AttributeProto* a = attribute(node, "axes"))
      axes.assign(a->ints().begin(), a->ints().end());
  } else {
    Value v;
    // v is reused for each input, which works because read replaces both its type and its
    // integers.
    if (!readInput(inputs, 1, &v) || !v.isInt())
      return false;
    starts = v.ints;
    if (!readInput(inputs, 2, &v) || !v.isInt())
      return false;
    ends = v.ints;
    if (node.input_size() > 3 && !node.input(3).empty()) {
      if (!readInput(inputs, 3, &v) || !v.isInt())
        return false;
      axes = v.ints;
    }
    if (node.input_size() > 4 && !node.input(4).empty()) {
      if (!readInput(inputs, 4, &v) || !v.isInt())
        return false;
      steps = v.ints;
    }
  }
  // A vector has one axis, so exactly one start, end, axis and step make sense. A zero step would
  // never advance the loops below.
  if (starts.size() != 1 || ends.size() != 1 || axes.size() != 1 || steps.size() != 1 ||
      axisOf(axes[0], 1) != 0 || steps[0] == 0)
    return false;
  const int64_t n = data.dims[0];
  // A step past the end takes one value at most; so bounded, the walk cannot overflow.
  const int64_t step = steps[0] > n ? n + 1 : (steps[0] < -n ? -n - 1 : steps[0]);
  // Counts negative positions from the end and then limits them to the given range. With n = 4, -1
  // becomes 3, and a huge end such as INT64_MAX becomes most.
  auto clamp = [n](int64_t x, int64_t least, int64_t most) {
    if (x < 0)
      x = x < -n ? least : x + n;
    return x < least ? least : (x > most ? most : x);
  };
  out->type = data.type;
  if (step > 0) {
    const int64_t begin = clamp(starts[0], 0, n);
    const int64_t end = clamp(ends[0], 0, n);
    for (int64_t i = begin; i < end; i += step) {
      if (data.isInt())
        out->ints.push_back(data.ints[static_cast<size_t>(i)]);
      else
        out->reals.push_back(data.reals[static_cast<size_t>(i)]);
    }
  } else {
    // Walking backwards, the end is exclusive and must be able to lie before element 0, hence the
    // lower limit of -1. For n = 4, start -1, end INT64_MIN and step -1, begin is 3 and end is -1,
    // which takes elements 3, 2, 1 and 0.
    const int64_t begin = clamp(starts[0], -1, n - 1);
    const int64_t end = clamp(ends[0], -1, n - 1);
    for (int64_t i = begin; i > end; i += step) {
      if (data.isInt())
        out->ints.push_back(data.ints[static_cast<size_t>(i)]);
      else
        out->reals.push_back(data.reals[static_cast<size_t>(i)]);
    }
  }
  out->dims = {static_cast<int64_t>(out->size())};
  return true;
}

// Gathers from vectors, the only ones shape subgraphs make.
bool gatherOp(const NodeProto& node, const std::vector<const TensorProto*>& inputs, Value* out)
{
  Value data, indices;
  if (!readInput(inputs, 0, &data) || !readInput(inputs, 1, &indices) || !indices.isInt() ||
      data.dims.size() != 1)
    return false;
  const AttributeProto* a = attribute(node, "axis");
  if (a && axisOf(a->i(), 1) != 0)
    return false;
  const int64_t n = data.dims[0];
  out->type = data.type;
  // The result has the shape of the indices, so a scalar index gives a scalar: index -1 into {1,
  // 3, 224, 224} yields 224 without dimensions.
  out->dims = indices.dims;
  for (int64_t i : indices.ints) {
    if (i < -n || i >= n)
      return false;
    const size_t at = static_cast<size_t>(i < 0 ? i + n : i);
    if (data.isInt())
      out->ints.push_back(data.ints[at]);
    else
      out->reals.push_back(data.reals[at]);
  }
  return true;
}

// Only the dimensions change; the values and their order are copied from the input as they are.
bool squeezeOp(const NodeProto& node, const std::vector<const TensorProto*>& inputs, bool squeeze,
               Value* out)
{
  Value data;
  if (!readInput(inputs, 0, &data))
    return false;
  bool given = false;
  std::vector<int64_t> axes;
  if (!axesOf(node, inputs, &given, &axes))
    return false;
  *out = data;
  const int64_t rank = static_cast<int64_t>(data.dims.size());
  if (squeeze) {
    // Without axes every dimension is a candidate and the loop that rebuilds dims drops those
    // equal to 1: {1, 3, 1} becomes {3}. With axes {0} only the first goes, leaving {3, 1}.
    std::vector<bool> drop(data.dims.size(), !given);
    for (int64_t a : axes) {
      const int64_t at = axisOf(a, rank);
      if (at < 0 || data.dims[static_cast<size_t>(at)] != 1)
        return false;
      drop[static_cast<size_t>(at)] = true;
    }
    out->dims.clear();
    for (size_t i = 0; i < data.dims.size(); ++i) {
      if (!(drop[i] && data.dims[i] == 1))
        out->dims.push_back(data.dims[i]);
    }
    return true;
  }
  if (!given)
    return false;
  // Axes of Unsqueeze count in the result, not in the input: {3} with axes {0, 2} has result rank
  // 3 and becomes {1, 3, 1}.
  const int64_t outRank = rank + static_cast<int64_t>(axes.size());
  std::vector<bool> added(static_cast<size_t>(outRank), false);
  for (int64_t a : axes) {
    const int64_t at = axisOf(a, outRank);
    // Refusing duplicates keeps the number of added places equal to axes.size(), so exactly rank
    // places remain and next cannot run past data.dims.
    if (at < 0 || added[static_cast<size_t>(at)])
      return false;
    added[static_cast<size_t>(at)] = true;
  }
  out->dims.clear();
  size_t next = 0;
  for (int64_t i = 0; i < outRank; ++i)
    out->dims.push_back(added[static_cast<size_t>(i)] ? 1 : data.dims[next++]);
  return true;
}

// Integer Add, Sub, Mul and Div with the usual broadcasting. The importer divides in floating
// point and rounds to the nearest, the runtimes truncate: a Div is worked out only where the two
// agree, an exact quotient of values a float holds exactly.
bool arithmeticOp(const std::string& op, const std::vector<const TensorProto*>& inputs, Value* out)
{
  Value a, b;
  if (!readInput(inputs, 0, &a) || !readInput(inputs, 1, &b) || !a.isInt() || a.type != b.type)
    return false;
  const size_t rank = std::max(a.dims.size(), b.dims.size());
  // Broadcasting lines dimensions up from the right, so the shorter list is padded with ones in
  // front: {3} against {2, 3} is treated as {1, 3}.
  std::vector<int64_t> da(rank - a.dims.size(), 1), db(rank - b.dims.size(), 1);
  da.insert(da.end(), a.dims.begin(), a.dims.end());
  db.insert(db.end(), b.dims.begin(), b.dims.end());
  out->type = a.type;
  for (size_t i = 0; i < rank; ++i) {
    if (da[i] != db[i] && da[i] != 1 && db[i] != 1)
      return false;
    out->dims.push_back(da[i] == 1 ? db[i] : da[i]);
  }
  const int64_t n = product(out->dims);
  if (n < 0)
    return false;
  // Index of element k of the result in an input of dimensions d (broadcast where d is 1).
  auto indexIn = [&](int64_t k, const std::vector<int64_t>& d) {
    // Peels coordinates off k from the last dimension. For a result of {2, 3} and an input of {1,
    // 3}, k = 4 is row 1, column 1; the row is skipped as broadcast and the index is 1.
    int64_t index = 0;
    int64_t stride = 1;
    for (size_t i = rank; i-- > 0;) {
      const int64_t coordinate = k % out->dims[i];
      k /= out->dims[i];
      if (d[i] != 1)
        index += coordinate * stride;
      stride *= d[i];
    }
    return static_cast<size_t>(index);
  };
  // An empty result never enters this loop, which also keeps indexIn from dividing by a zero
  // dimension.
  for (int64_t k = 0; k < n; ++k) {
    const int64_t x = a.ints[indexIn(k, da)];
    const int64_t y = b.ints[indexIn(k, db)];
    int64_t r = 0;
    bool overflow = false;
    if (op == "Add") {
      overflow = __builtin_add_overflow(x, y, &r);
    } else if (op == "Sub") {
      overflow = __builtin_sub_overflow(x, y, &r);
    } else if (op == "Mul") {
      overflow = __builtin_mul_overflow(x, y, &r);
    } else {
      if (y == 0 || x < -kMaxExactInFloat || x > kMaxExactInFloat || y < -kMaxExactInFloat ||
          y > kMaxExactInFloat || x % y != 0)
        return false;
      r = x / y;
    }
    if (overflow || !fitsType(r, out->type))
      return false;
    out->ints.push_back(r);
  }
  return true;
}

bool constantOfShapeOp(const NodeProto& node, const std::vector<const TensorProto*>& inputs, Value* out)
{
  Value shape;
  if (!readInput(inputs, 0, &shape) || !shape.isInt() || shape.dims.size() != 1)
    return false;
  // The input's values are the output's dimensions: {2, 3} makes six elements, and an empty vector
  // makes a scalar. The product is checked before anything of that size is allocated.
  out->dims = shape.ints;
  const int64_t n = product(out->dims);
  if (n < 0)
    return false;
  Value fill;
  // Without a value attribute the fill is a FLOAT zero. A given one sets both the type and the
  // number, and must hold exactly one element.
  fill.type = TensorProto::FLOAT;
  fill.reals = {0.0};
  if (const AttributeProto* a = attribute(node, "value")) {
    if (!a->has_t() || !read(a->t(), &fill) || fill.size() != 1)
      return false;
  }
  out->type = fill.type;
  if (fill.isInt())
    out->ints.assign(static_cast<size_t>(n), fill.ints[0]);
  else
    out->reals.assign(static_cast<size_t>(n), fill.reals[0]);
  return true;
}

// Takes the tensor, single integer or integer list form; a constant given any other way stays
// unknown. value_int leaves dims empty and so makes a scalar, while value_ints makes a vector.
bool constantOp(const NodeProto& node, Value* out)
{
  if (const AttributeProto* a = attribute(node, "value"))
    return a->has_t() && read(a->t(), out);
  if (const AttributeProto* a = attribute(node, "value_int")) {
    out->type = TensorProto::INT64;
    out->ints = {a->i()};
    return true;
  }
  if (const AttributeProto* a = attribute(node, "value_ints")) {
    out->type = TensorProto::INT64;
    out->ints.assign(a->ints().begin(), a->ints().end());
    out->dims = {static_cast<int64_t>(out->ints.size())};
    return true;
  }
  return false;
}

} // namespace

bool foldNode(const NodeProto& node, const std::vector<const TensorProto*>& inputs,
              const std::vector<int64_t>* shapeOfFirstInput, TensorProto* value)
{
  const std::string& op = node.op_type();
  // Operators of other domains may share a name with a standard one and mean something else.
  if (!node.domain().empty() && node.domain() != "ai.onnx")
    return false;
  Value out;
  bool folded = false;
  if (op == "Constant") {
    folded = constantOp(node, &out);
  } else if (op == "Shape") {
    folded = shapeOp(node, shapeOfFirstInput, &out);
  } else if (op == "Identity") {
    folded = readInput(inputs, 0, &out);
  } else if (op == "Cast") {
    Value in;
    folded = readInput(inputs, 0, &in) && castOp(node, in, &out);
  } else if (op == "Concat") {
    folded = concatOp(node, inputs, &out);
  } else if (op == "Slice") {
    folded = sliceOp(node, inputs, &out);
  } else if (op == "Gather") {
    folded = gatherOp(node, inputs, &out);
  } else if (op == "Squeeze" || op == "Unsqueeze") {
    folded = squeezeOp(node, inputs, op == "Squeeze", &out);
  } else if (op == "Add" || op == "Sub" || op == "Mul" || op == "Div") {
    folded = arithmeticOp(op, inputs, &out);
  } else if (op == "ConstantOfShape") {
    folded = constantOfShapeOp(node, inputs, &out);
  }
  // Last check for all handlers: product gives -1 for an oversized result, which equals no size,
  // so a value_ints list of 5000 entries is refused here. Only after it is the caller's tensor
  // written.
  if (!folded || product(out.dims) != static_cast<int64_t>(out.size()))
    return false;
  write(out, value);
  return true;
}

} // namespace lmvai
