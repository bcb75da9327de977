// Hostile and truncated containers: every one is a load result between 0 and 4, never a crash
// or a read outside the container. The mutations are deterministic so a failure replays.
#include "testsupport/OnnxTestModels.h"
#include "aiengine/LMVAIEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace testmodels;

namespace {

// A container that exercises every part of the reader: tables, preset, both label lists and
// two classifier models.
std::vector<unsigned char> richContainer()
{
  ContainerRecipe recipe;
  recipe.payload = channelMeanModel(8);
  recipe.svm1 = linearSvmText(1, 5);
  recipe.svm2 = linearSvmText(201, 202);
  recipe.tableA = "0,10,20\n1,30,40\n";
  recipe.tableB = "0,1,5\n1,5,1\n";
  recipe.preset = "<profiles><group uuid=\"3\"></group></profiles>";
  recipe.lbds = {1, 5};
  recipe.cnnl = {1, 2, 3};
  return readFile(writeContainer("rich.kmf", recipe));
}

void putInt32(std::vector<unsigned char>& b, size_t at, int32_t v)
{
  if (at + 4 <= b.size())
    std::memcpy(b.data() + at, &v, 4);
}

int loadFromMemory(const std::vector<unsigned char>& bytes)
{
  // An exact-size heap copy, so a read past the end is a read past the allocation.
  std::unique_ptr<char[]> copy(new char[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty())
    std::memcpy(copy.get(), bytes.data(), bytes.size());
  LMVAIEngine engine;
  const int result = engine.loadKMF(copy.get(), static_cast<int>(bytes.size()), nullptr);
  EXPECT_EQ(engine.getLoadStatus(), result == 0);
  return result;
}

int loadFromFile(const std::vector<unsigned char>& bytes)
{
  const std::string path = tempPath("fuzz.kmf");
  writeFile(path, bytes);
  LMVAIEngine engine;
  KMFContents contents;
  const int result = engine.loadKMF(path.c_str(), 0, &contents);
  if (result != 0) {
    EXPECT_FALSE(engine.session());
  }
  return result;
}

} // namespace

TEST(AiContainerFuzz, TheIntactContainerLoads)
{
  const auto bytes = richContainer();
  EXPECT_EQ(loadFromFile(bytes), 0);
  EXPECT_EQ(loadFromMemory(bytes), 0);
}

TEST(AiContainerFuzz, HostileHeaderAndAdditionFields)
{
  const auto good = richContainer();
  // Field offsets of the header and of the first addition record.
  const size_t fields[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 2000, 2012};
  const int32_t values[] = {-1, 0, 1, 3, 5, 7, 12, 1063, 1064, 1999, 2000, 2020,
                            static_cast<int32_t>(good.size()) - 1, static_cast<int32_t>(good.size()),
                            0x7fffffff, static_cast<int32_t>(0x80000000), 46341, 1 << 20};
  for (size_t field : fields) {
    for (int32_t value : values) {
      auto bytes = good;
      putInt32(bytes, field, value);
      const int a = loadFromMemory(bytes);
      const int b = loadFromFile(bytes);
      EXPECT_GE(a, 0);
      EXPECT_LE(a, 4);
      EXPECT_GE(b, 0);
      EXPECT_LE(b, 4) << "field " << field << " value " << value;
    }
  }
}

TEST(AiContainerFuzz, TruncatedContainers)
{
  const auto good = richContainer();
  for (size_t length = 0; length < good.size(); length += (length < 2100 ? 7 : 61)) {
    const std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(length));
    const int file = loadFromFile(cut);
    EXPECT_NE(file, 0) << length;
    EXPECT_LE(file, 4) << length;
    if (length > 0) {
      const int memory = loadFromMemory(cut);
      EXPECT_LE(memory, 4) << length;
    }
  }
}

TEST(AiContainerFuzz, RandomByteFlipsOutsideTheNetwork)
{
  // The network bytes go to the ONNX parser; the container's own structure (header, additions,
  // classifier texts) is what this reader must survive.
  const auto good = richContainer();
  int32_t payloadOffset, payloadLength;
  std::memcpy(&payloadOffset, good.data() + 16, 4);
  std::memcpy(&payloadLength, good.data() + 20, 4);
  std::vector<size_t> positions;
  for (size_t i = 0; i < 64; ++i)
    positions.push_back(i);
  for (size_t i = 2000; i < static_cast<size_t>(payloadOffset); ++i)
    positions.push_back(i);
  for (size_t i = static_cast<size_t>(payloadOffset + payloadLength); i < good.size(); ++i)
    positions.push_back(i);
  std::mt19937 random(20240607u);
  for (int round = 0; round < 400; ++round) {
    auto bytes = good;
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int f = 0; f < flips; ++f) {
      const size_t at = positions[random() % positions.size()];
      bytes[at] = static_cast<unsigned char>(random());
    }
    const int result = loadFromFile(bytes);
    EXPECT_GE(result, 0) << round;
    EXPECT_LE(result, 4) << round;
  }
}
