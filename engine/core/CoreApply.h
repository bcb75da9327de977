// The core per-pixel apply: corrects an image view in place from its analysis block and one
// correction's settings, stage after stage, on the whole image or on four quadrant threads.
#pragma once

#include <pthread.h>
#include <stdint.h>

#include "core/ImageRecords.h"

// Corrects an 8-bit view (parameters in the order of the engine's apply; see the analysis's
// calibration pass for the blob form). Returns 1 when every stage ran, 0 when a buffer could
// not be had or the progress function cancelled.
int32_t ApplyImageUnifiedParam8(
    LumivoImageTransfer* view, const LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int32_t xOffset,
    int32_t yOffset, float contrastScale, int32_t runMode, int32_t tintOn,
    TINTCORRECTION tintMode, float tintScale, int32_t vibrancyOn, int32_t vibrancyLevel,
    int32_t blackEnhancement, int32_t autoStrength, AGGRESSIVENESS aggressiveness,
    int32_t maxStrength, int32_t minStrength, int32_t* strength, int32_t contrastOn,
    float contrastAmount, int32_t blendForce, float sharpenScale, int32_t skinOn,
    SKINTONEVERSION skinVersion, float skinStrength, int32_t dcfOn, DCFMODE dcfMode,
    float dcfStrength, int32_t lightDiffusionOn, float lightDiffusionStrength, int32_t curveKind,
    BIASCURVE biasCurve, float biasScale, int32_t highlightAmount, int32_t highlightOn,
    int32_t dynamicRangeOn, int32_t bandCount, LMVProgressProc progress, void* context);

// The same for a 16-bit view (samples 0..65280), always in place, without band workers.
int32_t ApplyImageUnifiedParam16(
    LumivoImageTransfer* view, const LUMIVOIMAGEBLOB* blob, LVIMAGEPARAM* block, int32_t xOffset,
    int32_t yOffset, float contrastScale, int32_t runMode, int32_t tintOn,
    TINTCORRECTION tintMode, float tintScale, int32_t vibrancyOn, int32_t vibrancyLevel,
    int32_t blackEnhancement, int32_t autoStrength, AGGRESSIVENESS aggressiveness,
    int32_t maxStrength, int32_t minStrength, int32_t* strength, int32_t contrastOn,
    float contrastAmount, int32_t blendForce, float sharpenScale, int32_t skinOn,
    SKINTONEVERSION skinVersion, float skinStrength, int32_t dcfOn, DCFMODE dcfMode,
    float dcfStrength, int32_t lightDiffusionOn, float lightDiffusionStrength, int32_t curveKind,
    BIASCURVE biasCurve, float biasScale, int32_t highlightAmount, int32_t highlightOn,
    int32_t dynamicRangeOn, LMVProgressProc progress, void* context);

// What the engine's apply pipeline calls. Returns 0, -1 (no memory, or a quadrant failed) or
// -2 (a thread could not be created; the quadrants already started are joined).
int32_t ApplyImageParamMT(
    LumivoImageTransfer* view, LVIMAGEPARAM* block, float contrastScale, int32_t tintOn,
    int32_t tintMode, float tintScale, int32_t vibrancyOn, int32_t vibrancyLevel,
    int32_t autoStrength, int32_t aggressiveness, int32_t maxStrength, int32_t strength,
    int32_t contrastOn, float contrastAmount, int32_t contrastMode, int32_t blackEnhancement,
    int32_t biasCurve, float biasScale, int32_t highlightAmount, int32_t highlightOn,
    int32_t blendForce, float sharpenScale, int32_t skinOn, int32_t skinVersion,
    float skinStrength, int32_t dcfOn, int32_t dcfMode, float dcfStrength,
    int32_t lightDiffusionOn, float lightDiffusionStrength, int32_t dynamicRangeOn,
    int32_t threadCount);

// One quadrant of ApplyImageParamMT.
struct ApplyQuadrantBlock {
  pthread_t thread;
  int32_t quadrant;  // 1..4
  int32_t bitDepth;
  int32_t width;
  int32_t height;
  int32_t totalWidth;   // width of the whole view
  int32_t totalHeight;  // height of the whole view
  int32_t rowStride;
  int32_t pixelStep;
  uint8_t* red;
  uint8_t* green;
  uint8_t* blue;
  LVIMAGEPARAM* block;
  int32_t xOffset;
  int32_t yOffset;
  int32_t runMode;
  float contrastScale;
  int32_t tintOn;
  int32_t tintMode;
  float tintScale;
  int32_t vibrancyOn;
  int32_t vibrancyLevel;
  int32_t autoStrength;
  int32_t aggressiveness;
  int32_t maxStrength;
  int32_t strength;
  int32_t contrastOn;
  float contrastAmount;
  int32_t contrastMode;
  int32_t blackEnhancement;
  int32_t biasCurve;
  float biasScale;
  int32_t highlightAmount;
  int32_t highlightOn;
  int32_t blendForce;
  float sharpenScale;
  int32_t skinOn;
  int32_t skinVersion;
  float skinStrength;
  int32_t dcfOn;
  int32_t dcfMode;
  float dcfStrength;
  int32_t lightDiffusionOn;
  float lightDiffusionStrength;
  int32_t dynamicRangeOn;
  int32_t result;  // 999 until the quadrant ends, then 0 or -1
};

void* thread_start(void* quadrantBlock);

// Band workers of the calibration pass (levels path with and without tint).
struct ApplyLevelsBand {
  uint8_t* dstR;
  uint8_t* dstG;
  uint8_t* dstB;
  const uint8_t* srcR;
  const uint8_t* srcG;
  const uint8_t* srcB;
  int16_t* plane;
  int32_t dstStep;
  int32_t dstStride;
  int32_t srcStep;
  int32_t srcStride;
  int32_t width;
  int32_t rows;
  int32_t planeStride;
  const int16_t* levels;  // without tint
  float gains[3];         // with tint: already scaled by the tint scale
  int32_t staticWhite;
  int32_t black;
  int32_t factorD;
  int32_t limit256;
  int32_t limit255;
  int32_t* result;
};
void* CalcApplyTintTrue8(void* band);
void* CalcApplyTintFalse8(void* band);

// The curve kind that ApplyImageParamMT derives from a contrast mode.
inline int32_t CurveKindOfContrastMode(int32_t contrastMode) { return contrastMode ? 18 : 2; }
