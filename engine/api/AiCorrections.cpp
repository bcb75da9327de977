// AI-corrections interface: images prepared for the AI models, a preview with the AI white balance
// applied, the detection data of a profile, and small GUID and channel-swap helpers.
#include <stdlib.h>
#include <string.h>

#include "api/EngineState.h"
#include "imaging/WhiteBalance.h"

using namespace lmv::api;

namespace {

// Makes the shorter side equal to size and scales the longer one by the aspect ratio, rounding
// down: 6000x4000 with size 300 gives 450x300. With square set, or a source without positive
// dimensions, the result stays size x size, which also keeps the division away from zero.
void targetSize(const LMVIMAGE* src, int32_t size, int32_t square, int32_t* w, int32_t* h) {
  *w = *h = size;
  if (square || src->width <= 0 || src->height <= 0) return;
  if (src->width < src->height) *h = static_cast<int32_t>(static_cast<int64_t>(src->height) * size / src->width);
  else *w = static_cast<int32_t>(static_cast<int64_t>(src->width) * size / src->height);
}

// The format check makes the swap one-way: the image is relabelled at the end, so a second call
// with the same arguments returns 0 and leaves the pixels alone. Pixels are walked four bytes at a
// time, and bytes 1 and 3 keep their values.
int32_t swapFirstAndThird(LMVIMAGE* image, int32_t from, int32_t to) {
  if (!image || image->format != from) return 0;
  for (int32_t y = 0; y < image->height; ++y) {
    uint8_t* px = image->data + static_cast<int64_t>(y) * image->stride;
    for (int32_t x = 0; x < image->width; ++x, px += 4) {
      const uint8_t t = px[0];
      px[0] = px[2];
      px[2] = t;
    }
  }
  image->format = static_cast<LMVPIXELFORMAT>(to);
  return 1;
}

void storeCache(CorrectionProfile* profile, const LMVPARAM& p) {
  if (!profile || !profile->imageParam) return;
  LVIMAGEPARAM* b = profile->imageParam;
  b->cacheSkintoneType = p.core.iSkintoneType;
  b->cacheSkintoneStrengthLut = p.core.iSkintoneStrengthLut;
  b->cacheDp2Enabled = p.dp2.bEnabled != 0 ? 1 : 0;
  b->cacheDp2Density = p.dp2.iDensity;
  b->cacheDp2DeltaR = p.dp2.iDeltaR;
  b->cacheDp2DeltaG = p.dp2.iDeltaG;
  b->cacheDp2DeltaB = p.dp2.iDeltaB;
  b->cacheDp2Gamma = p.dp2.fGamma;
  b->cacheDp2Contrast = p.dp2.iContrast;
  b->cacheDp2Saturation = p.dp2.iSaturation;
}

// The three dynamic buffers of a profile's block, consecutive members (null without a block).
int32_t** dynamicSlots(CorrectionProfile* profile) {
  // Callers index the returned pointer as slots[0], [1] and [2] for curves, grid and map; that
  // holds only while the three pointers lie next to each other, so a member put between them must
  // stop the build.
  static_assert(offsetof(LVIMAGEPARAM, dynamicGrid) == offsetof(LVIMAGEPARAM, dynamicCurves) + sizeof(int32_t*),
                "dynamic buffers are consecutive");
  static_assert(offsetof(LVIMAGEPARAM, dynamicMap) == offsetof(LVIMAGEPARAM, dynamicGrid) + sizeof(int32_t*),
                "dynamic buffers are consecutive");
  return profile && profile->imageParam ? &profile->imageParam->dynamicCurves : nullptr;
}

}  // namespace

extern "C" {

// Returns the byte count of the result and fills the header of dst even when dst->data is null, so
// a caller can ask for the size first, allocate, and call again. A 450x300 resize reports 3 * 450
// * 300 = 405000 bytes.
int32_t LMV_FillImageForAiDetection(LMVIMAGE* dst, const LMVIMAGE* src, int32_t resize, int32_t square, int32_t size) {
  if (!dst || !src) return -1;
  if (resize) {
    int32_t w, h;
    targetSize(src, size, square, &w, &h);
    dst->width = w;
    dst->height = h;
    dst->stride = 3 * w;
    dst->format = LMV_PIXEL_RGB24;
    if (dst->data) LMV_Resize(src, dst);
    return 3 * w * h;
  }
  dst->width = src->width;
  dst->height = src->height;
  dst->stride = src->stride;
  dst->format = src->format;
  // Whole rows are copied, padding included, which is why dst takes over the stride of the source.
  if (dst->data && src->data) memcpy(dst->data, src->data, static_cast<size_t>(src->stride) * src->height);
  return src->stride * src->height;
}

// The pixel buffer belongs to the profile's block and preview->data merely points at it, so the
// caller must not free it, and it becomes invalid once a later call stores a new preview.
bool LMV_GetImageForAiCorrections(LMVIMAGE* preview, const LMVIMAGE* image, CorrectionProfile* profile,
                                  const LMVPARAM* param, int32_t enable, int32_t size, int32_t square) {
  if (!preview || !image || !profile || !param || !enable) return false;
  void** slot = profile->imageParam ? &profile->imageParam->aiPreviewImage : nullptr;
  if (!slot || image->width <= 0) return false;
  int32_t w, h;
  targetSize(image, size, square, &w, &h);
  const int32_t bpp = bytesPerPixel(image->format);
  // Allocated before the old preview is released, so that a failed allocation leaves the previous
  // one in place.
  uint8_t* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * bpp * h));
  if (!buffer) return false;
  free(*slot);  // a new preview replaces the previous one
  *slot = buffer;
  *preview = LMVIMAGE{w, h, w * bpp, image->format, buffer};
  LMV_Resize(image, preview);
  LMVPARAM copy = *param;
  LMV_FillAiAutoValues(&copy, profile);
  if (copy.dp2.bEnabled)
    dp2_apply(copy.dp2, preview->data, preview->width, preview->height, preview->stride, is16Bit(preview->format),
              hasAlpha(preview->format), isBgr(preview->format), 1);
  return true;
}

int32_t LMV_NeedsAiCorrectionsRecalc(void) { return 0; }

void LMV_SetAiCorrectionsDetection(CorrectionProfile* profile, const LMVPARAM* param,
                                   const AiCorrectionDetection* detection) {
  if (!detection || !profile || !param) return;
  int32_t** slots = dynamicSlots(profile);
  if (!slots) return;
  LMVPARAM copy = *param;
  LMV_FillAiAutoValues(&copy, profile);
  storeCache(profile, copy);
  // The three buffers are kept as a set: if one is missing, the rest are freed and all three are
  // allocated again.
  if (!slots[0] || !slots[1] || !slots[2]) {
    freeDynamic(&slots[0], &slots[1], &slots[2]);
    allocDynamic(&slots[0], &slots[1], &slots[2]);
  }
  if (!slots[0] || !slots[1] || !slots[2]) return;
  memcpy(slots[0], detection->curves, sizeof detection->curves);
  memcpy(slots[1], detection->grid, sizeof detection->grid);
  memcpy(slots[2], detection->map, sizeof detection->map);
}

// Leaves out untouched unless the profile holds all three buffers, so the caller should initialise
// it to recognise that case.
void LMV_GetAiCorrectionDetection(const CorrectionProfile* profile, AiCorrectionDetection* out) {
  if (!out) return;
  int32_t** slots = dynamicSlots(const_cast<CorrectionProfile*>(profile));
  if (!slots || !slots[0] || !slots[1] || !slots[2]) return;
  memcpy(out->curves, slots[0], sizeof out->curves);
  memcpy(out->grid, slots[1], sizeof out->grid);
  memcpy(out->map, slots[2], sizeof out->map);
}

int32_t LMV_PrecalcAiCorrections(EngineHandle* engine, const LMVIMAGE* image, CorrectionProfile* profile) {
  if (!engine || !engine->state || !image || !profile || !engine->state->dynamicEngine) return 0;
  int32_t** slots = dynamicSlots(profile);
  if (!slots) return 0;
  if (!slots[0] || !slots[1] || !slots[2]) {
    freeDynamic(&slots[0], &slots[1], &slots[2]);
    allocDynamic(&slots[0], &slots[1], &slots[2]);
  }
  precalcDynamic(engine->state, image, &slots[0], &slots[1], &slots[2]);
  return slots[0] ? 1 : 0;
}

void copyDynamicCache(CorrectionProfile* profile, const LMVPARAM* param) {
  if (profile && param) storeCache(profile, *param);
}

// Compares exactly 32 bytes, so neither side needs a terminator. The second test is one-way: 32
// zero bytes in b match 32 '0' characters in a, but not the reverse, so the argument order
// matters.
bool compareGuid(const char* a, const char* b) {
  if (!a || !b) return false;
  if (memcmp(a, b, 32) == 0) return true;
  static const char kNul[32] = {0};
  return memcmp(b, kNul, 32) == 0 && memcmp(a, "00000000000000000000000000000000", 32) == 0;
}

void copyGuid(char* dst, const char* src) {
  if (dst && src) memcpy(dst, src, 32);
}

int32_t ARGB2ABGR(LMVIMAGE* image) { return swapFirstAndThird(image, 5, 2); }
int32_t ABGR2ARGB(LMVIMAGE* image) { return swapFirstAndThird(image, 2, 5); }

}  // extern "C"
