// The check a network passes before the importer: a chain of 2,000 transposed convolutions (the
// windowed operation whose rule needs its data's rank first) and of 2,000 mixed nodes, against
// parsing the same bytes with protobuf alone, in the same run. The check's cost per node is the
// ratio of the two divided by the node count; it must stay flat as the chain grows.
#include "runtime/OnnxModelCheck.h"
#include "HostileGraphs.h"

#include <benchmark/benchmark.h>
#include <onnx/onnx_pb.h>

#include <string>

namespace {

using hostilegraphs::Net;

std::string transposedChain(int count)
{
  Net net;
  net.input("x", {1, 1, 4, 4}).floats("w", {1, 1, 1, 1});
  std::string data = "x";
  for (int i = 0; i < count; ++i) {
    const std::string out = "t" + std::to_string(i);
    net.node("ConvTranspose", "up" + std::to_string(i), {data, "w"}, out, {Net::is("kernel_shape", {1, 1})});
    data = out;
  }
  return net.output(data).bytes();
}

// Convolution, pooling, padding, reshaping and gathering in turn over [1, 4, 8, 8].
std::string mixedChain(int count)
{
  Net net;
  net.input("x", {hostilegraphs::kOpen, 4, 8, 8})
      .floats("w", {4, 4, 3, 3})
      .ints("pads", {0, 0, 1, 1, 0, 0, 1, 1})
      .ints("idx", {0, 1, 2, 3});
  std::string data = "x";
  for (int i = 0; i < count; ++i) {
    const std::string out = "m" + std::to_string(i);
    const std::string name = "n" + std::to_string(i);
    switch (i % 4) {
    case 0:
      net.node("Conv", name, {data, "w"}, out, {Net::is("kernel_shape", {3, 3}), Net::is("pads", {1, 1, 1, 1})});
      break;
    case 1:
      net.node("MaxPool", name, {data}, out, {Net::is("kernel_shape", {3, 3}), Net::is("pads", {1, 1, 1, 1})});
      break;
    case 2:
      net.node("Gather", name, {data, "idx"}, out, {Net::i("axis", 1)});
      break;
    default:
      net.node("Relu", name, {data}, out);
      break;
    }
    data = out;
  }
  return net.output(data).bytes();
}

void checkBench(benchmark::State& state, const std::string& bytes)
{
  for (auto _ : state) {
    onnx::ModelProto model;
    model.ParseFromString(bytes);
    std::string why;
    const bool passed = lmvai::checkOnnxModel(model, &why);
    if (!passed)
      state.SkipWithError(why.c_str());
    benchmark::DoNotOptimize(passed);
  }
  state.counters["nodes"] = static_cast<double>(state.range(0));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void parseBench(benchmark::State& state, const std::string& bytes)
{
  for (auto _ : state) {
    onnx::ModelProto model;
    benchmark::DoNotOptimize(model.ParseFromString(bytes));
  }
  state.counters["nodes"] = static_cast<double>(state.range(0));
}

void BM_CheckTransposedChain(benchmark::State& state) { checkBench(state, transposedChain(int(state.range(0)))); }
void BM_BareParseTransposedChain(benchmark::State& state) { parseBench(state, transposedChain(int(state.range(0)))); }
void BM_CheckMixedChain(benchmark::State& state) { checkBench(state, mixedChain(int(state.range(0)))); }
void BM_BareParseMixedChain(benchmark::State& state) { parseBench(state, mixedChain(int(state.range(0)))); }

BENCHMARK(BM_BareParseTransposedChain)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckTransposedChain)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareParseMixedChain)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckMixedChain)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
