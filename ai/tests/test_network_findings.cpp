// One small network per way a hostile network used to get past the model check: each is built
// node by node and handed to the importer's session in a process of its own, with a time and a
// memory limit, so that a crash, a division by zero, a loop without end or a huge allocation is a
// failed row and not a dead test run. Every row must be refused with a reason naming its node.
#include "HostileGraphs.h"
#include "runtime/InferenceSession.h"
#include "runtime/OnnxModelCheck.h"
#include "testsupport/CaseRunner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

using namespace hostilegraphs;

namespace {

struct FindingCase {
  const char* name;
  std::function<std::string()> network;
  const char* node;    // the node the refusal names
  const char* reason;  // words of the refusal
};

void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.name; }

// A chain of transposed convolutions of kernel 1 over [1, 1, 4, 4], `count` long.
Net transposedChain(int count)
{
  Net net;
  net.input("x", {1, 1, 4, 4}).floats("w", {1, 1, 1, 1});
  std::string data = "x";
  for (int i = 0; i < count; ++i) {
    const std::string out = "t" + std::to_string(i);
    net.node("ConvTranspose", "up" + std::to_string(i), {data, "w"}, out);
    data = out;
  }
  return net;
}

const FindingCase kFindings[] = {
    {"F1ConvWeightOfAHigherRankThanDataOnlyInferenceShapes",
     [] {
       return Net()
           .input("x", {1, 3, 8, 8})
           .floats("w", {2, 2, 3, 3, 3})
           .node("Flatten", "flat", {"x"}, "f")
           .node("Conv", "f1_conv", {"f", "w"}, "y")
           .output("y", 5)
           .bytes();
     },
     "f1_conv", "of rank 2 as input 0"},
    {"F2DepthToSpaceBlockOf2To32",
     [] {
       return Net()
           .input("x", {1, 4, 2, 2})
           .node("DepthToSpace", "f2_d2s", {"x"}, "y", {Net::i("blocksize", int64_t(1) << 32)})
           .output("y")
           .bytes();
     },
     "f2_d2s", "blocksize 4294967296"},
    {"F2bDepthToSpaceBlockOf65536OverOpenChannels",
     [] {
       return Net()
           .input("x", {1, kOpen, 2, 2})
           .node("DepthToSpace", "f2b_d2s", {"x"}, "y", {Net::i("blocksize", 65536)})
           .output("y")
           .bytes();
     },
     "f2b_d2s", "blocksize 65536"},
    {"F3SamePaddingOverAHugeDimensionOnlyInferenceMakes",
     [] {
       return Net()
           .ints("shape", {1, 1, int64_t(1) << 40, 1})
           .node("ConstantOfShape", "f3_fill", {"shape"}, "big")
           .node("MaxPool", "f3_pool", {"big"}, "y",
                 {Net::is("kernel_shape", {1, 1}), Net::s("auto_pad", "SAME_UPPER")})
           .output("y")
           .bytes();
     },
     "f3_fill", "1099511627776"},
    {"F4TwoThousandTransposedConvolutionsEndingInABadConv",
     [] {
       return transposedChain(2000)
           .floats("w5", {1, 1, 1, 1, 1})
           .node("Conv", "f4_last", {"t1999", "w5"}, "y")
           .output("y")
           .bytes();
     },
     "f4_last", "for data of rank 4"},
    {"F5GatherWithANegativeAxisInRange",
     [] {
       return Net()
           .input("x", {1, 3, 4})
           .node("Flatten", "flat", {"x"}, "f")
           .ints("idx", {0})
           .node("Gather", "f5_gather_end", {"f", "idx"}, "y", {Net::i("axis", -2)})
           .output("y", 2)
           .bytes();
     },
     "f5_gather_end", "axis -2, counted from the end"},
    {"F5GatherWithAnAxisThatIsInRangeOnlyIn32Bits",
     [] {
       // -(2^32) - 1 is -1 when cut to 32 bits, which libonnx's rule does.
       return Net()
           .input("x", {1, 3, 4})
           .node("Flatten", "flat", {"x"}, "f")
           .ints("idx", {0})
           .node("Gather", "f5_gather", {"f", "idx"}, "y", {Net::i("axis", -(int64_t(1) << 32) - 1)})
           .output("y", 2)
           .bytes();
     },
     "f5_gather", "axis -4294967297 for a tensor of rank 2"},
    {"F6ConvWeightFromAnInputDeclaringAZero",
     [] {
       return Net()
           .input("x", {1, 3, 8, 8})
           .input("w", {0, 3, 3, 3})
           .node("Conv", "f6_conv", {"x", "w"}, "y")
           .output("y")
           .bytes();
     },
     "w", "declares a dimension of 0"},
    {"F7PoolingKernelOf2To32",
     [] {
       return Net()
           .input("x", {1, 3, 8, 8})
           .node("MaxPool", "f7_pool", {"x"}, "y",
                 {Net::is("kernel_shape", {int64_t(1) << 32, 1}), Net::s("auto_pad", "SAME_UPPER")})
           .output("y")
           .bytes();
     },
     "f7_pool", "kernel_shape 4294967296"},
    {"F8SqueezeAtOpset11WithAxisMinus2To32",
     [] {
       return Net(11)
           .input("x", {1, 3, 8, 8})
           .node("Squeeze", "f8_squeeze", {"x"}, "y", {Net::is("axes", {-(int64_t(1) << 32)})})
           .output("y")
           .bytes();
     },
     "f8_squeeze", "axes -4294967296 for a tensor of rank 4"},
    {"F8bSqueezeAtOpset11WithTheLeastAxis",
     [] {
       return Net(11)
           .input("x", {1, 3, 8, 8})
           .node("Squeeze", "f8b_squeeze", {"x"}, "y", {Net::is("axes", {INT64_MIN})})
           .output("y")
           .bytes();
     },
     "f8b_squeeze", "for a tensor of rank 4"},
    {"F9ExpandOfOneValueTo65536",
     [] {
       return Net()
           .input("x", {1, 1})
           .floats("one", {1})
           .ints("shape", {256, 256})
           .node("Expand", "f9_expand", {"one", "shape"}, "big")
           .node("Add", "sum", {"x", "big"}, "y")
           .output("y", 2)
           .bytes();
     },
     "f9_expand", "expands 1 elements to 65536"},
    {"F10PadsOnDimensionsTheNetworkLeavesOpen",
     [] {
       const int64_t p = int64_t(1) << 19;
       return Net()
           .input("x", {kOpen, 3, kOpen, kOpen})
           .ints("pads", {0, 0, p, p, 0, 0, p, p})
           .node("Pad", "f10_pad", {"x", "pads"}, "y")
           .output("y")
           .bytes();
     },
     "f10_pad", "by 524288"},
    {"F10bConvolutionPadsOnAnOpenDimension",
     [] {
       return Net()
           .input("x", {kOpen, 3, kOpen, kOpen})
           .floats("w", {1, 3, 1, 1})
           .node("Conv", "f10b_conv", {"x", "w"}, "y", {Net::is("pads", {1 << 20, 1 << 20, 1 << 20, 1 << 20})})
           .output("y")
           .bytes();
     },
     "f10b_conv", "pads 1048576"},
    // Found by the generated networks of the fuzz round.
    {"SliceOfAConstantWithAStepOf2To32",
     [] {
       return Net(11)
           .input("x", {1, 1})
           .ints("shape", {1, 2, 4, 4})
           .ints("starts", {0})
           .ints("ends", {1024})
           .ints("axes", {2})
           .ints("steps", {int64_t(1) << 32})
           .node("ConstantOfShape", "fill", {"shape"}, "filled")
           .node("Slice", "cut_slice", {"filled", "starts", "ends", "axes", "steps"}, "y")
           .output("y", 4)
           .bytes();
     },
     "cut_slice", "step 4294967296"},
};

::testing::AssertionResult passesTheCheck(const std::string& bytes)
{
  onnx::ModelProto model;
  if (!model.ParseFromString(bytes))
    return ::testing::AssertionFailure() << "not a model";
  std::string why;
  if (!lmvai::checkOnnxModel(model, &why))
    return ::testing::AssertionFailure() << why;
  return ::testing::AssertionSuccess();
}

class NetworkFindingTest : public ::testing::TestWithParam<FindingCase> {};

// The whole case in a child: a crash, a loop or a huge allocation there fails the row.
TEST_P(NetworkFindingTest, RefusedNamingTheNodeInAProcessOfItsOwn)
{
  const FindingCase& c = GetParam();
  const std::string bytes = c.network();
  lumivo::testsupport::FuzzRound round;
  round.cases = 1;
  round.limits.seconds = 60;
  round.limits.memoryBytes = int64_t(4) << 30;
  std::string failure;
  const int failed = lumivo::testsupport::runCases(
      c.name, round, [](uint64_t) {},
      [&](uint64_t) {
        std::string error;
        if (lmvai::InferenceSession::create(bytes.data(), bytes.size(), {}, &error)) {
          std::fprintf(stderr, "%s: the network loaded\n", c.name);
          return 1;
        }
        if (error.find(c.node) == std::string::npos || error.find(c.reason) == std::string::npos) {
          std::fprintf(stderr, "%s: refused for another reason: %s\n", c.name, error.c_str());
          return 1;
        }
        return 0;
      },
      [&](uint64_t, const std::string& why) { failure = why; });
  EXPECT_EQ(failed, 0) << failure;
}

INSTANTIATE_TEST_SUITE_P(Findings, NetworkFindingTest, ::testing::ValuesIn(kFindings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkFinding, ALongChainOfSoundTransposedConvolutionsLoads)
{
  const std::string bytes = transposedChain(2000).output("t1999").bytes();
  EXPECT_TRUE(passesTheCheck(bytes));
}

TEST(NetworkFinding, SoundWindowsBlocksAxesAndPadsLoad)
{
  const std::string bytes =
      Net()
          .input("x", {kOpen, 8, 6, 6})
          .floats("w", {8, 8, 3, 3})
          .ints("pads", {0, 0, 1, 1, 0, 0, 1, 1})
          .ints("idx", {0, -1})
          .node("Conv", "conv", {"x", "w"}, "c", {Net::is("pads", {1, 1, 1, 1})})
          .node("MaxPool", "pool", {"c"}, "p", {Net::is("kernel_shape", {2, 2}), Net::is("strides", {2, 2})})
          .node("DepthToSpace", "d2s", {"p"}, "d", {Net::i("blocksize", 2)})
          .node("Pad", "pad", {"d", "pads"}, "q")
          .node("Gather", "gather", {"q", "idx"}, "g", {Net::i("axis", 3)})
          .output("g", 4)
          .bytes();
  EXPECT_TRUE(passesTheCheck(bytes));
}

} // namespace
