// The tone-and-colour core stage of the apply pipeline.
#include "api/EngineState.h"
#include "core/AutoStrength.h"
#include "core/CoreApply.h"

namespace lmv::api {

int32_t applyCoreStage(LMVIMAGE* image, CorrectionProfile* profile, LMVCOREPARAM* k, int32_t tintOn,
                       int32_t threads) {
  LVIMAGEPARAM* block = profile->imageParam;
  if (k->bUseAutomaticStrengthSelection)
    k->iStrength = getAutoStrength(block, k->bUseFAE, k->eAggressiveness, tintOn, k->eTintMode, k->fTintScale,
                                   k->iMaxStrength, k->iMinStrength);
  BIASCURVE biasMode = k->eBiasMode;
  float biasScale = k->fBiasScale;
  if (biasMode == BIAS_AUTO)
    getAutoBias(block, k->bUseFAE, k->eAggressiveness, tintOn, k->eTintMode, k->fTintScale, k->iMaxStrength,
                &biasMode, &biasScale, k->iMinStrength);
  LumivoImageTransfer t = MakeImageTransfer(image);
  // Apply works at the image's size; the analysis block's measures are at the analysed size. A
  // profile without an analysed size (or with a zero one) is taken at scale 1.
  float scale = 1.0f;
  if (profile->analysedSize && profile->analysedSize[0] > 0)
    scale = static_cast<float>(image->width) / static_cast<float>(profile->analysedSize[0]);
  int32_t strength = k->iStrength + k->iSkintoneStrengthExposure;
  const int32_t r = _ApplyImageParamMT(
      &t, block, scale, tintOn, k->eTintMode, k->fTintScale, k->bVibrancy, k->iVibrancy, 0, k->eAggressiveness,
      k->iMaxStrength, &strength, k->bContrast, static_cast<float>(k->iContrast) / 100.0f, k->eContrastMode,
      k->iBlackEnhancement, biasMode, biasScale, k->iHighlightPreservation, k->bHighlightPreservation, k->bSharpen,
      k->fSharpenScale, k->bSkinToneCorrection, 0, k->fSkinToneScale, k->bDCF, k->eDCFMode, k->fDCF,
      k->bLightDiffusion, k->fLightDiffusion, k->bDynamicRange, threads, k->iMinStrength, k->bUseFAE);
  return r == 0 ? 0 : 4;
}

}  // namespace lmv::api
