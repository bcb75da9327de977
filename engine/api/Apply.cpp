// The apply pipeline: LMV_Apply folds the profile's AI results into a private copy of the
// parameters and runs the stages of one correction layer; LMV_AutoCorrect analyses and applies
// in one call, optionally with the scene preset chosen by scene detection.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "api/EngineLog.h"
#include "api/EngineState.h"
#include "api/ParamRanges.h"
#include "imaging/SelectiveColor.h"
#include "imaging/WhiteBalance.h"
#include "noise/NoiseRemove.h"

using namespace lmv::api;

namespace {

const int32_t kSkintoneLut[12] = {35, 20, 15, 10, 0, 10, 15, 10, 20, 30, 35, 40};
const int32_t kSkintoneExposure[12] = {10, 10, 10, 15, 15, 10, 5, 0, -5, -15, -20, -20};

int32_t saturate32(int64_t v) { return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v)); }

// A nonzero return from the callback asks to stop; without a callback the work cannot be
// cancelled.
bool cancelled(EngineProgressFn progress, int32_t percent) { return progress && progress(percent) != 0; }

// The record as the stages can take it, with one log line naming what had to be limited.
void limitForApply(LMVPARAM* param) {
  std::string changes;
  if (limitParam(param, &changes) > 0)
    engineLog("correction parameters outside their ranges were limited: %s", changes.c_str());
}

// Blends the first three samples of every pixel: new = (1 - o) old + o corrected.
template <typename T>
void blendOpacity(LMVIMAGE* image, const uint8_t* original, double o) {
  // Counted in samples, not bytes: a 16-bit pixel of 8 bytes gives 4. A fourth sample is skipped
  // and keeps the value the stages left.
  const int32_t step = bytesPerPixel(image->format) / static_cast<int32_t>(sizeof(T));
  for (int32_t y = 0; y < image->height; ++y) {
    T* row = reinterpret_cast<T*>(image->data + static_cast<int64_t>(y) * image->stride);
    const T* old = reinterpret_cast<const T*>(original + static_cast<int64_t>(y) * image->stride);
    for (int32_t x = 0; x < image->width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int64_t i = static_cast<int64_t>(x) * step + c;
        row[i] = static_cast<T>((1.0 - o) * old[i] + o * row[i]);
      }
  }
}

}  // namespace

extern "C" {

// Limits are tested on the double, before the cast, so large values cannot overflow. Rounding goes
// downwards, also below zero: -0.5 becomes -1.
int32_t toRange(int32_t lo, int32_t hi, double value) {
  if (value < lo) return lo;
  if (value > hi) return hi;
  return static_cast<int32_t>(floor(value));
}

// Adds a trapezoid of H, S and L to the tables around the hue circle: rising from r to a, full
// from a to m, falling from m to p. Returns the number of entries touched, or 0 when the four
// angles do not follow one another in that order. The tables need 360 entries.
int32_t fillHSLLutsInRange(int32_t* hue, int32_t* saturation, int32_t* lightness, uint8_t* touched, int32_t r,
                           int32_t a, int32_t m, int32_t p, int32_t H, int32_t S, int32_t L) {
  // Angles are taken in 0..359 first: the differences of any two then stay inside 32 bits.
  r = wrapAngle(r);
  a = wrapAngle(a);
  m = wrapAngle(m);
  p = wrapAngle(p);
  // Measured from r, so a range through 0 needs no special case: 330, 0, 50, 60 gives g = 30, h =
  // 80, n = 90.
  const int32_t g = ((a - r) % 360 + 360) % 360, h = ((m - r) % 360 + 360) % 360, n = ((p - r) % 360 + 360) % 360;
  if (!(0 < g && g < h && h < n)) return 0;
  for (int32_t j = 0; j < n; ++j) {
    double w;
    if (j < g) w = static_cast<double>(j) / g;
    else if (j <= h) w = 1.0;
    else w = 1.0 - static_cast<double>(j - h) / (n - h);
    // Step j lands on entry r + j + 1. For the range 330, 0, 50, 60, j = 0 puts weight 0 on 331, j
    // = 30 full weight on 1, and j = 89 weight 1 - 9/10 = 0.1 on 60.
    const int32_t i = ((r + j + 1) % 360 + 360) % 360;
    hue[i] = toRange(-180, 180, hue[i] + w * H);
    saturation[i] = toRange(-100, 100, saturation[i] + w * S);
    lightness[i] = toRange(-100, 100, lightness[i] + w * L);
    touched[i] = 1;
  }
  return n;
}

// A kind other than 0 or 1 leaves the block zeroed, which applySelectiveColor skips.
void fillSelectiveColorPredefined(SELECTIVECOLOR* block, int32_t value, int32_t kind) {
  if (!block) return;
  memset(block, 0, sizeof *block);
  if (kind == 0) *block = SELECTIVECOLOR{330, 0, 50, 60, 0, value, 0};
  else if (kind == 1) *block = SELECTIVECOLOR{105, 140, 260, 300, 0, value, 0};
}

// Gathers the blocks in one set of tables and then passes over the image once; if no block has an
// effect the pixels are not visited.
void applySelectiveColor(LMVIMAGE* image, const LMVCOREPARAM* core) {
  if (!image || !core || !core->bSelectiveColor) return;
  int32_t hue[360] = {0}, saturation[360] = {0}, lightness[360] = {0};
  uint8_t touched[360] = {0};
  bool used = false;
  for (const SELECTIVECOLOR& b : core->selectiveColor) {
    if (b.H == 0 && b.S == 0 && b.L == 0) continue;
    if (fillHSLLutsInRange(hue, saturation, lightness, touched, b.r, b.a, b.m, b.p, b.H, b.S, b.L) > 0) used = true;
  }
  if (used)
    doSelectiveColorHSL(image->data, image->stride, image->width, image->height, is16Bit(image->format),
                        isBgr(image->format), hasAlpha(image->format), hue, saturation, lightness, touched);
}

// Turns auto settings into plain values and clears their flags, so a second call leaves them
// alone. On an error the record may be half filled, as colour values are written before the
// skintone type is checked, so callers work on a copy.
int32_t LMV_FillAiAutoValues(LMVPARAM* param, const CorrectionProfile* profile) {
  if (!param) return 0;
  if (!profile || !profile->imageParam) return LMV_ERR_NO_PROFILE;
  const LVIMAGEPARAM* b = profile->imageParam;
  DP2Param& d = param->dp2;
  if (d.bAuto) {
    if (b->aiColourValid) {
      d.bAuto = 0;
      d.iDensity = static_cast<int32_t>(b->aiDensity);
      d.iDeltaR = static_cast<int32_t>(b->aiDeltaR);
      d.iDeltaG = static_cast<int32_t>(b->aiDeltaG);
      d.iDeltaB = static_cast<int32_t>(b->aiDeltaB);
      d.iContrast = static_cast<int32_t>(b->aiContrast);
      const double gamma = b->aiGamma;
      d.fGamma = static_cast<float>(gamma < 0.3 ? 0.3 : (gamma > 4.0 ? 4.0 : gamma));
      d.iSaturation = static_cast<int32_t>(b->aiSaturation);
    } else if (d.bEnabled) {
      // Missing colour values matter only if the stage would run; with dp2 disabled, bAuto simply
      // stays set.
      return LMV_ERR_NO_AUTO_VALUES;
    }
  }
  LMVCOREPARAM& k = param->core;
  if (k.bSkintoneAuto) {
    const int32_t type = b->skintoneType;
    if (type < 0) return LMV_ERR_NO_AUTO_VALUES;
    k.bSkintoneAuto = 0;
    k.iSkintoneType = type;
    // In 64 bits: the percentage comes from the caller's record unchecked.
    const int64_t percent = k.iSkintoneAutoStrength;
    // Integer division drops the fraction towards zero: type 1 at 50 percent gives 20 * 50 / 100 =
    // 10, and type 8 an exposure of -5 * 50 / 100 = -2.
    k.iSkintoneStrengthLut = type <= 11 ? saturate32(kSkintoneLut[type] * percent / 100) : 0;
    k.iSkintoneStrengthExposure = type <= 11 ? saturate32(kSkintoneExposure[type] * percent / 100) : 0;
  }
  return 0;
}

// Edits the image in place: dp2, noise, core, opacity blend, selective colour. There is no
// rollback, so a cancelled call leaves the stages done so far, unblended if it stops before the
// blend.
int32_t ApplySingleLayer(LMVIMAGE* image, EngineHandle* engine, CorrectionProfile* profile, LMVPARAM* layer,
                         EngineProgressFn progress, int32_t noisePresetMode, int32_t opacity, int32_t layerIndex,
                         int32_t layerCount) {
  if (!profile) return LMV_ERR_NO_PROFILE;
  if (!engine || !engine->state) return LMV_ERR_NO_ENGINE;
  if (!image || !image->data || !layer) return LMV_ERR_NULL_IMAGE;
  if (!validFormat(image->format) || wordsMisaligned(image)) return LMV_ERR_BAD_FORMAT;
  // The stages take a limited copy; the caller's record receives only the strength used.
  LMVPARAM limited = *layer;
  limitForApply(&limited);
  // A destructor does the write-back, so the returns below, cancelled ones included, hand the used
  // strength to the caller.
  struct StrengthBack {
    LMVPARAM* to;
    const LMVPARAM* from;
    ~StrengthBack() { to->core.iStrength = from->core.iStrength; }
  } strengthBack{layer, &limited};
  layer = &limited;
  if (layerCount < 1) layerCount = 1;
  // Each layer gets an equal share of 0 to 100. The second of two layers has p0 = 51 and step 12,
  // so it reports 51, 63, 75, 87 and finally 100.
  const int32_t p0 = layerIndex * 100 / layerCount + 1, step = 25 / layerCount;
  if (cancelled(progress, p0)) return LMV_ERR_CANCELLED;
  const int32_t threads = threadsOf(engine);
  uint8_t* original = nullptr;
  if (opacity < 100) {
    const size_t bytes = static_cast<size_t>(image->stride) * image->height;
    original = static_cast<uint8_t*>(malloc(bytes));
    if (!original) return LMV_ERR_NO_ENGINE;
    memcpy(original, image->data, bytes);
  }
  struct Keep {
    uint8_t* p;
    ~Keep() { free(p); }
  } keep{original};

  if (layer->dp2.bEnabled)
    dp2_apply(layer->dp2, image->data, image->width, image->height, image->stride, is16Bit(image->format),
              hasAlpha(image->format), isBgr(image->format), 1);
  if (profile->noiseStatus != 3) profile->noiseStatus = 1;
  if (layer->nr.bEnabled && profile->noiseBlock)
    profile->noiseStatus =
        noisePresetMode ? RemoveNoisePreset(image, profile->noiseBlock, layer->nr.iPreset, layer->nr.iStrengthOffset,
                                            layer->nr.iDetailOffset, threads)
                        : RemoveNoise(image, profile->noiseBlock, layer->nr.iPreset, layer->nr.iStrengthOffset,
                                      layer->nr.iDetailOffset, threads);
  if (cancelled(progress, p0 + step)) return LMV_ERR_CANCELLED;

  if (profile->coreStatus == 0 || profile->coreStatus == 1) profile->coreStatus = 1;
  if (layer->core.bEnabled && profile->imageParam) {
    const int32_t tintOn = (profile->requestedFeatures & LMV_CALC_NO_TINT) ? 0 : layer->core.bAbnormalTintRemoval;
    profile->coreStatus = applyCoreStage(image, profile, &layer->core, tintOn, threads);
  }
  if (cancelled(progress, p0 + 2 * step)) return LMV_ERR_CANCELLED;

  // Comes after the core stage and before selective colour, so opacity does not weaken the
  // selective colour changes.
  if (original) {
    const double o = opacity / 100.0;
    if (is16Bit(image->format)) blendOpacity<uint16_t>(image, original, o);
    else blendOpacity<uint8_t>(image, original, o);
  }
  if (profile->faceStatus != 4) profile->faceStatus = 1;
  if (cancelled(progress, p0 + 3 * step)) return LMV_ERR_CANCELLED;
  if (profile->redEyeStatus != 7) profile->redEyeStatus = 1;

  applySelectiveColor(image, &layer->core);
  // applySelectiveColor reads the first set, so the second one is moved into its place in a copy
  // and runs on the result of the first.
  if (layer->core.bSelectiveColor2) {
    LMVCOREPARAM second = layer->core;
    memcpy(second.selectiveColor, second.selectiveColor2, sizeof second.selectiveColor);
    second.bSelectiveColor = second.bSelectiveColor2;
    applySelectiveColor(image, &second);
  }
  if (cancelled(progress, (layerIndex * 100 + 100) / layerCount)) return LMV_ERR_CANCELLED;
  return resultWord(profile);
}

// Dereferences param at once; LMV_Apply and LMV_AutoCorrect check it beforehand. Values are
// limited before auto filling, and again in ApplySingleLayer, which also covers the filled ones.
int32_t Apply(LMVIMAGE* image, EngineHandle* engine, CorrectionProfile* profile, LMVPARAM* param,
              EngineProgressFn progress) {
  LMVPARAM copy = *param;
  limitForApply(&copy);
  const int32_t filled = LMV_FillAiAutoValues(&copy, profile);
  if (filled != 0) return filled;
  const int32_t r = ApplySingleLayer(image, engine, profile, &copy, progress, 1, 100, 0, 1);
  param->core.iStrength = copy.core.iStrength;
  return r;
}

int32_t LMV_Apply(LMVIMAGE* image, EngineHandle* engine, CorrectionProfile* profile, LMVPARAM* param,
                  EngineProgressFn progress, int32_t, BackgroundProfile* background) {
  if (!image) return LMV_ERR_NULL_IMAGE;
  if (!validFormat(image->format) || wordsMisaligned(image)) return LMV_ERR_BAD_FORMAT;
  if (!profile) return LMV_ERR_NO_PROFILE;
  if (!param) return LMV_ERR_NO_PROFILE;
  const int32_t r = Apply(image, engine, profile, param, progress);
  // The measurement runs on the engine's threads; without an engine the apply already failed.
  if (background && engine && engine->state) {
    const int32_t colour =
        FindBGColor(image, 0, threadsOf(engine), profile->imageParam ? profile->imageParam->faceList : nullptr, 0);
    // The colour is taken apart with red in the lowest byte, then green, then blue. Sums and count
    // grow over calls, so the mean is each sum divided by imageCount.
    background->sumRed += colour & 0xFF;
    background->sumGreen += (colour >> 8) & 0xFF;
    background->sumBlue += (colour >> 16) & 0xFF;
    background->imageCount += 1;
  }
  return r;
}

// Runs on a temporary engine that borrows the AI engines of aiHandle: optional scene detection,
// then the analysis the settings call for, then Apply. param is written to: a scene preset may
// overwrite it, and the used strength comes back in it.
int32_t LMV_AutoCorrect(LMVIMAGE* image, const LMVIMAGE* downscaled, LMVPARAM* param, int32_t iso,
                        const char* cameraModel, int32_t quickFae, EngineProgressFn progress,
                        EngineHandle* aiHandle, int32_t useScenePreset) {
  if (!image || !image->data) return LMV_ERR_NULL_IMAGE;
  if (!validFormat(image->format) || wordsMisaligned(image)) return LMV_ERR_BAD_FORMAT;
  if (!param) return LMV_ERR_NO_PROFILE;
  // Each image is read with the sample step of its own format, but both go through 8-bit copies or
  // neither does: a reduced image of the other sample size would be read with the wrong step.
  if (downscaled && downscaled->data &&
      (!validFormat(downscaled->format) || is16Bit(downscaled->format) != is16Bit(image->format) ||
       wordsMisaligned(downscaled)))
    return LMV_ERR_BAD_FORMAT;
  LMVIMAGE* work = image;
  const LMVIMAGE* small = downscaled;
  EightBitCopy full, reduced;
  const bool sixteen = is16Bit(image->format);
  if (sixteen) {
    // 16-bit images are analysed and corrected as 8-bit copies; the result returns to the caller's
    // image at the end through writeBackHighBytes.
    if (!makeEightBitCopy(image, image->format, &full)) return LMV_ERR_NO_ENGINE;
    work = &full.image;
    if (downscaled && downscaled->data) {
      if (!makeEightBitCopy(downscaled, downscaled->format, &reduced)) return LMV_ERR_NO_ENGINE;
      small = &reduced.image;
    }
  }
  EngineHandle* temp = LMV_CreateEngine();
  if (!temp) return LMV_ERR_NO_ENGINE;
  EngineState* ai = aiHandle ? aiHandle->state : nullptr;
  if (ai) {
    if (ai->dynamicEngine) {
      temp->state->dynamicEngine = ai->dynamicEngine;
      temp->state->dynamicBorrowed = 1;
    }
    // Marks these engines as borrowed, so that destroyAIEngine on the temporary engine would drop
    // the pointers without deleting them. The dynamic engine was set above, hence the null source.
    LMV_SetAIEngines(temp, ai->aicolorEngine, ai->fdFrontEngine, ai->fdBackEngine, ai->faceMeshEngine,
                     ai->faceShapeEngine, nullptr);
  }
  if (useScenePreset && ai) {
    // A separate pass for the scene alone, because the preset it selects can change the switches
    // from which the mask below is built.
    CorrectionProfile* scene = Calc(work, small, temp, LMV_CALC_SCENE, iso, cameraModel, nullptr, nullptr, 0,
                                    aiHandle, -1, nullptr);
    if (scene) {
      int32_t key = scene->imageParam ? scene->imageParam->sceneClass : -1;
      // With presets up to version 5, a set secondHeadFlag moves the lookup 1000 higher: class 7
      // uses key 1007.
      if (key >= 0 && ai->scenePresetVersion <= 5 && scene->imageParam->secondHeadFlag) key += 1000;
      if (key >= 0 && ai->scenePresets) readScenePresetInto(param, ai, key);
      LMV_ReleaseProfile(scene);
    }
  }
  uint32_t mask = 0;
  if (param->core.bEnabled) mask |= LMV_CALC_CORE;
  if (param->fb.bEnabled) mask |= LMV_CALC_CORE | LMV_CALC_FACE_BEAUTIFICATION;
  if (param->nr.bEnabled) mask |= LMV_CALC_NOISE;
  if (param->re.bEnabled) mask |= LMV_CALC_RED_EYE;
  if (!param->core.bAbnormalTintRemoval) mask |= LMV_CALC_NO_TINT;
  if (param->core.bUseFAE && quickFae) mask |= LMV_CALC_QUICK_FAE;
  if (!param->core.bUseFAE && !param->fb.bEnabled) mask |= LMV_CALC_NO_FAE;
  if (param->core.bSkintoneAuto) mask |= LMV_CALC_SCENE;
  // Requested on the same terms on which LMV_FillAiAutoValues would fail without the values.
  if (param->dp2.bAuto && param->dp2.bEnabled) mask |= LMV_CALC_AICOLOR;

  int32_t result;
  CorrectionProfile* profile = Calc(work, small, temp, mask, iso, cameraModel, nullptr, progress,
                                    LMV_OPTION_REFUSE_CLIPART, aiHandle, param->nr.iPreset, nullptr);
  if (!profile) {
    result = LMV_ERR_CANCELLED;  // the first progress call cancelled, or memory ran out
  } else if (profile->failedFeatures) {
    result = resultWord(profile);
  } else {
    result = Apply(work, temp, profile, param, progress);
    // Happens whatever Apply returned, so a cancelled 16-bit run shows the stages done so far, as
    // an 8-bit image edited in place does.
    if (sixteen) writeBackHighBytes(full.image, image, image->format);
  }
  LMV_ReleaseProfile(profile);
  temp->state->dynamicEngine = nullptr;  // borrowed: the temporary engine must not delete it
  temp->state->dynamicBorrowed = 0;
  LMV_DestroyEngine(temp);
  return result;
}

// The parameters live in this call, so the strength used is not reported back.
int32_t LMV_AutoCorrectPreset(LMVIMAGE* image, const LMVIMAGE* downscaled, int32_t preset, int32_t iso,
                              const char* cameraModel, int32_t quickFae, EngineProgressFn progress,
                              EngineHandle* aiHandle) {
  LMVPARAM param;
  LMV_SetParam(&param, preset);
  return LMV_AutoCorrect(image, downscaled, &param, iso, cameraModel, quickFae, progress, aiHandle, 0);
}

}  // extern "C"
