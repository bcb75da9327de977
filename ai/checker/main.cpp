// lmvai-check-container: loads one model container the way the server and the worker would, in a
// process of its own, and runs the model once on a small image with buffers of the sizes its
// callers give. The importer of the networks is not our code; a container that crashes it, hangs
// it or exhausts memory must take down this short-lived process and not the server or a worker.
//
// The import and the first run must also finish within the CPU time and the memory the server
// and the workers pay for one model of the container's kind at every image: a model that costs
// more is refused, whatever the static check of its network found.
//
// Usage: lmvai-check-container <container> [--library <libLMVAIEngine.so>] [--memory-mb <N>]
//                              [--cpu-seconds <S>] [--growth-mb <N>]
// --memory-mb limits the address space (the hard stop of an allocation that runs away);
// --cpu-seconds and --growth-mb, given, replace the bounds of every kind.
// Exit codes: 0 the model loads and runs, 3 it does not load, 4 it loads and runs above the bounds
// of its kind, 2 the check itself could not run. The last line on standard output says why.

#include "ILMVAIEngine.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
constexpr int kAboveItsBounds = 4;

// What one model costs the process that loads it, import and first run together: CPU time (user
// and system, every thread) and the growth of the resident memory's peak.
struct Cost {
  double cpuSeconds = 0;
  long memoryMb = 0;
};

// The bounds by kind. Measured in this program (import and first run, one thread), the larger of
// the shipped face detectors takes 0.14 to 0.21 s of CPU time and grows the process by 19 MB, the
// smaller 0.07 s and 13 MB; the test networks of every kind 0.03 to 0.18 s and 7 to 15 MB. Face
// models (detectors, mesh, shape) may take 25 times the larger detector's time, for slower
// machines, and 256 MB. The image kinds read inputs of up to 448 pixels a side, three times the
// detector's pixels, through networks up to the work bound of the network check: 10 s and 1 GB
// (a 448-pixel layer of 64 channels alone takes 51 MB, and several live at once).
// The largest CPU bound of any kind is the limit of the process before its kind is known.
constexpr double kMostCpuSeconds = 10.0;

Cost boundOf(int kind)
{
  if (kind == LMVAI_Face)
    return {5.0, 256};
  return {kMostCpuSeconds, 1024};
}

double cpuSecondsSoFar()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakMbSoFar()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;  // kilobytes on Linux
}

long residentMbNow()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10) / 1024;
  }
  return peakMbSoFar();
}

// What the kernel's signal at the CPU limit says, made before the limit is set: the handler may
// only write it.
char g_cpuLimitLine[160];
size_t g_cpuLimitLineLength = 0;

// The kernel's signal at the CPU limit: the import or the run took longer than any kind may.
void onCpuLimit(int)
{
  const ssize_t written = write(STDOUT_FILENO, g_cpuLimitLine, g_cpuLimitLineLength);
  (void)written;
  _exit(kAboveItsBounds);
}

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
  double cpuSeconds = 0;   // 0: the bound of the kind
  long growthMb = 0;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--library") == 0) {
      library = argv[i + 1];
    } else if (std::strcmp(argv[i], "--memory-mb") == 0) {
      memoryMb = std::strtol(argv[i + 1], nullptr, 10);
    } else if (std::strcmp(argv[i], "--cpu-seconds") == 0) {
      cpuSeconds = std::strtod(argv[i + 1], nullptr);
    } else if (std::strcmp(argv[i], "--growth-mb") == 0) {
      growthMb = std::strtol(argv[i + 1], nullptr, 10);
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
  // Stopped at the largest bound of any kind: a network that runs on past it is refused in
  // seconds, not at the caller's time limit.
  const double cpuAtStart = cpuSecondsSoFar();
  const double cpuLimit = cpuAtStart + (cpuSeconds > 0 ? std::min(cpuSeconds, 1e6) : kMostCpuSeconds);
  rlimit cpu{};
  if (getrlimit(RLIMIT_CPU, &cpu) != 0) {
    std::perror("getrlimit");
    return kUsage;
  }
  // Within a hard limit set from outside, which this process cannot raise.
  cpu.rlim_max = std::min<rlim_t>(cpu.rlim_max, static_cast<rlim_t>(std::ceil(cpuLimit)) + 5);
  cpu.rlim_cur = std::min<rlim_t>(cpu.rlim_max, static_cast<rlim_t>(std::ceil(cpuLimit)));
  const int length = std::snprintf(g_cpuLimitLine, sizeof g_cpuLimitLine,
                                   "above its bounds: the import and the first run took more than %.1f s of CPU time\n",
                                   static_cast<double>(cpu.rlim_cur) - cpuAtStart);
  g_cpuLimitLineLength = length > 0 ? std::min(static_cast<size_t>(length), sizeof g_cpuLimitLine - 1) : 0;
  std::signal(SIGXCPU, onCpuLimit);
  if (setrlimit(RLIMIT_CPU, &cpu) != 0) {
    std::perror("setrlimit");
    return kUsage;
  }
  const long residentAtStart = residentMbNow();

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
  const int kind = engine->getModelInfo(false).kind;
  Cost cost;
  cost.cpuSeconds = cpuSecondsSoFar() - cpuAtStart;
  cost.memoryMb = std::max(0L, peakMbSoFar() - residentAtStart);
  Cost bound = boundOf(kind);
  if (cpuSeconds > 0)
    bound.cpuSeconds = cpuSeconds;
  if (growthMb > 0)
    bound.memoryMb = growthMb;
  if (cost.cpuSeconds > bound.cpuSeconds || cost.memoryMb > bound.memoryMb) {
    std::printf("above its bounds: the import and the first run took %.2f s of CPU time and %ld MB, "
                "a model of kind %d may take %.2f s and %ld MB\n",
                cost.cpuSeconds, cost.memoryMb, kind, bound.cpuSeconds, bound.memoryMb);
    return kAboveItsBounds;
  }
  std::printf("loads: kind %d, %.3f s of CPU time, %ld MB\n", kind, cost.cpuSeconds, cost.memoryMb);
  engine.reset();
  return kLoads;
}
