/*
 * Answers whether the AVX2 and the wider AVX-512 kernels may run, combining a processor check made
 * once with switches that can change at run time. The wide path also requires the AVX2 path, so
 * switching the latter off stops both.
 */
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

bool DetectWide() {
#if LMV_CORE_HAVE_AVX512_KERNELS
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("avx512f") != 0 &&
         __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0;
#else
  return false;
#endif
}

// Stored as "off" flags, so the zero state leaves both paths on.
std::atomic<bool> g_switchedOff{false};
std::atomic<bool> g_wideSwitchedOff{false};

}  // namespace

bool CoreVectorPathAvailable() {
  // The static's initialisation runs once, even with several threads calling.
  static const bool available = Detect();
  return available;
}

bool CoreVectorPathEnabled() {
  return CoreVectorPathAvailable() && !g_switchedOff.load(std::memory_order_relaxed);
}

void SetCoreVectorPathEnabled(bool enabled) {
  // Relaxed order is enough: the flag publishes no other data.
  g_switchedOff.store(!enabled, std::memory_order_relaxed);
}

bool CoreWideVectorPathAvailable() {
  static const bool available = DetectWide();
  return available;
}

bool CoreWideVectorPathEnabled() {
  return CoreWideVectorPathAvailable() && CoreVectorPathEnabled() &&
         !g_wideSwitchedOff.load(std::memory_order_relaxed);
}

void SetCoreWideVectorPathEnabled(bool enabled) {
  g_wideSwitchedOff.store(!enabled, std::memory_order_relaxed);
}
