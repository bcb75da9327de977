// A scene-classification-sized network (448 × 448 × 3 input, three strided convolutions, 20
// classes) run through our inference session and, in the same process, through OpenCV dnn with
// nothing around it. The session's overhead beyond the bare forward pass is the ratio of the two.
#include "aiengine/LMVAIEngine.h"
#include "runtime/InferenceSession.h"

#include <benchmark/benchmark.h>
#include <onnx/onnx_pb.h>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds a small convolutional classifier in memory as ONNX bytes and times it on four routes:
// bare OpenCV dnn, the inference session, both in turn, and the engine from a pixel buffer. The
// helpers append inputs, weights and nodes to one graph, where nodes are joined only by matching
// the names of their inputs and outputs. The finished bytes are kept and shared, so the routes run
// the same network. Loading happens before each timed loop, so the loops measure inference without
// it.
void valueInfo(onnx::ValueInfoProto* v, const std::string& name, std::vector<int64_t> shape)
{
  v->set_name(name);
  auto* t = v->mutable_type()->mutable_tensor_type();
  t->set_elem_type(onnx::TensorProto::FLOAT);
  for (int64_t d : shape)
    t->mutable_shape()->add_dim()->set_dim_value(d);
}

// Adds a float tensor filled from the shared generator. The generator advances with each value, so
// the order of the calls decides which weights a tensor gets. The count is the product of the
// dimensions: {16, 3, 3, 3} takes 432 values.
void weights(onnx::GraphProto* g, const std::string& name, std::vector<int64_t> dims, std::mt19937& rng)
{
  auto* t = g->add_initializer();
  t->set_name(name);
  t->set_data_type(onnx::TensorProto::FLOAT);
  int64_t n = 1;
  for (int64_t d : dims) {
    t->add_dims(d);
    n *= d;
  }
  std::uniform_real_distribution<float> dist(-0.1f, 0.1f);
  for (int64_t i = 0; i < n; ++i)
    t->add_float_data(dist(rng));
}

// Appends a node and returns it so that the caller can add attributes. ONNX wants nodes listed
// after those whose outputs they use, so the calls must follow the data flow.
onnx::NodeProto* node(onnx::GraphProto* g, const std::string& op, std::vector<std::string> in, const std::string& out)
{
  auto* n = g->add_node();
  n->set_op_type(op);
  n->set_name(out + "_op");
  for (auto& s : in)
    n->add_input(s);
  n->add_output(out);
  return n;
}

void ints(onnx::NodeProto* n, const std::string& name, std::vector<int64_t> v)
{
  auto* a = n->add_attribute();
  a->set_name(name);
  a->set_type(onnx::AttributeProto::INTS);
  for (int64_t x : v)
    a->add_ints(x);
}

std::string sceneSizedModel()
{
  // A fixed seed gives the same weights on each run, which keeps timings comparable.
  std::mt19937 rng(7);
  onnx::ModelProto m;
  m.set_ir_version(7);
  m.add_opset_import()->set_version(11);
  auto* g = m.mutable_graph();
  g->set_name("scene");
  valueInfo(g->add_input(), "image", {1, 3, 448, 448});
  std::string x = "image";
  const int channels[] = {3, 16, 32, 64};
  // Kernel 3, stride 2 and padding 1 halve the sides, 448 to 224 to 112 to 56, while the channels
  // grow from 3 to 64. The x variable carries the name of the last output into the next layer.
  for (int i = 0; i < 3; ++i) {
    const std::string w = "w" + std::to_string(i), b = "b" + std::to_string(i);
    weights(g, w, {channels[i + 1], channels[i], 3, 3}, rng);
    weights(g, b, {channels[i + 1]}, rng);
    auto* c = node(g, "Conv", {x, w, b}, "conv" + std::to_string(i));
    ints(c, "kernel_shape", {3, 3});
    ints(c, "strides", {2, 2});
    ints(c, "pads", {1, 1, 1, 1});
    x = "relu" + std::to_string(i);
    node(g, "Relu", {"conv" + std::to_string(i)}, x);
  }
  // Pooling leaves 1 x 64 x 1 x 1, and flattening from axis 1 makes the 1 x 64 row that Gemm
  // needs.
  node(g, "GlobalAveragePool", {x}, "pooled");
  auto* f = node(g, "Flatten", {"pooled"}, "flat");
  auto* axis = f->add_attribute();
  axis->set_name("axis");
  axis->set_type(onnx::AttributeProto::INT);
  axis->set_i(1);
  weights(g, "fc_w", {20, 64}, rng);
  weights(g, "fc_b", {20}, rng);
  auto* gemm = node(g, "Gemm", {"flat", "fc_w", "fc_b"}, "logits");
  auto* tb = gemm->add_attribute();
  tb->set_name("transB");
  tb->set_type(onnx::AttributeProto::INT);
  // The weights are stored as 20 x 64, so they must be transposed for a 1 x 64 row to give 1 x 20.
  tb->set_i(1);
  // No axis is given: at opset 11 the default is 1, which is the class axis here.
  node(g, "Softmax", {"logits"}, "scene");
  valueInfo(g->add_output(), "scene", {1, 20});
  std::string bytes;
  m.SerializeToString(&bytes);
  return bytes;
}

const std::string& model()
{
  // Built on the first call and kept until the program ends, so the reference stays valid for each
  // benchmark.
  static const std::string bytes = sceneSizedModel();
  return bytes;
}

// A repeating ramp from 0 to 250/251, the same for each benchmark.
std::vector<float> input()
{
  std::vector<float> values(3 * 448 * 448);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<float>(i % 251) / 251.0f;
  return values;
}

void BM_BareOpenCvForward(benchmark::State& state)
{
  cv::dnn::Net net = cv::dnn::readNetFromONNX(model().data(), model().size());
  std::vector<float> values = input();
  const int sizes[] = {1, 3, 448, 448};
  // The Mat borrows the memory of values without copying it, so the vector must outlive the loop
  // and must not be resized.
  const cv::Mat blob(4, sizes, CV_32F, values.data());
  const std::vector<cv::String> outputs = {"scene"};
  std::vector<cv::Mat> result;
  for (auto _ : state) {
    // Setting the input belongs inside the timed loop, because the session also receives its
    // tensor on each run.
    net.setInput(blob, "image");
    net.forward(result, outputs);
    // Keeps the compiler from dropping work whose result is otherwise unused.
    benchmark::DoNotOptimize(result[0].ptr<float>()[0]);
  }
}
BENCHMARK(BM_BareOpenCvForward)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SessionRun(benchmark::State& state)
{
  auto session = lmvai::InferenceSession::create(model().data(), model().size(), {}, nullptr);
  std::vector<float> values = input();
  std::vector<lmvai::FloatTensor> outputs;
  for (auto _ : state) {
    session->run({{"image", {1, 3, 448, 448}, values.data()}}, &outputs, nullptr);
    benchmark::DoNotOptimize(outputs[0].values[0]);
  }
}
BENCHMARK(BM_SessionRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Both paths alternating within one loop, so that the load of a shared machine falls on both
// alike; the counters give their medians and the session's overhead in percent.
void BM_SessionOverheadInterleaved(benchmark::State& state)
{
  cv::dnn::Net net = cv::dnn::readNetFromONNX(model().data(), model().size());
  auto session = lmvai::InferenceSession::create(model().data(), model().size(), {}, nullptr);
  std::vector<float> values = input();
  const int sizes[] = {1, 3, 448, 448};
  const cv::Mat blob(4, sizes, CV_32F, values.data());
  const std::vector<cv::String> names = {"scene"};
  std::vector<cv::Mat> bareOut;
  std::vector<lmvai::FloatTensor> ours;
  // One sample per iteration goes into each list. They start empty whenever the library calls this
  // function again with a new iteration count, so the counters describe one call only.
  std::vector<double> bare, wrapped;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    net.setInput(blob, "image");
    net.forward(bareOut, names);
    // This one reading ends the bare run and starts the session's, so no time falls between the
    // two.
    const auto t1 = Clock::now();
    session->run({{"image", {1, 3, 448, 448}, values.data()}}, &ours, nullptr);
    const auto t2 = Clock::now();
    bare.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    wrapped.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  // Takes its list by value because nth_element reorders it. For an even count it returns the
  // upper middle value: 1, 2, 3, 4 gives 3. The list must not be empty.
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  if (!bare.empty()) {
    const double b = median(bare), w = median(wrapped);
    state.counters["bare_ms"] = b;
    state.counters["session_ms"] = w;
    // A bare median of 20 ms and a session median of 21 ms give 5 percent; a negative result means
    // the session was faster.
    state.counters["overhead_pct"] = 100.0 * (w - b) / b;
  }
}
BENCHMARK(BM_SessionOverheadInterleaved)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The whole slot-0 road on a 1200 × 800 photo-sized buffer: tensor, run, heads (informational).
void BM_EngineProcessImage(benchmark::State& state)
{
  // The engine loads from a container, so the network is first wrapped into a temporary one.
  const std::string path = "/tmp/lumivo_ai_bench_scene.kmf";
  MemBlock none;
  LMVAIEngine::saveKMFMem(path.c_str(), MemBlock(model().data(), model().size()), none, none, none,
                          none, none, 0, 3, 0.0, 0.0, LMVAI_Scene, none, none);
  LMVAIEngine engine;
  if (engine.loadKMF(path.c_str(), 0, nullptr) != 0) {
    state.SkipWithError("container did not load");
    return;
  }
  // Once loaded, the container is no longer needed, and the timed loop runs without touching the
  // file.
  std::remove(path.c_str());
  std::vector<unsigned char> pixels(1200 * 800 * 3);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<unsigned char>(i * 31);
  for (auto _ : state) {
    // 3600 is the length of a row in bytes, 1200 pixels x 3 channels, and must change with the
    // width.
    LMVAIDetection d = engine.processImage(pixels.data(), 1200, 800, 3600, 0, 0, 0, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(d.label);
  }
}
BENCHMARK(BM_EngineProcessImage)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
