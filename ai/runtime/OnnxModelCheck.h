// The check a network passes before OpenCV's ONNX importer sees it. The importer trusts what a
// model file says: tensors that promise more values than they hold, weights with a zero dimension,
// permutations beyond a tensor's rank, inputs that name nothing, reshapes to more values than
// there are. A model container comes from a folder the user can write, so its network is checked
// here, with libonnx, and refused with a reason instead of reaching code that would read outside
// its buffers or divide by zero.
#ifndef LUMIVO_AI_ONNXMODELCHECK_H
#define LUMIVO_AI_ONNXMODELCHECK_H

#include <cstdint>
#include <string>

namespace onnx {
class ModelProto;
}

namespace lmvai {

// Elements one tensor may declare or carry, and all initializers together.
constexpr int64_t kMaxTensorElements = int64_t(1) << 26;
constexpr int64_t kMaxWeightElements = int64_t(1) << 28;

// Work one run may take at the input the engine feeds: the multiply-adds of convolutions and
// matrix products, and for every other operation its output values times the window each reads
// (poolings, reductions, element-wise work, copies); a hundred times the work of the largest
// network the system ships or tests.
constexpr int64_t kMaxMultiplyAdds = int64_t(20) * 1000 * 1000 * 1000;

// True when the network may go to the importer; otherwise *why says what is wrong with it.
// *multiplyAdds, when given, receives the work counted for a network that passes.
bool checkOnnxModel(const onnx::ModelProto& model, std::string* why, int64_t* multiplyAdds = nullptr);

} // namespace lmvai

#endif
