// Core side of the apply pipeline: the stages that call into the tone-and-colour core, the noise
// removal and the image toolbox.
#include "api/CoreSide.h"
#include "core/AutoStrength.h"
#include "core/CoreApply.h"
#include "imaging/SelectiveColor.h"
#include "imaging/WhiteBalance.h"
#include "noise/NoiseRemove.h"

namespace lmv::api {

void dp2Apply(LMVIMAGE* image, const int32_t values[4], float gamma, int32_t contrast, int32_t saturation) {
  DP2Param p{};
  p.iDensity = values[0];
  p.iDeltaR = values[1];
  p.iDeltaG = values[2];
  p.iDeltaB = values[3];
  p.fGamma = gamma;
  p.iContrast = contrast;
  p.iSaturation = saturation;
  dp2_apply(p, image->pixels, image->width, image->height, image->stride, is16Bit(image->format),
            hasAlpha(image->format), isBgr(image->format), 1);
}

int32_t removeNoise(LMVIMAGE* image, CorrectionProfile* profile, int32_t preset, int32_t strengthOffset,
                    int32_t detailOffset, int32_t threads, int32_t presetMode) {
  return presetMode ? RemoveNoisePreset(image, profile->noiseBlock, preset, strengthOffset, detailOffset, threads)
                    : RemoveNoise(image, profile->noiseBlock, preset, strengthOffset, detailOffset, threads);
}

void selectiveColour(LMVIMAGE* image, const int32_t* hue, const int32_t* saturation, const int32_t* lightness,
                     const uint8_t* touched) {
  doSelectiveColorHSL(image->pixels, image->stride, image->width, image->height, is16Bit(image->format),
                      isBgr(image->format), hasAlpha(image->format), hue, saturation, lightness, touched);
}

int32_t applyCoreStage(LMVIMAGE* image, CorrectionProfile* profile, CoreStageArgs* a, int32_t threads) {
  LVIMAGEPARAM* block = profile->imageParam;
  if (a->autoStrength) a->strength = autoStrength(profile, *a);
  int32_t biasMode = a->biasMode;
  float biasScale = a->biasScale;
  if (biasMode == BIAS_AUTO) autoBias(profile, *a, &biasMode, &biasScale);
  LumivoImageTransfer t = MakeImageTransfer(image);
  // Apply works at the image's size; the analysis block's measures are at the analysed size. A
  // profile without an analysed size (or with a zero one) is taken at scale 1.
  float scale = 1.0f;
  if (profile->analysedSize && profile->analysedSize[0] > 0)
    scale = static_cast<float>(image->width) / static_cast<float>(profile->analysedSize[0]);
  int32_t strength = a->strength + a->skintoneExposure;
  const int32_t r = _ApplyImageParamMT(
      &t, block, scale, a->tintOn, a->tintMode, a->tintScale, a->vibrancyOn, a->vibrancy, 0,
      a->aggressiveness, a->maxStrength, &strength, a->contrastOn, static_cast<float>(a->contrast) / 100.0f,
      a->contrastMode, a->blackEnhancement, biasMode, biasScale, a->highlightAmount, a->highlightOn,
      a->sharpenOn, a->sharpenScale, a->skinOn, 0, a->skinScale, a->dcfOn, a->dcfMode, a->dcf,
      a->lightDiffusionOn, a->lightDiffusion, a->dynamicRangeOn, threads, a->minStrength, a->useFae);
  return r == 0 ? 0 : 4;
}

}  // namespace lmv::api
