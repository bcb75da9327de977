// Types the tone and colour core takes from the engine's interface and pipelines. They are plain
// C records so that the exported C interface can carry them unchanged.
#pragma once

#include <stdint.h>

#include "core/CoreEnums.h"

// Pixel formats of LMVIMAGE; 16-bit samples are little-endian words.
typedef enum LMVPIXELFORMAT {
  LMV_PIXEL_BGR24 = 0,
  LMV_PIXEL_RGB24 = 1,
  LMV_PIXEL_RGBA32 = 2,
  LMV_PIXEL_BGR48 = 3,
  LMV_PIXEL_BGRA64 = 4,
  LMV_PIXEL_BGRA32 = 5,
  LMV_PIXEL_RGB48 = 6,
  LMV_PIXEL_RGBA64 = 7
} LMVPIXELFORMAT;

// The engine's image descriptor. The caller owns the pixels.
typedef struct LMVIMAGE {
  int32_t width;          // pixels
  int32_t height;         // rows
  int32_t stride;         // bytes from one row to the next
  LMVPIXELFORMAT format;
  uint8_t* pixels;        // first pixel's interleaved samples
} LMVIMAGE;

// By-value argument of dp2_apply, fields in this order.
typedef struct DP2Param {
  int32_t iDensity;
  int32_t iDeltaR;
  int32_t iDeltaG;
  int32_t iDeltaB;
  float fGamma;  // neutral 1.0
  int32_t iContrast;
  int32_t iSaturation;
} DP2Param;

// The tone-and-colour members of the correction parameters that reach the core apply.
typedef struct LMVCOREPARAM {
  int32_t bEnabled;
  int32_t bAbnormalTintRemoval;
  TINTCORRECTION eTintMode;
  float fTintScale;
  int32_t iBlackEnhancement;
  int32_t bVibrancy;
  int32_t iVibrancy;  // 0..200
  int32_t iStrength;  // receives the strength actually used
  int32_t bContrast;
  int32_t eContrastMode;  // HIGH_CONTRAST or HIGH_DEFINITION
  int32_t iContrast;      // passed to the apply divided by 100
  BIASCURVE eBiasMode;
  float fBiasScale;
  int32_t iHighlightPreservation;
  int32_t bHighlightPreservation;
  int32_t bSharpen;
  float fSharpenScale;
  int32_t bUseAutomaticStrengthSelection;
  int32_t bUseFAE;
  AGGRESSIVENESS eAggressiveness;
  int32_t iMaxStrength;
  int32_t bSkintone;
  float fSkintone;
  int32_t bLightDiffusion;
  float fLightDiffusion;
  int32_t bDynamicRange;
  int32_t bDCF;
  DCFMODE eDCFMode;
  float fDCF;
  int32_t iMinStrength;
  int32_t iSkintoneStrengthExposure;  // added to the strength that reaches the core
} LMVCOREPARAM;

// The face record of the engine's face detection. The core only keeps the list head; the
// engine's interface defines, fills and releases the records.
typedef struct LMVFaceRect LMVFaceRect;

// Progress callback of the core: (step, total, context) -> non-zero cancels.
typedef int32_t (*LMVProgressProc)(int32_t step, int32_t total, void* context);
