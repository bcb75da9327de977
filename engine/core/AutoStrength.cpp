#include "core/AutoStrength.h"

namespace {


// Rows and columns outside the tables read the nearest valid entry.
int Row(AGGRESSIVENESS a) { return a < 0 ? 0 : (a > 2 ? 2 : static_cast<int>(a)); }
int Mode(TINTCORRECTION m) { return m < 0 ? 0 : (m > 3 ? 3 : static_cast<int>(m)); }

}  // namespace

int32_t getAutoStrength(const LVIMAGEPARAM* block, int32_t faceAware,
                        AGGRESSIVENESS aggressiveness, int32_t tintOn, TINTCORRECTION tintMode,
                        float tintScale, int32_t maximum, int32_t minimum) {
  const int row = Row(aggressiveness);
  int32_t s;
  if (faceAware && block->faceCount > 0) {
    s = block->faeStrengthTable[row][Mode(tintMode)];
  } else {
    const int32_t a = block->strengthTable[row][0];
    const int c = tintOn ? 1 + Mode(tintMode) : 0;
    const int32_t b = block->strengthTable[row][c];
    const float fa = static_cast<float>(a);
    s = static_cast<int32_t>(fa + (static_cast<float>(b) - fa) * tintScale);
  }
  // The maximum is checked first, so it wins when it lies below the minimum.
  if (s > maximum) return maximum;
  if (s < minimum) return minimum;
  return s;
}

int32_t getAutoBias(const LVIMAGEPARAM* block, int32_t faceAware, AGGRESSIVENESS aggressiveness,
                    int32_t tintOn, TINTCORRECTION tintMode, float tintScale, int32_t maximum,
                    BIASCURVE* biasCurve, float* biasScale, int32_t minimum) {
  const int32_t s = getAutoStrength(block, faceAware, aggressiveness, tintOn, tintMode, tintScale,
                                    maximum, minimum);
  if (s > 60 && block->faceExposure > 0.0f && block->faceExposureClass == 1) {
    *biasCurve = BIAS_BRIGHTER_PREFERENCE;
    float f = static_cast<float>(s) / 20.0f - 3.0f;
    f = f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f);
    *biasScale = f * *biasScale;
  } else {
    *biasCurve = BIAS_NONE;
    *biasScale = 0.0f;
  }
  return s;
}
