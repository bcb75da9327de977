// The ".kmf" container: layout as written, reading of every version, additions, results 0..4.
#include "testsupport/OnnxTestModels.h"
#include "aiengine/KmfContainer.h"
#include "aiengine/LMVAIEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <libsvm/svm.h>

using namespace testmodels;

namespace {

// Copies the four bytes out rather than casting the pointer, so the offset needs no alignment. The
// value comes in the machine's own byte order. Nothing checks the range: at + 4 must not pass the
// end of b.
int32_t int32At(const std::vector<unsigned char>& b, size_t at)
{
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The counterpart of int32At. It overwrites four bytes in place and does not grow the vector, so
// callers size it first.
void putInt32(std::vector<unsigned char>& b, size_t at, int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Writes the CSV form that kmf::squareTableOfIntsFromCsv reads: a heading, then one line per row
// starting with the row's index. The row {5, 7, 5} at index 0 becomes "0,5,7,5", so a line has one
// field more than the table has columns.
std::string tableText(const std::vector<std::vector<int>>& rows)
{
  std::string t = "Thresholds:\n";
  for (size_t r = 0; r < rows.size(); ++r) {
    t += std::to_string(r);
    for (int v : rows[r])
      t += "," + std::to_string(v);
    t += "\n";
  }
  return t;
}

// A container of an older version, payload stored as given (plain or scrambled by the caller).
std::vector<unsigned char> oldContainer(int32_t version, int32_t kind, const std::string& payload)
{
  // The header takes 2000 bytes and starts zeroed, so each field not set below reads as 0.
  std::vector<unsigned char> b(2000, 0);
  putInt32(b, 0, version);
  putInt32(b, 4, kind);
  putInt32(b, 12, 3);
  // Offset 16 holds where the payload starts. It is 2000 here because no additions stand between
  // header and payload.
  putInt32(b, 16, 2000);
  putInt32(b, 20, static_cast<int32_t>(payload.size()));
  // Where the payload ends, which is also the size of the finished file.
  putInt32(b, 24, 2000 + static_cast<int32_t>(payload.size()));
  // Growing the vector keeps the header already written and makes room for the payload, so it has
  // to come before the copy.
  b.resize(2000 + payload.size());
  if (!payload.empty())
    std::memcpy(b.data() + 2000, payload.data(), payload.size());
  return b;
}

// 74 characters long. The uuid 4711 is the group id that the tests expect back, both in the header
// text and from the engine.
const char* kPreset =
    "<?xml version=\"1.0\"?>\n<profiles>\n<group uuid=\"4711\">\n</group>\n</profiles>\n";

} // namespace

// Pins the fixed header offsets of a version 5 file by reading raw bytes first, then checks that
// the engine accepts the same file. A change to the writer and reader together would still fail
// the first half.
TEST(AiContainer, WrittenWithoutAdditionsHasPayloadAt2000)
{
  ContainerRecipe recipe;
  recipe.payload = sceneModel(true, std::vector<float>(20, 0.05f));
  recipe.kindHint = LMVAI_Scene;
  const std::string path = writeContainer("plain.kmf", recipe);
  ASSERT_FALSE(path.empty());
  const auto bytes = readFile(path);
  EXPECT_EQ(int32At(bytes, 0), 5);
  EXPECT_EQ(int32At(bytes, 4), LMVAI_Scene);
  EXPECT_EQ(int32At(bytes, 16), 2000);
  EXPECT_EQ(int32At(bytes, 20), static_cast<int32_t>(recipe.payload.size()));
  EXPECT_EQ(int32At(bytes, 32), 2000);
  // The string is built up to the first zero byte, so this also checks that the text at offset 64
  // is terminated. Without a preset the id is written as -1.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 64), "version:5,type:4,presetId:-1");
  // The payload is stored scrambled.
  EXPECT_NE(0, std::memcmp(bytes.data() + 2000, recipe.payload.data(), 64));
  LMVAIEngine engine;
  EXPECT_EQ(engine.loadKMF(path.c_str(), 0, nullptr), 0);
  EXPECT_TRUE(engine.getLoadStatus());
  EXPECT_TRUE(engine.session());
  EXPECT_EQ(engine.presetGroupId(), -1);
}

// Walks the additions by hand. Each starts with a 20-byte head whose first integer is the distance
// to the next addition, with a four-letter tag at +4. With the 74-character preset, "pres" sits at
// 2000 and takes 94 bytes, "lbds" starts at 2094 and takes 28, "cnnl" starts at 2122 and takes 32,
// and the payload follows at 2154.
TEST(AiContainer, AdditionsAreChainedAndReadBack)
{
  ContainerRecipe recipe;
  recipe.payload = sceneModel(true, std::vector<float>(20, 0.05f));
  recipe.kindHint = LMVAI_Scene;
  recipe.preset = kPreset;
  recipe.lbds = {3, 5};
  recipe.cnnl = {1, 2, 92};
  const std::string path = writeContainer("chain.kmf", recipe);
  const auto bytes = readFile(path);
  // The text is stored without its terminating zero: 20 + 74 = 94.
  const int32_t presSize = 20 + static_cast<int32_t>(std::strlen(kPreset));
  EXPECT_EQ(int32At(bytes, 2000), presSize);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 2004, 4), "pres");
  EXPECT_EQ(int32At(bytes, 2016), 8);
  EXPECT_EQ(int32At(bytes, 2000 + presSize), 20 + 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 2000 + presSize + 4, 4), "lbds");
  // 28 is the size of the "lbds" addition: its head of 20 and two labels of four bytes.
  const int32_t cnnlAt = 2000 + presSize + 28;
  EXPECT_EQ(int32At(bytes, cnnlAt), 0);  // the last addition
  // The last addition stores 0 instead of its size, so the payload offset is what shows where it
  // ends: 20 for the head plus three integers of four bytes.
  EXPECT_EQ(int32At(bytes, 16), cnnlAt + 20 + 12);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(bytes.data()) + 64).find("presetId:4711"),
            std::string::npos);

  LMVAIEngine engine;
  KMFContents contents;
  ASSERT_EQ(engine.loadKMF(path.c_str(), 0, &contents), 0);
  EXPECT_EQ(engine.presetGroupId(), 4711);
  EXPECT_EQ(engine.labelsForSecondClassifier(), (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(engine.cnnIndexTable(), (std::vector<int32_t>{1, 2, 92}));
  // The contents hold the additions as raw bytes, so these sizes count bytes and not entries: two
  // labels give 8, three indices give 12.
  EXPECT_EQ(contents.lbds.size(), 8u);
  EXPECT_EQ(contents.cnnl.size(), 12u);
  // The payload comes back unscrambled, equal to what went into the recipe.
  EXPECT_EQ(std::string(contents.payload.bytes.begin(), contents.payload.bytes.end()), recipe.payload);
  // A null buffer asks for the length alone. It counts a terminating zero that the container does
  // not store, so 74 characters give 75.
  int length = 0;
  ASSERT_TRUE(engine.getCategoryGroupPreset(&length, nullptr));
  EXPECT_EQ(length, static_cast<int>(std::strlen(kPreset)) + 1);
}

// Follows two tables from text to binary and back. Both 3 x 3 tables go into one addition as
// four-byte integers, 2 x 9 x 4 = 72 bytes after the 20-byte head.
TEST(AiContainer, ThresholdTablesMakeA92ByteAdd0)
{
  ContainerRecipe recipe;
  recipe.payload = channelMeanModel(8);
  recipe.svm1 = linearSvmText(1, 5);
  recipe.tableA = tableText({{0, 60, 70}, {10, 0, 20}, {30, 40, 0}});
  recipe.tableB = tableText({{5, 7, 5}, {1, 2, 3}, {4, 5, 6}});
  const std::string path = writeContainer("tables.kmf", recipe);
  const auto bytes = readFile(path);
  // The recipe gives no kind hint. The writer picks this kind from the presence of one SVM and
  // both tables.
  EXPECT_EQ(int32At(bytes, 4), LMVAI_ClassifierSvmTables);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 2004, 4), "add0");
  EXPECT_EQ(int32At(bytes, 2000), 0);       // the only addition
  EXPECT_EQ(int32At(bytes, 2012), 3);       // N
  EXPECT_EQ(int32At(bytes, 16), 2000 + 92);  // 20 + 8 × 3²

  LMVAIEngine engine;
  KMFContents contents;
  ASSERT_EQ(engine.loadKMF(path.c_str(), 0, &contents), 0);
  // The leading row index is not part of the table: row 0 is {0, 60, 70}, so column 1 holds 60.
  EXPECT_EQ(engine.tableA()[0][1], 60);
  EXPECT_EQ(engine.tableB()[2][0], 4);
  // The addition has room for the integers alone, so this text is rebuilt from them, heading and
  // row indices included.
  EXPECT_EQ(std::string(contents.tableB.bytes.begin(), contents.tableB.bytes.end()),
            "Thresholds:\n0,5,7,5\n1,1,2,3\n2,4,5,6\n");
  EXPECT_FALSE(contents.svm1.empty());
  EXPECT_TRUE(engine.firstSvm());
}

TEST(AiContainer, KindTwoWithoutAdd0GivesOneKindFourLoads)
{
  // A table-A text without table B is refused by the writer; a kind-2 container that lost its
  // add0 is written by hand from a kind-0 one with a preset addition.
  ContainerRecipe recipe;
  recipe.payload = channelMeanModel(8);
  recipe.svm1 = linearSvmText(1, 5);
  recipe.preset = kPreset;
  const std::string path = writeContainer("noadd0.kmf", recipe);
  auto bytes = readFile(path);
  // Changes just the kind field. The file keeps its "pres" addition, so the reader does find
  // additions but no add0 among them.
  putInt32(bytes, 4, LMVAI_ClassifierSvmTables);
  writeFile(path, bytes);
  LMVAIEngine engine;
  EXPECT_EQ(engine.loadKMF(path.c_str(), 0, nullptr), 1);
  EXPECT_FALSE(engine.getLoadStatus());
  EXPECT_FALSE(engine.session());

  // The same lack of add0 does no harm to a scene container. Loading it with the engine that has
  // just refused one also shows that a failed load does not block the next.
  ContainerRecipe scene;
  scene.payload = sceneModel(true, std::vector<float>(20, 0.05f));
  scene.kindHint = LMVAI_Scene;
  scene.preset = kPreset;
  EXPECT_EQ(engine.loadKMF(writeContainer("scene_noadd0.kmf", scene).c_str(), 0, nullptr), 0);

  ContainerRecipe missingB = recipe;
  missingB.tableA = tableText({{1}});
  // The writer reports its refusal as an empty path.
  EXPECT_TRUE(writeContainer("tableAonly.kmf", missingB).empty());
}

// Preset and labels are both given to the writer, yet after a successful load the engine reports
// the values of a container that has neither.
TEST(AiContainer, KindOneIgnoresItsAdditions)
{
  ContainerRecipe recipe;
  recipe.payload = dynamicModel(std::vector<float>(54, 1.0f), -1, 0.0f, 1.0f);
  recipe.kindHint = LMVAI_Dynamic;
  recipe.preset = kPreset;
  recipe.lbds = {9};
  LMVAIEngine engine;
  ASSERT_EQ(engine.loadKMF(writeContainer("dyn.kmf", recipe).c_str(), 0, nullptr), 0);
  EXPECT_EQ(engine.presetGroupId(), -1);
  EXPECT_TRUE(engine.labelsForSecondClassifier().empty());
  int length = 0;
  EXPECT_FALSE(engine.getCategoryGroupPreset(&length, nullptr));
}

// Versions 1 and 2 hold the payload plain, versions 3 and 4 hold it scrambled. The plain version 3
// case proves that the version number decides, since the loader does not detect a payload that is
// already readable.
TEST(AiContainer, OlderVersionsAndScrambling)
{
  const std::string model = sceneModel(true, std::vector<float>(20, 0.05f));
  struct Case {
    int32_t version;
    bool scrambled;
    int expected;
  } cases[] = {
      {1, false, 0}, {2, false, 0}, {3, false, 2},  // version 3 unscrambles plain bytes into noise
      {3, true, 0},  {4, true, 0},
  };
  for (const Case& c : cases) {
    // A copy for each case, because scrambling works in place and the next case needs the plain
    // model again.
    std::string payload = model;
    if (c.scrambled)
      kmf::scramble(reinterpret_cast<unsigned char*>(&payload[0]), payload.size());
    // Both version 3 cases use the same file name. That works because each case writes its file
    // and loads it before the next begins.
    const std::string path = tempPath("v" + std::to_string(c.version) + ".kmf");
    writeFile(path, oldContainer(c.version, LMVAI_Scene, payload));
    LMVAIEngine engine;
    EXPECT_EQ(engine.loadKMF(path.c_str(), 0, nullptr), c.expected) << c.version;
  }
}

TEST(AiContainer, OlderVersionsCarryNoThresholds)
{
  // Headers before version 4 hold no thresholds: they read as 0, not as whatever the engine
  // held from the container it loaded before.
  ContainerRecipe recipe;
  recipe.payload = sceneModel(true, std::vector<float>(20, 0.05f));
  recipe.kindHint = LMVAI_Scene;
  recipe.firstThreshold = 0.25;
  recipe.secondThreshold = 0.5;
  LMVAIEngine engine;
  ASSERT_EQ(engine.loadKMF(writeContainer("thresholds_v5.kmf", recipe).c_str(), 0, nullptr), 0);
  // Makes sure the engine holds something other than 0. Otherwise the zeros expected below would
  // prove nothing.
  ASSERT_DOUBLE_EQ(engine.firstThreshold(), 0.25);
  for (int32_t version : {1, 2, 3}) {
    std::string payload = recipe.payload;
    if (version == 3)
      kmf::scramble(reinterpret_cast<unsigned char*>(&payload[0]), payload.size());
    const std::string path = tempPath("thresholds_v" + std::to_string(version) + ".kmf");
    writeFile(path, oldContainer(version, LMVAI_Scene, payload));
    ASSERT_EQ(engine.loadKMF(path.c_str(), 0, nullptr), 0) << version;
    EXPECT_DOUBLE_EQ(engine.firstThreshold(), 0.0) << version;
    EXPECT_DOUBLE_EQ(engine.secondThreshold(), 0.0) << version;
    // Puts 0.25 and 0.5 back into the engine, so the second load of the old file, this time with
    // contents, again starts from thresholds that have to be cleared.
    ASSERT_EQ(engine.loadKMF(writeContainer("thresholds_v5.kmf", recipe).c_str(), 0, nullptr), 0);
    KMFContents contents;
    ASSERT_EQ(engine.loadKMF(path.c_str(), 0, &contents), 0) << version;
    EXPECT_DOUBLE_EQ(contents.firstThreshold, 0.0) << version;
    EXPECT_DOUBLE_EQ(contents.secondThreshold, 0.0) << version;
  }
}

// A newer version counts as a successful load with nothing in it: the result is 0 and the load
// status true, but there is no session. Callers that need a network must therefore check the
// session too.
TEST(AiContainer, VersionAboveFiveLoadsNothing)
{
  const std::string path = tempPath("v6.kmf");
  writeFile(path, oldContainer(6, LMVAI_Scene, "whatever"));
  std::vector<unsigned char> bytes = readFile(path);
  // Cuts the file down to its bare header, while the header still announces a payload of 8 bytes
  // ending at 2008. The load succeeds all the same.
  bytes.resize(2000);
  writeFile(path, bytes);
  LMVAIEngine engine;
  EXPECT_EQ(engine.loadKMF(path.c_str(), 0, nullptr), 0);
  EXPECT_TRUE(engine.getLoadStatus());
  EXPECT_FALSE(engine.session());
  EXPECT_EQ(engine.getModelInfo(false).loaded, 0);
}

TEST(AiContainer, ScramblerIsItsOwnInverse)
{
  std::vector<unsigned char> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i * 7);
  const auto original = bytes;
  kmf::scramble(bytes.data(), bytes.size());
  EXPECT_NE(bytes, original);
  kmf::scramble(bytes.data(), bytes.size());
  EXPECT_EQ(bytes, original);

  const std::string src = tempPath("plain.bin"), dst = tempPath("scr.bin"), back = tempPath("back.bin");
  writeFile(src, original);
  // There is no separate call to decrypt: running encryptFile on its own output restores the
  // original.
  ASSERT_TRUE(LMVAIEngine::encryptFile(src.c_str(), dst.c_str()));
  ASSERT_TRUE(LMVAIEngine::encryptFile(dst.c_str(), back.c_str()));
  EXPECT_EQ(readFile(back), original);
  EXPECT_FALSE(LMVAIEngine::encryptFile(src.c_str(), "/nonexistent-dir/x"));
}

// One engine goes through the failures in turn: 4 when there is no input to read, 1 for an SVM
// that does not parse, 2 for an unusable network and 3 for a network of the wrong shape.
TEST(AiContainer, LoadResults)
{
  LMVAIEngine engine;
  EXPECT_EQ(engine.loadKMF("/nonexistent/model.kmf", 0, nullptr), 4);
  // A negative length is refused before it can mean either a path or a memory block.
  EXPECT_EQ(engine.loadKMF("x", -1, nullptr), 4);

  ContainerRecipe badSvm;
  badSvm.payload = channelMeanModel(8);
  // The text stops after the kernel type, with no class count, labels or support vectors.
  badSvm.svm1 = "svm_type c_svc\nkernel_type linear\n";
  EXPECT_EQ(engine.loadKMF(writeContainer("badsvm.kmf", badSvm).c_str(), 0, nullptr), 1);

  ContainerRecipe badNet;
  badNet.payload = "not a network at all";
  badNet.kindHint = LMVAI_Scene;
  EXPECT_EQ(engine.loadKMF(writeContainer("badnet.kmf", badNet).c_str(), 0, nullptr), 2);

  ContainerRecipe twoOutputsDynamic;
  // A network that is well formed but has two outputs, which the dynamic kind does not accept. It
  // gives the same result as bytes that are no network.
  twoOutputsDynamic.payload = constantModel({-1, 256, 256, 3}, {{"a", {-1, 9, 3, 2}, {}}, {"b", {-1, 16, 16, 54}, {}}});
  twoOutputsDynamic.kindHint = LMVAI_Dynamic;
  EXPECT_EQ(engine.loadKMF(writeContainer("dyn2.kmf", twoOutputsDynamic).c_str(), 0, nullptr), 2);

  ContainerRecipe wrongShape;
  wrongShape.payload = constantModel({1, 448, 448, 4}, {{"scene", {-1, 20}, {}}});
  wrongShape.kindHint = LMVAI_Scene;
  EXPECT_EQ(engine.loadKMF(writeContainer("shape.kmf", wrongShape).c_str(), 0, nullptr), 3);
  EXPECT_FALSE(engine.getLoadStatus());
  EXPECT_FALSE(engine.session());
}

TEST(AiContainer, MemoryModeReadsNoSvm)
{
  ContainerRecipe recipe;
  recipe.payload = channelMeanModel(8);
  recipe.svm1 = linearSvmText(1, 5);
  const auto bytes = readFile(writeContainer("mem.kmf", recipe));
  LMVAIEngine engine;
  // A length above 0 makes the first argument the container's bytes instead of a path. The network
  // is loaded from them, but the SVM they contain is left out without an error.
  ASSERT_EQ(engine.loadKMF(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr), 0);
  EXPECT_TRUE(engine.session());
  EXPECT_FALSE(engine.firstSvm());
}

TEST(AiContainer, TwoSvmsAreReadFromTheirOwnRanges)
{
  ContainerRecipe recipe;
  recipe.payload = channelMeanModel(8);
  recipe.svm1 = linearSvmText(1, 5);
  // Labels that differ from those of the first SVM, so that reading one range twice or swapping
  // the two would show.
  recipe.svm2 = linearSvmText(201, 202);
  LMVAIEngine engine;
  // Kind 3 reads its pair tables like kind 2: without add0 the container is refused.
  EXPECT_EQ(engine.loadKMF(writeContainer("twosvm_notables.kmf", recipe).c_str(), 0, nullptr), 1);
  // Tables of zeros are enough: what the loader asks for is the add0 addition, whatever its
  // values.
  recipe.tableA = tableText({{0, 0}, {0, 0}});
  recipe.tableB = tableText({{0, 0}, {0, 0}});
  const std::string path = writeContainer("twosvm.kmf", recipe);
  ASSERT_EQ(engine.loadKMF(path.c_str(), 0, nullptr), 0);
  EXPECT_EQ(engine.modelKind(), LMVAI_ClassifierTwoSvm);
  ASSERT_TRUE(engine.firstSvm() && engine.secondSvm());
  // svm_get_labels writes one label per class without knowing the array's size. Two entries fit
  // because both models have two classes.
  int labels[2];
  svm_get_labels(engine.firstSvm(), labels);
  EXPECT_EQ(labels[0], 1);
  svm_get_labels(engine.secondSvm(), labels);
  EXPECT_EQ(labels[0], 201);
}

// The number of rows returned stands for the outcome: a table that does not come out square is
// returned empty. In the third case the first two rows are two wide and already form a square when
// the wider row stops the reading.
TEST(AiContainer, SquareTablesFromText)
{
  struct Case {
    const char* text;
    size_t rows;
  } cases[] = {
      {"Thresholds:\n0,1,2,3\n1,4,5,6\n2,7,8,9\n", 3},
      {"0,1,2,3\n1,4,5,6\n2,7,8\n", 0},        // rows 3, 3 and 2 wide
      {"0,1,2\n1,3,4\n2,5,6,7\n", 2},           // a wider later row ends the reading
      {"x,1\nheader\n0,5\n", 1},                // lines without a row index are skipped
      {"0,1,a\n1,2,3\n", 2},                    // a field that is no number reads 0
      {"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kmf::squareTableOfIntsFromCsv(c.text).size(), c.rows) << c.text;
  // The unreadable field keeps its place as 0, so the row stays two wide and the table square.
  EXPECT_EQ(kmf::squareTableOfIntsFromCsv("0,1,a\n1,2,3\n")[0][1], 0);
}

// The first group decides, and -1 stands for no usable id. In the last case the value taken is 5"
// name="x, whose leading number still gives 5.
TEST(AiContainer, PresetGroupIdFromPresetText)
{
  struct Case {
    const char* text;
    int id;
  } cases[] = {
      {"<profiles><group uuid=\"12\">", 12},
      {"<group uuid=\"-7\"><group uuid=\"9\">", -7},
      {"<group uuid=\"\">", -1},
      {"<group uuid=\"abc\">", -1},
      {"<group id=\"3\">", -1},
      {"<group uuid=\"5\" name=\"x\">", 5},  // the value runs to the first quote followed by >
  };
  for (const Case& c : cases)
    EXPECT_EQ(kmf::presetGroupIdFromPreset(c.text, std::strlen(c.text)), c.id) << c.text;
  EXPECT_EQ(kmf::presetGroupIdFromPreset(nullptr, 0), -1);
}

TEST(AiContainer, SaveFromFilesAndRewritePreset)
{
  const std::string model = tempPath("model.onnx"), svm = tempPath("m.svm"), lbds = tempPath("lbds.csv"),
                    preset = tempPath("preset.xml"), out = tempPath("files.kmf");
  const std::string net = sceneModel(true, std::vector<float>(20, 0.05f));
  writeFile(model, std::vector<unsigned char>(net.begin(), net.end()));
  // Spaces are skipped and the "x" is dropped, leaving three labels. This differs from the
  // threshold tables, where such a field reads 0.
  const std::string labels = " 4, 6,x,8";
  writeFile(lbds, std::vector<unsigned char>(labels.begin(), labels.end()));
  ASSERT_TRUE(LMVAIEngine::saveKMF(out.c_str(), model.c_str(), "none", nullptr, nullptr, nullptr,
                                   nullptr, 0, 3, 0.25, 0.5, lbds.c_str(), nullptr));
  LMVAIEngine engine;
  ASSERT_EQ(engine.loadKMF(out.c_str(), 0, nullptr), 0);
  EXPECT_EQ(engine.modelKind(), LMVAI_Scene);
  EXPECT_DOUBLE_EQ(engine.firstThreshold(), 0.25);
  EXPECT_DOUBLE_EQ(engine.secondThreshold(), 0.5);
  EXPECT_EQ(engine.labelsForSecondClassifier(), (std::vector<int32_t>{4, 6, 8}));

  struct KindWord {
    const char* word;
    int kind;
  } words[] = {{"aicolor", LMVAI_AIColor}, {"skinsegm", LMVAI_SkinSegm}, {"lenssegm", LMVAI_LensSegm}};
  for (const KindWord& w : words) {
    ASSERT_TRUE(LMVAIEngine::saveKMF(out.c_str(), model.c_str(), w.word, nullptr, nullptr, nullptr,
                                     nullptr, 0, 3, 0, 0, nullptr, nullptr));
    EXPECT_EQ(int32At(readFile(out), 4), w.kind) << w.word;
  }
  ASSERT_TRUE(LMVAIEngine::saveKMF(out.c_str(), model.c_str(), nullptr, nullptr, nullptr, nullptr,
                                   nullptr, 0, 1, 0, 0, nullptr, nullptr));
  EXPECT_EQ(int32At(readFile(out), 4), LMVAI_Face);  // preprocess mode 1 marks a face detector

  const std::string rewritten = tempPath("rewritten.kmf");
  const std::string text = kPreset;
  writeFile(preset, std::vector<unsigned char>(text.begin(), text.end()));
  // The saves above have overwritten this file, so it is written again with labels and thresholds.
  // Input mode 2 differs from the 0 used before, so the check below can tell that the rewrite kept
  // it.
  ASSERT_TRUE(LMVAIEngine::saveKMF(out.c_str(), model.c_str(), "none", nullptr, nullptr, nullptr,
                                   nullptr, 2, 3, 0.25, 0.5, lbds.c_str(), nullptr));
  // Passing null for the model replaces the preset alone. The source had no preset, so this also
  // covers adding one, and the labels must survive it.
  ASSERT_TRUE(LMVAIEngine::updatePresetAndModelInKMF(out.c_str(), preset.c_str(), nullptr, rewritten.c_str()));
  LMVAIEngine updated;
  ASSERT_EQ(updated.loadKMF(rewritten.c_str(), 0, nullptr), 0);
  EXPECT_EQ(updated.presetGroupId(), 4711);
  EXPECT_EQ(updated.inputMode(), 2);
  EXPECT_EQ(updated.labelsForSecondClassifier(), (std::vector<int32_t>{4, 6, 8}));
  EXPECT_FALSE(LMVAIEngine::updatePresetAndModelInKMF(out.c_str(), "/nonexistent.xml", nullptr, rewritten.c_str()));
  EXPECT_FALSE(LMVAIEngine::saveKMF(out.c_str(), "/nonexistent.onnx", "none", nullptr, nullptr,
                                    nullptr, nullptr, 0, 3, 0, 0, nullptr, nullptr));
}

TEST(AiContainer, SetThresholdsTableReplacesTheClassRow)
{
  ContainerRecipe recipe;
  recipe.payload = channelMeanModel(8);
  recipe.svm1 = linearSvmText(1, 5);
  LMVAIEngine engine;
  ASSERT_EQ(engine.loadKMF(writeContainer("thr.kmf", recipe).c_str(), 0, nullptr), 0);
  const std::string csv = tempPath("thr.csv");
  const std::string text = "0,1,2\n1,3,4\n";
  writeFile(csv, std::vector<unsigned char>(text.begin(), text.end()));
  // Class 5 is the second label of the SVM, so it owns row 1. The row {3, 4} from the file becomes
  // {70, 0}: the given threshold against the other class and 0 on the diagonal.
  engine.setThresholdsTable(csv.c_str(), 5, 70);
  EXPECT_EQ(engine.tableA(), (std::vector<std::vector<int32_t>>{{1, 2}, {70, 0}}));
  // No class has the label -1, so no row is replaced. The file is read afresh, which is why the 70
  // of the earlier call is gone.
  engine.setThresholdsTable(csv.c_str(), -1, 70);
  EXPECT_EQ(engine.tableA(), (std::vector<std::vector<int32_t>>{{1, 2}, {3, 4}}));
}
