// AI features of a profile: scene, composite and skin-tone queries of a profile, the clip-art
// descriptors, and the dynamic tone-curve buffers and their precalculation.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "api/FaceExposure.h"
#include "noise/DynamicMaps.h"

namespace {
const char* const kZeroGuid = "00000000000000000000000000000000";
// Both tables are indexed by the skin type, so they must keep one entry for each value that the
// range test in getAutoSkintoneParameters lets through, 0 to 11.
const int32_t kSkintoneLut[12] = {35, 20, 15, 10, 0, 10, 15, 10, 20, 30, 35, 40};
const int32_t kSkintoneExposure[12] = {10, 10, 10, 15, 15, 10, 5, 0, -5, -15, -20, -20};
}  // namespace

extern "C" {

// Looks up the strengths and the preset id for a skin type. Either output may be null. The
// returned text is a constant, so the caller must not free it.
const char* getAutoSkintoneParameters(int32_t type, int32_t* lutStrength, int32_t* exposureStrength) {
  const bool known = type >= 0 && type <= 11;
  if (lutStrength) *lutStrength = known ? kSkintoneLut[type] : 0;
  if (exposureStrength) *exposureStrength = known ? kSkintoneExposure[type] : 0;
  // Type 4 shares its id with unknown types but still has table values: 0 for the lookup strength
  // and 15 for the exposure, where an unknown type gets 0 for both.
  if (!known || type == 4) return kZeroGuid;
  if (type <= 3) return "27f7be51234d402640f815b5f216c675";
  if (type <= 7) return "64ee352e66c75c1cc76fdd4a17c54db4";
  return "dbc0d21cf6e12524d93efe9e20a84f78";
}

const char* LMV_GetAutoSkintoneParameters(int32_t type, int32_t* lutStrength, int32_t* exposureStrength) {
  return getAutoSkintoneParameters(type, lutStrength, exposureStrength);
}

// Returns the scene key, or -1 without analysis data. In that case confidenceWord is not written;
// otherwise it is filled even when the class is negative.
int32_t LMV_GetScene(const CorrectionProfile* profile, int32_t* confidenceWord) {
  if (!profile || !profile->imageParam) return -1;
  const LVIMAGEPARAM* b = profile->imageParam;
  if (confidenceWord) *confidenceWord = b->sceneConfidenceWord;
  if (b->sceneClass < 0) return b->sceneClass;
  // The second head selects a parallel set of keys: class 3 becomes 1003 for preset versions up to
  // 5. Later versions get the plain class.
  return b->sceneClass + ((b->scenePresetVersion <= 5 && b->secondHeadFlag) ? 1000 : 0);
}

// Unlike LMV_GetScene, this reads what the engine handle remembers, not a profile. Without a state
// the outputs are -1 and 0.
void LMV_GetLastSceneProperties(EngineHandle* engine, int32_t* sceneClass, int32_t* confidence) {
  const bool ok = engine && engine->state;
  if (sceneClass) *sceneClass = ok ? engine->state->lastSceneClass : -1;
  if (confidence) *confidence = ok ? engine->state->lastSceneConfidence : 0;
}

// Maps the model's labels 0, 1 and 2 to 2, 3 and 4. Missing input, an invalid answer and any other
// label give -3.
int32_t LMV_DetectCompositeImage(const LMVIMAGE* image, EngineHandle* aiHandle) {
  if (!aiHandle || !aiHandle->state || !image) return -3;
  // Zeroed first, so that a detection which is never filled in counts as invalid.
  LMVAIDetection d{};
  doSceneDetection(&d, aiHandle->state->compositeEngine, image, nullptr);
  if (d.valid && d.label >= 0 && d.label <= 2) return d.label + 2;
  return -3;
}

void LMV_GetSkintoneAicolorDetection(const CorrectionProfile* profile, int32_t* skinType, int32_t* deltaR,
                                     int32_t* deltaB) {
  // The defaults go out before the profile is checked, so the caller has defined values on every
  // path.
  if (skinType) *skinType = -1;
  if (deltaR) *deltaR = 0;
  if (deltaB) *deltaB = 0;
  if (!profile || !profile->imageParam) return;
  if (skinType) *skinType = profile->imageParam->skintoneType;
  // The cast drops a fraction towards zero: 4.38 becomes 4 and -4.63 becomes -4.
  if (deltaR) *deltaR = static_cast<int32_t>(profile->imageParam->aiDeltaR);
  if (deltaB) *deltaB = static_cast<int32_t>(profile->imageParam->aiDeltaB);
}

// Replaces the stored colour result with the caller's. The terms that are not passed in go back to
// neutral, gamma 1.0 and the rest 0, so nothing of an earlier detection is mixed with the new red
// and blue shifts.
void LMV_SetSkintoneAicolorDetection(CorrectionProfile* profile, int32_t skinType, int32_t deltaR, int32_t deltaB) {
  if (!profile || !profile->imageParam) return;
  LVIMAGEPARAM* b = profile->imageParam;
  b->skintoneType = skinType;
  b->aiDensity = b->aiDeltaG = b->aiContrast = b->aiSaturation = 0;
  b->aiGamma = 1.0;
  b->aiDeltaR = deltaR;
  b->aiDeltaB = deltaB;
  b->aiColourValid = 1;
}

int32_t LMV_GetSkintoneType(const CorrectionProfile* profile) {
  return profile && profile->imageParam ? profile->imageParam->skintoneType : -1;
}

// Meant to be called twice: with null descriptors it reports the size, 90, and with an array of at
// least 90 floats it fills in the rest. Without an array the scores and flags are left as they
// were, and without a profile the size is 0.
void LMV_GetCartoonDetectionDescriptors(const CorrectionProfile* profile, float* descriptors, int32_t* size,
                                        float* score1, float* score2, int32_t* fewLevels, int32_t* valid) {
  if (size) *size = 0;
  if (!profile || !profile->imageParam) return;
  if (size) *size = 90;
  if (!descriptors) return;
  const LVIMAGEPARAM* b = profile->imageParam;
  for (int i = 0; i < 90; ++i) descriptors[i] = static_cast<float>(b->cartoonDescriptor[i]);
  if (score1) *score1 = static_cast<float>(b->cartoonThreshold);
  if (score2) *score2 = static_cast<float>(b->cartoonScore);
  if (valid) *valid = 1;
  if (fewLevels) *fewLevels = b->fewLevels;
}

// Runs an analysis limited to the scene and takes two fields from it; the rest of out keeps its
// defaults. The label is the key from LMV_GetScene, so it may include the 1000 offset.
void DetectScene(LMVAIDetection* out, const LMVIMAGE* image, const LMVIMAGE* downscaled, EngineHandle* engine,
                 EngineHandle* aiHandle) {
  if (!out) return;
  *out = LMVAIDetection{};
  if (!aiHandle) return;
  CorrectionProfile* p = Calc(image, downscaled, engine, LMV_CALC_SCENE, -1, nullptr, nullptr, nullptr, 0, aiHandle,
                              -1, nullptr);
  if (!p) return;
  out->label = LMV_GetScene(p, nullptr);
  out->secondHead = p->imageParam ? p->imageParam->secondHeadFlag : 0;
  // The profile is temporary and belongs to this function, so it is released once both values are
  // copied out.
  LMV_ReleaseProfile(p);
}

// The results are not tested here; precalcDynamic checks all three pointers before it uses them.
void allocDynamic(int32_t** curves, int32_t** grid, int32_t** map) {
  *curves = static_cast<int32_t*>(AllocBuffer(LV_DYNAMIC_CURVES_BYTES));
  *grid = static_cast<int32_t*>(AllocBuffer(LV_DYNAMIC_GRID_BYTES));
  *map = static_cast<int32_t*>(AllocBuffer(LV_DYNAMIC_MAP_BYTES));
}

// Accepts a partly allocated set and null slots. Each slot is cleared after its release, so a
// second call does nothing.
void freeDynamic(int32_t** curves, int32_t** grid, int32_t** map) {
  for (int32_t** slot : {curves, grid, map}) {
    if (slot && *slot) DeallocBuffer(*slot);
    if (slot) *slot = nullptr;
  }
}

// Fills the three buffers from the dynamic model. On any failure they are freed and their slots
// set to null, so the caller can tell from the pointers whether there is a result. The slots
// themselves must not be null.
void precalcDynamic(EngineState* state, const LMVIMAGE* image, int32_t** curves, int32_t** grid, int32_t** map) {
  ILMVAIEngine* model = state ? state->dynamicEngine : nullptr;
  if (!model || !image || !image->data || !*curves || !*grid || !*map) {
    freeDynamic(curves, grid, map);
    return;
  }
  const LMVAIModelInfo info = model->getModelInfo(false);
  LMVIMAGE run = *image;
  uint8_t* resized = nullptr;
  if (info.inputSizeKnown && info.inputSize > 0 && image->width > 0 && image->height > 0) {
    int32_t w = info.inputSize, h = info.inputSize;
    // Without the flag the shorter side takes the model's size and the ratio is kept: 120x80 with
    // size 32 becomes 48x32. With the flag the input is a square.
    if (!info.inputModeFlag) {
      if (image->width < image->height) h = static_cast<int32_t>(static_cast<int64_t>(image->height) * w / image->width);
      else w = static_cast<int32_t>(static_cast<int64_t>(image->width) * h / image->height);
    }
    const int32_t bpp = image->stride / image->width;
    resized = static_cast<uint8_t*>(malloc(static_cast<size_t>(w) * bpp * h));
    run.width = w;
    run.height = h;
    run.stride = w * bpp;
    run.data = resized;
    // run still carries the image's format, so LMV_Resize takes its same-format path and the
    // format flags passed to the model below stay right.
    if (!resized || LMV_Resize(image, &run) != 0) {
      free(resized);
      freeDynamic(curves, grid, map);
      return;
    }
  }
  const int32_t f = image->format;
  const LMVAIDetection d = model->processImage(run.data, run.width, run.height, run.stride, lmv::api::is16Bit(f),
                                               lmv::api::isBgr(f), lmv::api::hasAlpha(f), *curves, *grid, *map);
  // Released before the validity test so that both outcomes are covered; when nothing was resized
  // the pointer is null and free ignores it.
  free(resized);
  if (!d.valid) {
    freeDynamic(curves, grid, map);
    return;
  }
  // Reordering goes through this scratch block because the values are read from the same buffer
  // they return to.
  int32_t ordered[54];
  deshuffleDynamic(*curves, ordered);
  memcpy(*curves, ordered, sizeof ordered);
  // The grid holds 256 blocks of 54 values, 13824 in all, each reordered like the single curve
  // block. The map stays as the model wrote it.
  for (int cell = 0; cell < 256; ++cell) {
    deshuffleDynamic(*grid + cell * 54, ordered);
    memcpy(*grid + cell * 54, ordered, sizeof ordered);
  }
}

}  // extern "C"
