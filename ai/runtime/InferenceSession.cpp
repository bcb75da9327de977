#include "runtime/InferenceSession.h"

#include "runtime/OnnxModelCheck.h"

#include <onnx/onnx_pb.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <climits>
#include <mutex>
#include <unordered_set>

namespace lmvai {

struct InferenceSession::Net {
  cv::dnn::Net net;
  std::vector<cv::String> outputNames;
};

namespace {

// OpenCV's thread pool is process-wide. A session with an explicit thread count switches it for
// the length of its forward pass only, and such runs are serialised so that two of them never
// fight over the global setting; sessions on the runtime's defaults never touch it.
std::mutex& threadCountLock()
{
  static std::mutex lock;
  return lock;
}

std::vector<int64_t> declaredShape(const onnx::ValueInfoProto& info)
{
  std::vector<int64_t> shape;
  if (!info.has_type() || !info.type().has_tensor_type() ||
      !info.type().tensor_type().has_shape())
    return shape;
  for (const auto& dim : info.type().tensor_type().shape().dim())
    shape.push_back(dim.has_dim_value() && dim.dim_value() > 0 ? dim.dim_value() : -1);
  return shape;
}

// The shape a run reports: OpenCV keeps the runtime extents but folds away rank-1 tensors, so
// the declared rank wins when the declaration fits the element count.
std::vector<int64_t> runShape(const cv::Mat& mat, const std::vector<int64_t>& declared)
{
  std::vector<int64_t> actual;
  for (int i = 0; i < mat.dims; ++i)
    actual.push_back(mat.size[i]);
  if (declared.empty() || declared.size() == actual.size())
    return actual;
  int64_t known = 1;
  int unknown = -1;
  for (size_t i = 0; i < declared.size(); ++i) {
    if (declared[i] > 0) {
      known *= declared[i];
    } else if (unknown < 0) {
      unknown = static_cast<int>(i);
    } else {
      return actual;
    }
  }
  const int64_t total = static_cast<int64_t>(mat.total());
  std::vector<int64_t> shape = declared;
  if (unknown >= 0) {
    if (known <= 0 || total % known != 0)
      return actual;
    shape[unknown] = total / known;
  } else if (known != total) {
    return actual;
  }
  return shape;
}

// The bytes the layers' outputs take on a first run with this input, as the importer works out
// their shapes; -1 when it cannot before the run.
int64_t firstRunBytes(cv::dnn::Net& net, const cv::dnn::MatShape& input)
{
  std::vector<int> layers;
  std::vector<std::vector<cv::dnn::MatShape>> in, out;
  try {
    net.getLayersShapes(input, layers, in, out);
  } catch (const std::exception&) {
    return -1;
  }
  std::vector<std::vector<int>> shapes;
  for (const auto& layer : out)
    shapes.insert(shapes.end(), layer.begin(), layer.end());
  return tensorBytes(shapes);
}

} // namespace

int64_t tensorBytes(const std::vector<std::vector<int>>& shapes)
{
  int64_t total = 0;
  for (const auto& shape : shapes) {
    int64_t bytes = sizeof(float);
    for (int d : shape) {
      if (d < 0 || __builtin_mul_overflow(bytes, static_cast<int64_t>(d), &bytes))
        return INT64_MAX;
    }
    if (__builtin_add_overflow(total, bytes, &total))
      return INT64_MAX;
  }
  return total;
}

InferenceSession::InferenceSession() = default;
InferenceSession::~InferenceSession() = default;

std::unique_ptr<InferenceSession> InferenceSession::create(const void* bytes, size_t length,
                                                           const SessionOptions& options,
                                                           std::string* error)
{
  auto fail = [error](const std::string& why) {
    if (error)
      *error = why;
    return std::unique_ptr<InferenceSession>();
  };
  if (!bytes || length == 0)
    return fail("empty model");
  if (length > static_cast<size_t>(INT_MAX))
    return fail("model larger than 2 GB");

  onnx::ModelProto model;
  if (!model.ParseFromArray(bytes, static_cast<int>(length)) || !model.has_graph())
    return fail("not an ONNX model");
  std::string why;
  if (!checkOnnxModel(model, &why))
    return fail("network refused: " + why);

  std::unique_ptr<InferenceSession> session(new InferenceSession());
  session->m_options = options;
  const onnx::GraphProto& graph = model.graph();
  // Older exporters list the weights among the graph inputs; only real inputs are fed.
  std::unordered_set<std::string> weights;
  for (const auto& init : graph.initializer())
    weights.insert(init.name());
  for (const auto& in : graph.input()) {
    if (!weights.count(in.name()))
      session->m_inputs.push_back({in.name(), declaredShape(in)});
  }
  for (const auto& out : graph.output())
    session->m_outputs.push_back({out.name(), declaredShape(out)});
  if (session->m_outputs.empty())
    return fail("model declares no output");

  session->m_net.reset(new Net());
  try {
    session->m_net->net = cv::dnn::readNetFromONNX(static_cast<const char*>(bytes), length);
  } catch (const cv::Exception& e) {
    return fail(std::string("network not readable: ") + e.what());
  } catch (const std::exception& e) {
    return fail(std::string("network not readable: ") + e.what());
  }
  if (session->m_net->net.empty())
    return fail("network not readable");
  for (const auto& out : session->m_outputs) {
    if (session->m_net->net.getLayerId(out.name) < 0)
      return fail("output " + out.name + " is not produced by any layer");
    session->m_net->outputNames.push_back(out.name);
  }
  // The importer's own shapes for the input the engine feeds (a batch of one, open dimensions
  // one): a network the check let through whose first run would ask for more memory than the
  // container checker ever grants is refused here, before any run allocates it.
  if (session->m_inputs.size() == 1) {
    cv::dnn::MatShape shape;
    for (int64_t d : session->m_inputs[0].shape)
      shape.push_back(d > 0 && d <= INT_MAX ? static_cast<int>(d) : 1);
    if (!shape.empty())
      shape[0] = 1;
    // -1: shapes the importer works out only at the run; the run's own checks hold.
    const int64_t bytes = firstRunBytes(session->m_net->net, shape);
    if (bytes > kMaxFirstRunBytes)
      return fail("network refused: its first run would need " + std::to_string(bytes >> 20) + " MB");
  }
  return session;
}

bool InferenceSession::run(const std::vector<InputTensor>& inputs,
                           std::vector<FloatTensor>* outputs, std::string* error)
{
  auto fail = [error](const std::string& why) {
    if (error)
      *error = why;
    return false;
  };
  if (!outputs)
    return fail("no output list");
  outputs->clear();
  try {
    for (const InputTensor& in : inputs) {
      if (!in.values || in.shape.empty())
        return fail("input " + in.name + " without values");
      std::vector<int> sizes;
      for (int64_t d : in.shape) {
        if (d <= 0 || d > INT_MAX)
          return fail("input " + in.name + " has an unusable dimension");
        sizes.push_back(static_cast<int>(d));
      }
      // A header over the caller's values; setInput copies them into the network.
      const cv::Mat blob(static_cast<int>(sizes.size()), sizes.data(), CV_32F,
                         const_cast<float*>(in.values));
      m_net->net.setInput(blob, in.name);
    }
    std::vector<cv::Mat> mats;
    const int threads = m_options.intraOpThreads;
    if (threads > 0) {
      std::lock_guard<std::mutex> guard(threadCountLock());
      const int previous = cv::getNumThreads();
      if (previous != threads)
        cv::setNumThreads(threads);
      try {
        m_net->net.forward(mats, m_net->outputNames);
      } catch (...) {
        if (previous != threads)
          cv::setNumThreads(previous);
        throw;
      }
      if (previous != threads)
        cv::setNumThreads(previous);
    } else {
      m_net->net.forward(mats, m_net->outputNames);
    }
    if (mats.size() != m_outputs.size())
      return fail("network produced an unexpected number of outputs");
    outputs->resize(mats.size());
    for (size_t i = 0; i < mats.size(); ++i) {
      cv::Mat mat = mats[i];
      if (mat.depth() != CV_32F)
        mat.convertTo(mat, CV_32F);
      if (!mat.isContinuous())
        mat = mat.clone();
      FloatTensor& out = (*outputs)[i];
      out.shape = runShape(mat, m_outputs[i].shape);
      const float* first = mat.ptr<float>();
      out.values.assign(first, first + mat.total() * mat.channels());
    }
  } catch (const cv::Exception& e) {
    outputs->clear();
    return fail(std::string("inference failed: ") + e.what());
  } catch (const std::exception& e) {
    outputs->clear();
    return fail(std::string("inference failed: ") + e.what());
  }
  return true;
}

} // namespace lmvai
