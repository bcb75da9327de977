// The records every stage of the tone and colour core shares: the image view, the packed
// analysis copy, the per-image analysis block, and the buffer facility through which every
// large pixel and scratch buffer is allocated.
#pragma once

#include <stdint.h>

#include <vector>

#include "core/ServiceTypes.h"
#include "range/V8Types.h"

// One view of an image through three sample pointers; the caller owns the pixels. Sample
// (x, y) of a channel is at its pointer + y * rowStride + x * pixelStep. A 16-bit view keeps its
// steps in bytes; the core halves them (>> 1) to address 16-bit samples.
typedef struct LumivoImageTransfer {
  int32_t bitDepth;   // 0: 8-bit samples; 1: 16-bit (0..65280 in the core); other: not processed
  int32_t width;
  int32_t height;
  int32_t rowStride;  // bytes
  int32_t pixelStep;  // bytes: 1 for a plane, 3, 4, 6 or 8 interleaved
  uint8_t alphaCount; // extra samples after the three colours; not read by the core
  uint8_t swapped;    // set by the platform layer after swapping red and blue; not read here
  uint8_t* red;
  uint8_t* green;
  uint8_t* blue;
} LumivoImageTransfer;

// Packed analysis copy: pixels blue, green, red. 8-bit rows are padded to a multiple of 4 bytes;
// 16-bit rows are width * 6 bytes.
typedef struct LUMIVOIMAGEBLOB {
  uint8_t* pixels;   // null when the source's bit depth was neither 0 nor 1
  int32_t bitDepth;
  int32_t height;
  int32_t width;
  int32_t rowBytes;
} LUMIVOIMAGEBLOB;

// Sizes of the engine interface's dynamic-map buffers (owned by the block).
enum {
  LV_DYNAMIC_CURVES_BYTES = 216,
  LV_DYNAMIC_GRID_BYTES = 55296,
  LV_DYNAMIC_MAP_BYTES = 1024
};

// The core analysis block. Created zeroed by the analysis (autoSharpness -1.0, aiGamma 1.0);
// read-only to every apply once made. Integer gains and levels use a fixed point of 1000.
typedef struct LVIMAGEPARAM {
  // tint (the first sixteen 32-bit values, copied as a unit by CopyTintParam)
  int32_t tintDetected[4];   // by TINTCORRECTION mode; non-zero when that mode found a cast
  float tintGain[4][3];      // per mode red, green, blue gains (1.0 without tint detection)
  // levels
  int32_t staticWhite;           // lowest level (0..255) present in any channel
  int32_t blackLevel[5][201];    // by tint index (0 off, 1 + mode) and vibrancy level 0..200
  int32_t whiteLevel[5];         // by tint index
  // strength
  int32_t strengthTable[3][5];     // by AGGRESSIVENESS and tint index
  int32_t faceStrengthBase[3][5];  // starting point of face-aware exposure
  // faces
  int32_t faceLevels[3];
  int32_t faceCount;
  int32_t faeStrengthTable[3][5];  // by AGGRESSIVENESS, column = TINTCORRECTION mode
  LMVFaceRect* faceList;           // released by the engine's interface before FreeImageParam
  // local contrast, cached by the calibration pass
  int32_t contrastReady;
  int64_t contrastLow;    // lower 1-percent bound, times 32
  int64_t contrastHigh;   // upper 1-percent bound, times 32
  int16_t* contrastPlane; // analysedStride samples per row; AllocBuffer, owned by the block
  // size of the analysis copy
  int32_t analysedWidth;
  int32_t analysedHeight;
  int32_t analysedStride;  // analysedWidth rounded up to a multiple of 4
  // vibrancy and dynamic range
  int32_t v8FaceGroup;
  colr v8FaceColour;
  int32_t v8WhiteLevel;
  int32_t v8FaceWhiteLevel;
  int32_t v8VibrancyLevel;
  LMVV8DICTIONARY v8Dictionary;
  // clip art
  double cartoonDescriptor[90];  // groups of 2, 44, 1, 40 and 3
  double cartoonThreshold;
  double cartoonScore;
  uint8_t cartoonFlag;  // 1 when the classifier predicted clip art
  uint8_t fewLevels;    // flat-image flag
  // sharpness
  float autoSharpness;  // -1.0 until the engine measures it
  // faces (the engine's histogram-mode flag and weight of the largest face)
  int32_t faceExposureClass;  // the automatic bias needs 1
  float faceExposure;         // the automatic bias needs a value above 0
  // Sections kept for the engine's interface and released with the block.
  int32_t sceneConfidenceWord;
  int32_t sceneClass;          // -1 none
  int32_t sceneLabelConfidence;
  int32_t scenePresetVersion;
  int32_t secondHeadFlag;
  int32_t compositeClass;      // -1 none
  int32_t skintoneType;        // -1 none
  double aiDensity;
  double aiDeltaR;
  double aiDeltaG;
  double aiDeltaB;
  double aiContrast;
  double aiGamma;              // 1.0 at creation
  double aiSaturation;
  uint8_t aiColourValid;
  // parameter cache of the dynamic maps
  int32_t cacheSkintoneType;
  int32_t cacheSkintoneStrengthLut;
  uint8_t cacheDp2Enabled;
  int32_t cacheDp2Density;
  int32_t cacheDp2DeltaR;
  int32_t cacheDp2DeltaG;
  int32_t cacheDp2DeltaB;
  float cacheDp2Gamma;
  int32_t cacheDp2Contrast;
  int32_t cacheDp2Saturation;
  // The three AI-correction (dynamic-map) buffers: AllocBuffer, released with the block.
  int32_t* dynamicCurves;  // LV_DYNAMIC_CURVES_BYTES
  int32_t* dynamicGrid;    // LV_DYNAMIC_GRID_BYTES
  int32_t* dynamicMap;     // LV_DYNAMIC_MAP_BYTES
  // AI-correction preview image: plain heap (malloc), released with the block.
  void* aiPreviewImage;
} LVIMAGEPARAM;

// A new zero-filled block with the creation values (autoSharpness -1.0, aiGamma 1.0, scene,
// composite and skin-tone classes -1); null when memory runs out. Release with FreeImageParam.
LVIMAGEPARAM* NewImageParam();

// Host buffer procedures, used in this order of the table: allocate, lock, unlock, free.
typedef struct LMVBufferProcs {
  int16_t (*allocate)(int32_t size, int64_t* handle);  // 0 on success
  void* (*lock)(int64_t handle, uint8_t flag);
  void (*unlock)(int64_t handle);
  void (*free)(int64_t handle);
} LMVBufferProcs;

// A host record that carries a pointer to its buffer procedures.
typedef struct LMVFilterRecord {
  void* hostData;
  const LMVBufferProcs* bufferProcs;
} LMVFilterRecord;

// Replaces the process-wide host record; null selects the plain heap. Set before any engine work.
void SetFilterRecord(LMVFilterRecord* record);
// Plain heap without a host record; otherwise a host block with a 12-byte header (64-bit handle,
// 32-bit size). Null on failure or for a negative size.
void* AllocBuffer(int32_t size);
void DeallocBuffer(void* buffer);

// The same with a 64-bit byte count, for planes of large images; fails (null) when the count
// does not fit the host header's 32-bit size field while a host record is set.
void* AllocBuffer64(int64_t size);

LUMIVOIMAGEBLOB* AllocImageBlob(const LumivoImageTransfer* view);
void FreeImageBlob(LUMIVOIMAGEBLOB* blob);
void FreeImageParam(LVIMAGEPARAM* block);
int32_t GetParamWidth(const LVIMAGEPARAM* block);
int32_t GetParamHeight(const LVIMAGEPARAM* block);
void CopyTintParam(LVIMAGEPARAM* destination, const LVIMAGEPARAM* source);

// Legacy parameter block of the engine's interface: owns one buffer from the buffer facility.
typedef struct LUMIVOPARAMBLOCK {
  void* buffer;
  int32_t size;
} LUMIVOPARAMBLOCK;
void freeLUMIVOPARAMBLOCK(LUMIVOPARAMBLOCK* block);

// Builds the view of an LMVIMAGE as the apply pipeline does (format table of the core); any
// format value outside 0..7 is read as BGR24.
LumivoImageTransfer MakeImageTransfer(const LMVIMAGE* image);

// Scope guard for scratch buffers: every registered pointer goes to DeallocBuffer when it leaves
// scope, so every exit path of a stage releases its buffers.
class Allocator {
 public:
  Allocator() = default;
  Allocator(const Allocator&) = delete;
  Allocator& operator=(const Allocator&) = delete;
  ~Allocator();
  // Registers the buffer and returns it (null stays null and is not registered).
  void* add(void* buffer);
  // Allocates through AllocBuffer64 and registers.
  void* alloc(int64_t size);
  // Releases one registered buffer early.
  void release(void* buffer);

 private:
  std::vector<void*> m_buffers;
};
