// lmvai-check-container: loads one model container the way the server and the worker would, in a
// process of its own, and runs the model once on a small image with buffers of the sizes its
// callers give. The importer of the networks is not our code; a container that crashes it, hangs
// it or exhausts memory must take down this short-lived process and not the server or a worker.
//
// Usage: lmvai-check-container <container> [--library <libLMVAIEngine.so>] [--memory-mb <N>]
// Exit codes: 0 the model loads and runs, 3 it does not load, 2 the check itself could not run.

#include "ILMVAIEngine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define LUMIVO_UNDER_ASAN 1
#else
#define LUMIVO_UNDER_ASAN 0
#endif

namespace {

constexpr int kLoads = 0;
constexpr int kUsage = 2;
constexpr int kDoesNotLoad = 3;

std::string besideThisProgram(const std::string& relative)
{
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return relative;
  self[n] = '\0';
  std::string dir(self);
  dir.erase(dir.rfind('/'));
  return dir + "/" + relative;
}

// One inference with buffers of the largest size any caller gives for the model's kind; false when
// the network did not run. A run that fails here (an error of the runtime, memory this process is
// not granted) would fail or take more in the server and the workers, which load in-process with
// no limit: such a model does not load.
bool runOnce(ILMVAIEngine* engine)
{
  const LMVAIModelInfo info = engine->getModelInfo(false);
  const int side = info.inputSizeKnown && info.inputSize > 0 && info.inputSize <= 1024 ? info.inputSize : 64;
  std::vector<unsigned char> image(static_cast<size_t>(side) * side * 3);
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<unsigned char>(i * 13 + 7);
  std::vector<int> a(54), b(LMVAI_SEGMENTATION_SIDE * LMVAI_SEGMENTATION_SIDE), c(13824);
  if (info.kind == LMVAI_Face && info.presetGroupId != -2) {
    // Face mesh and blend shapes: a list of points for the one, an image for the other.
    std::vector<float> points(292, 0.5f);
    const LMVAIInternalResult withPoints = engine->processImageInternal(
        reinterpret_cast<unsigned char*>(points.data()), 146, 0, 0, 0, 0, 0, a.data(), b.data(), c.data());
    if (withPoints.ran) {
      engine->processImage(reinterpret_cast<unsigned char*>(points.data()), 146, 0, 0, 0, 0, 0,
                           a.data(), b.data(), c.data());
      return true;
    }
  }
  const LMVAIInternalResult result = engine->processImageInternal(image.data(), side, side, side * 3, 0, 0, 0,
                                                                  a.data(), b.data(), c.data());
  if (!result.ran)
    return false;
  if (info.kind == LMVAI_Scene) {
    int count = static_cast<int>(b.size());
    engine->processImage(image.data(), side, side, side * 3, 0, 0, 0, &count, b.data(), nullptr);
    const LMVAIDetection d = engine->processImage(image.data(), side, side, side * 3, 0, 0, 0,
                                                  nullptr, nullptr, nullptr);
    engine->processImageSkintone(image.data(), side, side, side * 3, 0, 0, 0, d);
    return true;
  }
  engine->processImage(image.data(), side, side, side * 3, 0, 0, 0, a.data(), b.data(), c.data());
  return true;
}

} // namespace

int main(int argc, char** argv)
{
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <container> [--library <path>] [--memory-mb <N>]\n", argv[0]);
    return kUsage;
  }
  const std::string container = argv[1];
  std::string library = besideThisProgram("../lib/lumivo/libLMVAIEngine.so");
  long memoryMb = 4096;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--library") == 0) {
      library = argv[i + 1];
    } else if (std::strcmp(argv[i], "--memory-mb") == 0) {
      memoryMb = std::strtol(argv[i + 1], nullptr, 10);
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return kUsage;
    }
  }

  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // AddressSanitizer reserves terabytes of address space for itself; under it the limit is its own.
  if (!LUMIVO_UNDER_ASAN && memoryMb > 0) {
    const rlim_t bytes = static_cast<rlim_t>(memoryMb) << 20;
    rlimit memory{bytes, bytes};
    setrlimit(RLIMIT_AS, &memory);
  }

  void* handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "cannot open %s: %s\n", library.c_str(), dlerror());
    return kUsage;
  }
  const auto create = reinterpret_cast<CreateLMVAIEngineFn>(dlsym(handle, "createLMVAIEngine"));
  if (!create) {
    std::fprintf(stderr, "%s has no createLMVAIEngine\n", library.c_str());
    return kUsage;
  }
  std::unique_ptr<ILMVAIEngine> engine(create(container.c_str(), 1));
  if (!engine) {
    std::printf("does not load\n");
    return kDoesNotLoad;
  }
  bool ran = false;
  try {
    ran = runOnce(engine.get());
  } catch (...) {
    ran = false;
  }
  if (!ran) {
    std::printf("does not load: the model does not run\n");
    return kDoesNotLoad;
  }
  std::printf("loads: kind %d\n", engine->getModelInfo(false).kind);
  engine.reset();
  return kLoads;
}
