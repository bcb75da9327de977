// Internal records of the engine's exported interface: the state behind an engine handle, the
// red-eye block, pixel-format facts, and the narrow bridge between the two kinds of source file
// of this folder.
//
// Two kinds of source file live here. "Parameter side" files see the public parameter record
// (lumivo/lmv_param.h); "core side" files see the tone-and-colour core, whose service header
// carries reduced twins of DP2Param and LMVCOREPARAM under the same names. The two cannot meet in
// one file, so this header names neither: what one side needs of the other goes through the
// plain functions declared below.
#pragma once

#include <stdint.h>

#include "ILMVAIEngine.h"
#include "lumivo/LumivoPro.h"

struct EngineState {
  void* aiLibrary = nullptr;  // dlopen handle when this engine opened the AI library itself
  ILMVAIEngine* sceneEngine = nullptr;
  ILMVAIEngine* dynamicEngine = nullptr;
  ILMVAIEngine* compositeEngine = nullptr;
  ILMVAIEngine* skinsegmEngine = nullptr;
  ILMVAIEngine* skintoneEngine = nullptr;
  ILMVAIEngine* aicolorEngine = nullptr;
  ILMVAIEngine* fdFrontEngine = nullptr;
  ILMVAIEngine* fdBackEngine = nullptr;
  ILMVAIEngine* faceMeshEngine = nullptr;
  ILMVAIEngine* faceShapeEngine = nullptr;
  void* scenePresets = nullptr;  // tinyxml2::XMLDocument*, owned
  char* modelFolder = nullptr;   // malloc'ed copy
  int32_t threadCount = 4;
  int32_t lastSceneClass = -1;
  int32_t lastSceneConfidence = 0;
  int32_t scenePresetVersion = 0;
  int32_t aicolorBorrowed = 0;
  int32_t faceEnginesBorrowed = 0;
  int32_t dynamicBorrowed = 0;
};

struct EngineHandle {
  EngineState* state;
};

// Red-eye block: a status word and an empty circular list (both links at the head).
struct DOCREBLOCKNODE {
  DOCREBLOCKNODE* next;
  DOCREBLOCKNODE* previous;
};
struct DOCREBLOCK {
  int32_t status;
  DOCREBLOCKNODE* list;
};

// Releases every AI resource of a state (borrowed engines are forgotten, never deleted).
extern "C" void destroyAIEngine(EngineState* state);
extern "C" void destroyAIEngineAicolor(EngineState* state);
extern "C" void destroyAIEngineFacemesh(EngineState* state);

namespace lmv::api {

inline bool validFormat(int32_t format) { return format >= 0 && format <= 7; }
inline bool is16Bit(int32_t format) { return format == 3 || format == 4 || format == 6 || format == 7; }
inline bool isBgr(int32_t format) { return format == 0 || format == 3 || format == 4 || format == 5; }
inline bool hasAlpha(int32_t format) { return format == 2 || format == 4 || format == 5 || format == 7; }
// Bytes per pixel of formats 0..7 (other values: 3).
inline int32_t bytesPerPixel(int32_t format) {
  static const int32_t kBytes[8] = {3, 3, 4, 6, 8, 4, 6, 8};
  return validFormat(format) ? kBytes[format] : 3;
}
inline int32_t threadsOf(const EngineHandle* engine) {
  return engine && engine->state ? engine->state->threadCount : 1;
}

// The 8-bit working copy of a 16-bit image: high bytes of the first three samples, three bytes
// a pixel, rows padded to 4 bytes, format 0 (from 3, 4) or 1 (from 6, 7). `step` is the sample
// step in bytes of the format the copy is made with. Null data when memory runs out.
struct EightBitCopy {
  LMVIMAGE image{};
  bool made = false;
  ~EightBitCopy();
};
bool makeEightBitCopy(const LMVIMAGE* source, int32_t stepFormat, EightBitCopy* copy);
// Writes the copy's three samples back as the high bytes of the 16-bit image.
void writeBackHighBytes(const LMVIMAGE& copy, LMVIMAGE* image, int32_t stepFormat);

// Packs the per-feature statuses of a profile into the apply result word.
int32_t resultWord(const CorrectionProfile* profile);

// ---- Bridge: implemented on the core side, called from the parameter side ----
bool profileHasBlock(const CorrectionProfile* profile);
// AI-colour values of the block (density, red, green, blue deltas, contrast, gamma,
// saturation); false when the block holds no valid result.
bool blockAiColour(const CorrectionProfile* profile, double values[7]);
int32_t blockSkintoneType(const CorrectionProfile* profile);
int32_t blockSecondHead(const CorrectionProfile* profile);
int32_t blockSceneClass(const CorrectionProfile* profile);
void blockStoreParamCache(CorrectionProfile* profile, int32_t skintoneType, int32_t skintoneLut,
                          bool dp2Enabled, const int32_t dp2[4], float gamma, int32_t contrast,
                          int32_t saturation);
void** blockPreviewSlot(CorrectionProfile* profile);
// Dynamic buffers of the block (null pointers when absent or without block).
int32_t** blockDynamicSlots(CorrectionProfile* profile);

void dp2Apply(LMVIMAGE* image, const int32_t values[4], float gamma, int32_t contrast,
              int32_t saturation);
int32_t removeNoise(LMVIMAGE* image, CorrectionProfile* profile, int32_t preset,
                    int32_t strengthOffset, int32_t detailOffset, int32_t threads,
                    int32_t presetMode);
void selectiveColour(LMVIMAGE* image, const int32_t* hue, const int32_t* saturation,
                     const int32_t* lightness, const uint8_t* touched);

// The core members that the core stage reads, in plain form.
struct CoreStageArgs {
  int32_t tintOn;
  int32_t tintMode;
  float tintScale;
  int32_t blackEnhancement;
  int32_t vibrancyOn;
  int32_t vibrancy;
  int32_t strength;  // in: iStrength; out: the strength used
  int32_t contrastOn;
  int32_t contrastMode;
  int32_t contrast;
  int32_t biasMode;
  float biasScale;
  int32_t highlightAmount;
  int32_t highlightOn;
  int32_t sharpenOn;
  float sharpenScale;
  int32_t autoStrength;
  int32_t useFae;
  int32_t aggressiveness;
  int32_t maxStrength;
  int32_t minStrength;
  int32_t skinOn;
  float skinScale;
  int32_t lightDiffusionOn;
  float lightDiffusion;
  int32_t dynamicRangeOn;
  int32_t dcfOn;
  int32_t dcfMode;
  float dcf;
  int32_t skintoneExposure;
};
// 0 applied, 4 the core apply failed.
int32_t applyCoreStage(LMVIMAGE* image, CorrectionProfile* profile, CoreStageArgs* args,
                       int32_t threads);
// Automatic strength and bias from a profile's block (LMV_GetRecommendedParam).
int32_t autoStrength(const CorrectionProfile* profile, const CoreStageArgs& args);
void autoBias(const CorrectionProfile* profile, const CoreStageArgs& args, int32_t* biasMode,
              float* biasScale);

// Background colour of an image with the profile's faces (packed red | green << 8 | blue << 16).
int32_t measureBackground(LMVIMAGE* image, const CorrectionProfile* profile, int32_t threads);

// ---- Parameter side, called from the core side ----
// Scene preset choice for a key, converted into a caller-provided LMVPARAM buffer; false when
// nothing matches or no presets are loaded.
bool readScenePresetInto(void* param, EngineState* state, int32_t key);

}  // namespace lmv::api
