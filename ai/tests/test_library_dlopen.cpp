// The library as its callers meet it: opened by file name, one symbol looked up, everything else
// through the interface, deleted through the interface before the library is closed.
#include "ILMVAIEngine.h"
#include "testsupport/OnnxTestModels.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

using namespace testmodels;

namespace {

// Opens the library on construction and closes it on destruction, so whatever comes out of it must
// be gone before this object is. Declared first in a test, it is destroyed last.
class Library {
public:
  Library()
  {
    const std::string path = std::string(LUMIVO_LIB_DIR) + "/libLMVAIEngine.so";
    // RTLD_LOCAL keeps the library's symbols out of the global lookup, so the test reaches the
    // factory through dlsym on this handle.
    m_handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  }
  ~Library()
  {
    if (m_handle)
      dlclose(m_handle);
  }
  CreateLMVAIEngineFn factory() const
  {
    // dlsym is skipped without a handle, because glibc takes a null handle for the default search
    // over the whole process.
    return m_handle ? reinterpret_cast<CreateLMVAIEngineFn>(dlsym(m_handle, "createLMVAIEngine")) : nullptr;
  }
  void* handle() const { return m_handle; }

private:
  void* m_handle = nullptr;
};

} // namespace

TEST(AiLibrary, OpenedByNameAndUsedThroughTheInterface)
{
  Library library;
  ASSERT_TRUE(library.handle()) << dlerror();
  const CreateLMVAIEngineFn create = library.factory();
  ASSERT_TRUE(create);

  std::vector<float> scores(20, 0.02f);
  // With 0.6 here and 0.02 elsewhere the expected label is 51 and the confidence 60, the score as
  // a percentage.
  scores[8] = 0.6f;  // index 8: canonical 51
  ContainerRecipe recipe;
  recipe.payload = sceneModel(true, scores);
  recipe.kindHint = LMVAI_Scene;
  const std::string path = writeContainer("dlopen_scene.kmf", recipe);

  ILMVAIEngine* engine = create(path.c_str(), 1);
  ASSERT_TRUE(engine);
  const LMVAIModelInfo info = engine->getModelInfo(false);
  EXPECT_EQ(info.kind, LMVAI_Scene);
  EXPECT_EQ(info.loaded, 1);
  EXPECT_EQ(info.inputSize, 448);
  std::vector<unsigned char> image(500 * 400 * 4);
  for (size_t i = 0; i < image.size(); i += 4) {
    image[i] = static_cast<unsigned char>(i);
    image[i + 1] = static_cast<unsigned char>(i / 7);
    image[i + 2] = 30;
    image[i + 3] = 255;
  }
  // The copy shows that processImage leaves the caller's pixels as they were.
  const std::vector<unsigned char> before = image;
  const LMVAIDetection d = engine->processImage(image.data(), 500, 400, 2000, 0, 1, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(d.valid, 1);
  EXPECT_EQ(d.label, 51);
  EXPECT_EQ(d.confidence, 60);
  EXPECT_EQ(image, before);
  const LMVAIDevInfo dev = engine->getDevInfo();
  EXPECT_TRUE(dev.sessionLoaded);
  EXPECT_EQ(dev.classCountA, 20);
  delete engine;  // the deleting destructor, through the interface, while the library is open
}

TEST(AiLibrary, MissingModelMeansNothingDetected)
{
  Library library;
  ASSERT_TRUE(library.handle()) << dlerror();
  const CreateLMVAIEngineFn create = library.factory();
  ASSERT_TRUE(create);
  EXPECT_EQ(create("/nonexistent/pro_and_universal_20211221.kmf", 0), nullptr);
  const std::string empty = tempPath("empty.kmf");
  // An empty file can be opened but holds no container, a different failure from the missing path
  // above; both give null.
  writeFile(empty, {});
  EXPECT_EQ(create(empty.c_str(), 0), nullptr);
}
