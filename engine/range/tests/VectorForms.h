// The engine's three forms of a kernel (AVX-512, AVX2, per pixel), chosen for a test and put back
// to the machine's own choice afterwards.
#pragma once

#include "range/VectorPath.h"

namespace vectorforms {

enum Form { kWide, kAvx2, kPerPixel };

// Selects `form`; false when this processor has no such form.
inline bool Select(Form form) {
  if (form == kWide && !CoreWideVectorPathAvailable()) return false;
  if (form == kAvx2 && !CoreVectorPathAvailable()) return false;
  SetCoreVectorPathEnabled(form != kPerPixel);
  SetCoreWideVectorPathEnabled(form == kWide);
  return true;
}

inline void Restore() {
  SetCoreVectorPathEnabled(true);
  SetCoreWideVectorPathEnabled(true);
}

// Restores the machine's own form when the test ends, however it ends.
struct FormGuard {
  ~FormGuard() { Restore(); }
};

}  // namespace vectorforms
