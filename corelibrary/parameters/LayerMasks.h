#pragma once
// Layer masks: an LMVMask record rendered as a square unit mask, placed on a canvas of the crop's
// aspect ratio, and stretched over the crop rectangle of the full image; the face-mesh mask of the
// portrait light; and DoBlend, the threaded blend of one buffer into another by a percentage or
// through a mask. Every returned buffer is new and freed by the caller with delete[].
//
// Rendered values: MASK_RADIAL and MASK_ROUNDRECT are 0 inside the shape and 255 outside;
// MASK_TOP 255 above its gradient, MASK_BOTTOM 255 below; any other type 255 everywhere.

#include "parameters/LMVParams.h"
#include "platform/PlatformRecords.h"

#include <cstdint>

// The mask argument of blendWithMask; only the leading LMVMask is read.
struct LMVUTILSMask {
    LMVMask mask;
};

uint8_t* allocPrimitiveMask(const LMVMask* mask, float aspect, float* scaleOut, int size);
// Draws an 8-bit grey image stretched into an N x N one.
void resizeToUnitMask(uint8_t* dst, const uint8_t* src, int srcWidth, int srcHeight, int size);
uint8_t* allocUnitMask(const LMVMask* mask, const uint8_t* unitMask, float aspect, float scale,
                       const LMVCropSettings* crop, int* widthOut, int* heightOut, int size, int quality);
// 8-bit, or 16-bit with `sixteenBit`; stride in bytes through strideOut.
uint8_t* allocFullMask(int fullWidth, int fullHeight, const LMVCropSettings* crop, const LMVMask* mask,
                       const uint8_t* canvas, int canvasWidth, int canvasHeight, int* strideOut,
                       const void* rect, bool sixteenBit);
uint8_t* allocMask(int width, int height, const LMVUTILSMask* mask, int* strideOut);
bool blendWithMask(uint8_t* first, uint8_t* second, int stride, int width, int height, bool sixteenBit, int unused,
                   bool alpha, const LMVUTILSMask* mask);

// A MASK_RADIAL record around a face from its 478 face-mesh landmarks (x, y, z, normalised).
void lmvmaskFromFaceFeacemesh(LMVMask* out, const float* landmarks, float featherPercent);
float dist(const float* points, int i, int j);
float pitch(const float* points, int i, int j);
float angle(const float* points, int i, int j);
void facemeshLeftRight(const float* points, float* minOut, float* maxOut);
float facemeshCenterXShiftDueToYaw(const float* points, float aspect);
uint8_t* allocFullMaskFacemesh(int width, int height, int faceCount, const float* landmarks, int* strideOut,
                               bool unused);
void drawDot(uint8_t* image, int width, int height, int stride, bool sixteenBit, int unused, bool alpha, float x,
             float y, int side, int red, int green, int blue);

// B takes A in proportion to the weight: (100 - percentage) without a mask, the mask value with
// one (inverted with `invert`). A's geometry is taken to be B's.
void DoBlend(const LumivoImageTransfer& a, const LumivoImageTransfer& b, int percentage,
             const LumivoImageTransfer* mask, bool invert);
