// The values of the small integer subgraphs that exporters build shapes with: a Shape read, cut with
// Slice or Gather, worked on with integer Add, Sub, Mul and Div, turned with Cast, Squeeze and
// Unsqueeze and joined with Concat, or a ConstantOfShape. The importer works these out itself while
// it reads the network and then allocates what they say, so the model check works them out first,
// with the same rules, and bounds the shapes they make as it bounds constant ones. Where the
// importer's rules are not the runtimes' (it rounds a quotient or a real cast to an integer, and
// reads a whole shape whatever start and end say) the value is left unknown, and a shape made from
// it is refused.
#ifndef LUMIVO_AI_SHAPEFOLDING_H
#define LUMIVO_AI_SHAPEFOLDING_H

#include <cstdint>
#include <vector>

namespace onnx {
class NodeProto;
class TensorProto;
}

namespace lmvai {

// Elements a worked-out value may have: shapes, pads and axes have a handful; anything larger is
// data, not a shape, and is left to the run.
constexpr int64_t kMaxFoldedElements = 4096;

// The value of the node's first output, from the values of its inputs (null where one is not
// known) and, for Shape, the dimensions of its input (null unless every one is known). False when
// the node is not one of the operations above, an input it needs is not known, or the result
// would overflow, divide by zero or exceed kMaxFoldedElements.
bool foldNode(const onnx::NodeProto& node, const std::vector<const onnx::TensorProto*>& inputs,
              const std::vector<int64_t>* shapeOfFirstInput, onnx::TensorProto* value);

} // namespace lmvai

#endif
