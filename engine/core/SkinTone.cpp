#include "core/SkinTone.h"

#include <math.h>
#include <string.h>

#include "core/ImageRecords.h"

namespace {

const float kHalfPi = 1.5707964f;
// One unit above 0.35 in the last place: the blend weight is defined with this value.
const float kRatioShare = 0.35000002f;

struct Tables8 {
  float bb[256];
  float bc[104];
  float bd[102];
  Tables8() {
    memset(this, 0, sizeof *this);
    s_make_strn_wght_1a(128, 191, bb, 256);
    s_make_gbra_wght_1a(0.0f, bc);
    bc[100] = 0.0f;  // the builder leaves cos^2 of pi/2 there (about 1.9e-15)
    s_make_grra_wght_1a(0.35f, 0.60f, 0.85f, bd);
  }
};

const Tables8& Tables() {
  static const Tables8 t;
  return t;
}

template <typename S>
void ModifySkin(S* r, S* g, S* b, int32_t rows, int32_t columns, int32_t pixelStep,
                int32_t rowStride, float strength, const float* level, int32_t redFloor,
                int32_t maxValue) {
  const float* bc = Tables().bc;
  const float* bd = Tables().bd;
  for (int32_t y = 0; y < rows; ++y) {
    S* pr = r + static_cast<size_t>(y) * rowStride;
    S* pg = g + static_cast<size_t>(y) * rowStride;
    S* pb = b + static_cast<size_t>(y) * rowStride;
    for (int32_t x = 0; x < columns; ++x) {
      const size_t o = static_cast<size_t>(x) * pixelStep;
      const int32_t R = pr[o], G = pg[o], B = pb[o];
      if (R <= redFloor) continue;
      const float gr = static_cast<float>(G) / static_cast<float>(R);
      if (!(gr > 0.35f && gr < 0.85f)) continue;
      const float h = static_cast<float>(G - B) / static_cast<float>(R - G);
      if (!(h > -0.2f)) continue;
      float o1 = 1.0f;
      if (B > G) {
        int idx = static_cast<int>(
            (static_cast<float>(B - G) / static_cast<float>(R - G) / 0.2f) * 100.0f);
        if (idx > 100) idx = 100;
        if (idx < 0) idx = 0;
        o1 = bc[idx];
      }
      const float t = bd[static_cast<int>(100.0f * gr)];
      const float u = level[R];
      const float v = o1 * u * (1.0f - (kRatioShare * t + 0.65f)) * strength;
      const float w = 1.0f - v;
      const int32_t TG = static_cast<int32_t>(0.77f * static_cast<float>(R));
      const int32_t TB = static_cast<int32_t>(0.6f * static_cast<float>(R));
      int64_t ng = static_cast<int64_t>(v * static_cast<float>(TG) + w * static_cast<float>(G));
      int64_t nb = static_cast<int64_t>(v * static_cast<float>(TB) + w * static_cast<float>(B));
      ng = ng < 0 ? 0 : (ng > maxValue ? maxValue : ng);
      nb = nb < 0 ? 0 : (nb > maxValue ? maxValue : nb);
      pg[o] = static_cast<S>(ng);
      pb[o] = static_cast<S>(nb);
    }
  }
}

}  // namespace

const float* SkinLevelWeights8() { return Tables().bb; }
const float* SkinBlueExcessWeights() { return Tables().bc; }
const float* SkinRatioWeights() { return Tables().bd; }

int s_make_strn_wght_1a(int first, int end, float* table, int count) {
  for (int i = 0; i < first && i < count; ++i) table[i] = 0.0f;
  const float span = static_cast<float>(end - first + 1);
  for (int i = first; i <= end && i < count; ++i) {
    const float c = cosf(static_cast<float>(end - i) * kHalfPi / span);
    table[i] = c * c;
  }
  for (int i = end + 1; i < count; ++i) table[i] = 1.0f;
  return end + 1;
}

void s_make_gbra_wght_1a(float, float* table) {
  for (int i = 0; i <= 100; ++i) {
    const float c = cosf(static_cast<float>(i) * kHalfPi / 100.0f);
    table[i] = c * c;
  }
}

void s_make_grra_wght_1a(float a, float b, float c, float* table) {
  const int A = static_cast<int>(100.0f * a);
  const int M = static_cast<int>(100.0f * b);
  const int C = static_cast<int>(100.0f * c);
  for (int i = 0; i <= 100; ++i) {
    float v;
    if (i < A || i > C) {
      v = 1.0f;
    } else if (i <= M) {
      const float cs = cosf(static_cast<float>(i - M) * kHalfPi / static_cast<float>(M - A));
      v = 1.0f - cs * cs;
    } else {
      const float cs = cosf(static_cast<float>(i - M) * kHalfPi / static_cast<float>(C - M));
      v = 1.0f - cs * cs;
    }
    table[i] = v;
  }
}

void sdf_modi_skin_ia8(uint8_t* r, uint8_t* g, uint8_t* b, int32_t rows, int32_t columns,
                       int32_t pixelStep, int32_t rowStride, float strength) {
  if (rows <= 0 || columns <= 0) return;
  ModifySkin<uint8_t>(r, g, b, rows, columns, pixelStep, rowStride, strength, Tables().bb, 128,
                      255);
}

void sdf_modi_skin_ia16(uint16_t* r, uint16_t* g, uint16_t* b, int32_t rows, int32_t columns,
                        int32_t pixelStep, int32_t rowStride, float strength) {
  if (rows <= 0 || columns <= 0) return;
  float* level = static_cast<float*>(AllocBuffer(65536 * sizeof(float)));
  if (!level) return;
  for (int i = 0; i < 32768; ++i) level[i] = 0.0f;
  for (int i = 32768; i <= 49151; ++i) {
    const float c = cosf(static_cast<float>(49151 - i) * kHalfPi * (1.0f / 16384.0f));
    level[i] = c * c;
  }
  for (int i = 49152; i < 65536; ++i) level[i] = 1.0f;
  ModifySkin<uint16_t>(r, g, b, rows, columns, pixelStep, rowStride, strength, level, 32768,
                       65535);
  DeallocBuffer(level);
}
