#include "range/VectorPath.h"

#include <atomic>

namespace {

bool Detect() {
#if LMV_CORE_HAVE_AVX2_KERNELS
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

std::atomic<bool> g_switchedOff{false};

}  // namespace

bool CoreVectorPathAvailable() {
  static const bool available = Detect();
  return available;
}

bool CoreVectorPathEnabled() {
  return CoreVectorPathAvailable() && !g_switchedOff.load(std::memory_order_relaxed);
}

void SetCoreVectorPathEnabled(bool enabled) {
  g_switchedOff.store(!enabled, std::memory_order_relaxed);
}
