// The inference session of one network: created from ONNX bytes held in memory, with the network's
// declared inputs and outputs (names and shapes, as the model file states them), run on float32
// tensors. It stands in for the missing inference runtime; OpenCV's dnn module does the
// arithmetic and libonnx reads the declarations. Errors come back as values, never as exceptions.
#ifndef LUMIVO_AI_INFERENCESESSION_H
#define LUMIVO_AI_INFERENCESESSION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lmvai {

// Declared tensor: a dimension that the model leaves open (symbolic or missing) reads -1.
struct TensorInfo {
  std::string name;
  std::vector<int64_t> shape;
};

// Thread counts of a session; 0 keeps the runtime's own defaults.
struct SessionOptions {
  int intraOpThreads = 0;
  int interOpThreads = 0;
};

// Input of one run: the caller keeps the values alive for the duration of run().
struct InputTensor {
  std::string name;
  std::vector<int64_t> shape;
  const float* values = nullptr;
};

struct FloatTensor {
  std::vector<int64_t> shape;
  std::vector<float> values;

  size_t elementCount() const { return values.size(); }
};

// What one run may allocate for its tensors: the memory the container checker grants a whole
// process.
constexpr int64_t kMaxFirstRunBytes = int64_t(4) << 30;

// Bytes of float tensors of these shapes, counted in 64 bits (INT64_MAX when even that would not
// hold them): the importer's own sum is an int per layer and wraps at 2 GiB.
int64_t tensorBytes(const std::vector<std::vector<int>>& shapes);

class InferenceSession {
public:
  ~InferenceSession();
  InferenceSession(const InferenceSession&) = delete;
  InferenceSession& operator=(const InferenceSession&) = delete;

  // Null with a reason in *error when the bytes are no readable network.
  static std::unique_ptr<InferenceSession> create(const void* bytes, size_t length,
                                                  const SessionOptions& options,
                                                  std::string* error);

  const std::vector<TensorInfo>& inputs() const { return m_inputs; }
  const std::vector<TensorInfo>& outputs() const { return m_outputs; }
  const SessionOptions& options() const { return m_options; }

  // Runs the network once and fills one tensor per declared output, in declaration order.
  bool run(const std::vector<InputTensor>& inputs, std::vector<FloatTensor>* outputs,
           std::string* error);

private:
  struct Net;
  InferenceSession();

  std::unique_ptr<Net> m_net;
  std::vector<TensorInfo> m_inputs;
  std::vector<TensorInfo> m_outputs;
  SessionOptions m_options;
};

} // namespace lmvai

#endif
