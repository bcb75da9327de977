// The parameter record's built-in presets, the master-strength scaling, the conversion of a
// parsed preset into a record, and the recommendation of automatic strength and bias.
#include <algorithm>
#include <string.h>

#include <string>

#include "api/EngineLog.h"
#include "api/EngineState.h"
#include "api/ParamRanges.h"
#include "api/PresetImport.h"
#include "core/AutoStrength.h"

namespace {

// Column order of the built-in table: presets 0..6, then "7 and others", 8, 9.
int column(int32_t preset) {
  // Whatever is not 0 to 6, 8 or 9 shares column 7, negative numbers included; preset 12 gives 7.
  // The result thus stays within 0 to 9, which pick relies on because it does not check its index.
  if (preset >= 0 && preset <= 6) return preset;
  if (preset == 8) return 8;
  if (preset == 9) return 9;
  return 7;
}

// T is deduced from the member and the list together, so a float member needs literals with the f
// suffix or the call does not compile. More than ten values are rejected too, but a shorter list
// is accepted and its last columns become 0.
template <typename T>
void pick(T& member, int col, const T (&values)[10]) {
  member = values[col];
}

// d of the master strength: strength - 100 with negative strengths counted as 0, at most 100.
int32_t strengthFactor(int32_t strength) {
  // Negative strengths become 0 before the subtraction, which also keeps it from overflowing. The
  // result lies in -100 to 100: strength 0 gives -100, 100 gives 0, 150 gives 50, and 200 or more
  // gives 100.
  int32_t d = (strength < 0 ? 0 : strength) - 100;
  return d > 100 ? 100 : d;
}

template <typename T>
void scaleMember(T& member, int32_t d, double floor, double maximum) {
  const double v = static_cast<double>(member);
  const double r = d <= 0 ? floor + (v - floor) * (d + 100) / 100.0 : v + (maximum - v) * d / 100.0;
  // The cast drops the fraction toward zero, so negative results round up: value 0 with floor -5
  // at d = -50 gives -2.5, stored as -2.
  member = static_cast<T>(r);  // integers truncated
}

// Returns bool, so a switch assigned from it holds exactly 0 or 1 even where the preset carried
// another nonzero number.
bool both(int32_t a, int32_t b) { return a != 0 && b != 0; }

}  // namespace

extern "C" {

// Overwrites the whole record with one column of the built-in table. Members not named here stay 0
// from the memset; bCatchLight, bLipSharpen and bBlush, for instance, stay off although their
// levels are filled in.
void LMV_SetParam(LMVPARAM* param, int32_t preset) {
  if (!param) return;
  memset(param, 0, sizeof *param);
  // Set before the return for preset -1, so that the otherwise blank record also carries a gamma
  // of 1 rather than the 0 left by memset.
  param->dp2.fGamma = 1.0f;
  if (preset == -1) return;
  const int c = column(preset);
  LMVCOREPARAM& k = param->core;
  k.bEnabled = 1;
  pick(k.eTintMode, c, {1, 1, 1, 1, 3, 3, 3, 3, 3, 1});
  pick(k.fTintScale, c, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.49f, 0.49f, 0.49f, 0.49f, 0.49f});
  k.iBlackEnhancement = 12;
  pick(k.bVibrancy, c, {0, 0, 1, 1, 1, 1, 1, 1, 1, 0});
  pick(k.iVibrancy, c, {13, 13, 5, 5, 0, 0, 0, 0, 0, 0});
  // In columns 0 and 1 this is the fixed strength, since automatic selection is off there. In the
  // others LMV_GetRecommendedParam replaces it with a computed strength when the profile has image
  // parameters.
  pick(k.iStrength, c, {20, 20, 100, 100, 100, 71, 71, 60, 60, 19});
  pick(k.bContrast, c, {1, 0, 1, 1, 1, 1, 1, 1, 1, 0});
  pick(k.eContrastMode, c, {0, 0, 1, 0, 1, 1, 1, 1, 1, 0});
  pick(k.iContrast, c, {42, 35, 93, 93, 93, 87, 87, 87, 87, 70});
  pick(k.eBiasMode, c, {0, 0, 2, 0, 2, 2, 2, 5, 3, 0});
  pick(k.fBiasScale, c, {0.5f, 0.5f, 0.3f, 0.5f, 0.3f, 0.09f, 0.09f, 0.76f, 1.05f, 0.0f});
  pick(k.iHighlightPreservation, c, {0, 0, 0, 0, 0, 66, 66, 50, 50, 50});
  pick(k.bHighlightPreservation, c, {0, 0, 0, 0, 0, 1, 1, 0, 0, 0});
  k.bSharpen = 1;
  pick(k.fSharpenScale, c, {0.5f, 0.5f, 0.6f, 0.5f, 0.6f, 1.0f, 1.0f, 1.0f, 1.0f, 0.7f});
  pick(k.bUseAutomaticStrengthSelection, c, {0, 0, 1, 1, 1, 1, 1, 1, 1, 1});
  k.bUseFAE = 1;
  pick(k.eAggressiveness, c, {1, 1, 1, 1, 1, 2, 2, 2, 2, 0});
  pick(k.iMaxStrength, c, {100, 100, 100, 100, 100, 125, 125, 125, 125, 25});
  k.bSkinToneCorrection = 1;
  pick(k.fSkinToneScale, c, {0.71f, 0.71f, 0.75f, 0.75f, 0.75f, 1.0f, 1.0f, 1.0f, 1.0f, 0.8f});
  pick(k.fLightDiffusion, c, {0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f});
  k.bDynamicRange = 1;
  pick(k.eDCFMode, c, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  pick(k.fDCF, c, {0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
  pick(k.iLocalContrast, c, {0, 0, 0, 0, 0, 0, 0, 15, 15, 7});
  pick(k.bLocalContrast, c, {0, 0, 0, 0, 0, 0, 0, 1, 1, 1});
  // Passed with iMaxStrength to getAutoStrength. Column 9 alone has a nonzero minimum, making its
  // pair 10 and 25.
  pick(k.iMinStrength, c, {0, 0, 0, 0, 0, 0, 0, 0, 0, 10});

  LMVFBPARAM& f = param->fb;
  f.bEnabled = 1;
  pick(f.bSmooth, c, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0});
  // Levels are filled in even where the switch is 0: column 3 has bSmooth 0 but level 36, so
  // setting the switch alone brings in a usable amount.
  pick(f.iSmoothLevel, c, {36, 53, 36, 36, 36, 36, 36, 0, 0, 0});
  f.eSmoothMode = 1;
  pick(f.eSmoothType, c, {2, 2, 2, 2, 1, 1, 1, 1, 1, 1});
  pick(f.bEnlarge, c, {1, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  pick(f.iEnlargeLevel, c, {22, 22, 25, 25, 25, 25, 25, 0, 0, 0});
  f.bEnhance = 1;
  pick(f.iEnhanceLevel, c, {57, 57, 50, 50, 50, 50, 50, 50, 50, 50});
  f.bEyeCirc = 1;
  pick(f.iEyeCirc, c, {28, 63, 28, 28, 28, 28, 28, 28, 28, 28});
  pick(f.bTeeth, c, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0});
  pick(f.iTeethLevel, c, {20, 45, 20, 20, 20, 20, 20, 0, 0, 0});
  pick(f.bBlemish, c, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0});
  pick(f.iBlemish, c, {39, 48, 25, 25, 25, 25, 25, 0, 0, 0});
  pick(f.bSlim, c, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
  pick(f.iSlim, c, {50, 50, 50, 50, 50, 50, 50, 0, 0, 0});
  pick(f.bDeFlash, c, {0, 1, 1, 1, 1, 1, 1, 0, 0, 0});
  pick(f.iDeFlash, c, {8, 25, 8, 8, 8, 8, 8, 0, 0, 0});
  pick(f.iCatchLight, c, {75, 75, 25, 25, 25, 25, 25, 0, 0, 0});
  pick(f.iCatchLightMode, c, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1});
  f.iReserved25 = 1;  // members 25 and 26
  f.iReserved26 = 1;
  pick(f.iLipSharpen, c, {20, 20, 20, 20, 20, 20, 20, 20, 20, 0});  // member 28
  f.eLipSharpenType = 1;                                             // member 29
  pick(f.iBlush, c, {15, 15, 15, 15, 15, 15, 15, 15, 15, 0});       // member 31
  pick(param->re.bEnabled, c, {1, 1, 1, 1, 1, 0, 1, 0, 0, 0});
}

// The same curve as scaleMember for a single float, returned instead of stored. With current 0.5,
// minimum 0 and maximum 2, value 50 gives 0.25 and value 150 gives 0.5 + 1.5 * 0.5 = 1.25.
float uber(int32_t value, float current, float minimum, float maximum) {
  const int32_t d = strengthFactor(value);
  if (d <= 0) return minimum + (current - minimum) * static_cast<float>(d + 100) / 100.0f;
  return current + (maximum - current) * static_cast<float>(d) / 100.0f;
}

// Scales the record in place, so calls compound: iVibrancy 100 at strength 50 becomes 50, and 25
// after a second call. Strength 100 keeps the scaled amounts except the noise detail offset, which
// goes to -5. Feature switches are not touched.
void LMV_ApplyStrengthToParam(LMVPARAM* param, int32_t strength) {
  if (!param) return;
  LMVCOREPARAM& k = param->core;
  // Automatic selection would overwrite the scaled iStrength in LMV_GetRecommendedParam, so it is
  // turned off. The test must come before the scaling: an iStrength of 1 at strength 50 truncates
  // to 0 and would fail it.
  if (k.bEnabled && k.iStrength > 0 && strength != 0) k.bUseAutomaticStrengthSelection = 0;
  const int32_t d = strengthFactor(strength);
  scaleMember(k.fTintScale, d, 0, 1.5);
  scaleMember(k.iVibrancy, d, 0, 200);
  scaleMember(k.iStrength, d, 0, 150);
  scaleMember(k.iContrast, d, 0, 100);
  scaleMember(k.fSharpenScale, d, 0, 2);
  scaleMember(k.fSkinToneScale, d, 0, 1);
  scaleMember(k.fBiasScale, d, 0, 2);
  scaleMember(k.iHighlightPreservation, d, 0, 100);
  scaleMember(k.iBlackEnhancement, d, 0, 25);
  scaleMember(k.fDCF, d, 0, 1);
  scaleMember(k.fLightDiffusion, d, 0, 1);
  scaleMember(k.iLocalContrast, d, 0, 50);
  // An offset can be negative, so its floor is -30 and not 0: offset 0 at strength 50 becomes -15.
  scaleMember(param->nr.iStrengthOffset, d, -30, 30);
  LMVFBPARAM& f = param->fb;
  for (int32_t* member : {&f.iSmoothLevel, &f.iEnlargeLevel, &f.iEnhanceLevel, &f.iEyeCirc,
                          &f.iTeethLevel, &f.iBlemish, &f.iSlim, &f.iDeFlash, &f.iCatchLight,
                          &f.iDepthVolume, &f.iLipSharpen, &f.iBlush}) {
    scaleMember(*member, d, 0, 100);
  }
  // Noise detail has a factor of its own: -strength - 100 for strengths of 0 and below, -100 for
  // any positive strength, at most 100. So every positive strength (and 0) smooths fully (-5);
  // only negative strengths keep more of the preset's detail, reaching 5 at -200.
  const int64_t dd = strength <= 0 ? std::min<int64_t>(-static_cast<int64_t>(strength) - 100, 100) : -100;
  // The factor was formed in 64 bits because negating the smallest int32_t would overflow; after
  // the limit it fits again. Strength -150 gives 50, which turns a detail offset of 1 into 1 + 4 *
  // 0.5 = 3.
  scaleMember(param->nr.iDetailOffset, static_cast<int32_t>(dd), -5, 5);
}

// Replaces the whole record and keeps no pointer into the preset, so the caller may release the
// preset straight afterwards.
void ReadPresets(const _tagLMVPRESET* preset, LMVPARAM* param) {
  if (!preset || !param) return;
  const _tagCorrection& c = preset->correction;
  memset(param, 0, sizeof *param);
  LMVCOREPARAM& k = param->core;
  k.bEnabled = 1;
  k.bAbnormalTintRemoval = both(c.bGroupColor, c.tintOn);
  k.eTintMode = c.tintMethod;
  k.fTintScale = c.tintScale;
  k.iBlackEnhancement = c.iBlackEnhance;
  k.bVibrancy = both(c.bGroupColor, c.TCCOn);
  k.iVibrancy = c.TCC;
  // With the gate closed these six members keep the 0 from memset, so automatic selection is off
  // and iStrength is 0, whatever the preset says.
  if (both(c.bGroupTone, c.exposureOn)) {
    k.bUseAutomaticStrengthSelection = c.ASSOn;
    k.bUseFAE = c.bFAE;
    k.eAggressiveness = c.aggressive;
    k.iMaxStrength = c.governor;
    k.iStrength = c.strength;
    k.iMinStrength = c.MinStrength;
  }
  k.bContrast = both(c.bGroupTone, c.contrastOn);
  k.eContrastMode = c.contrastMode;
  k.iContrast = c.contrast;
  // Presets below version 6 have their skin depth governed by the tone group. A version 5 preset
  // with bGroupTone 1 and bGroupSkintone 0 therefore keeps its bias mode, while a version 6 one
  // gets 0.
  const int32_t skinGroup = preset->version < 6 ? c.bGroupTone : c.bGroupSkintone;
  k.eBiasMode = both(c.skinDepthOn, skinGroup) ? c.skinDepthBias : 0;
  k.fBiasScale = c.skinDepth;
  k.bHighlightPreservation = c.bHighlightPreservation;
  k.iHighlightPreservation = c.iHighlightPreservation;
  k.bLocalContrast = both(c.bGroupTone, c.bLocalContrast);
  k.iLocalContrast = c.iLocalContrast;
  k.bSharpen = both(c.bGroupDetails, c.sharpenOn);
  k.fSharpenScale = c.shrp_scal_1;
  k.bSkinToneCorrection =
      both(c.skinToneCorrectionOn, preset->version < 6 ? c.bGroupSkin : c.bGroupSkintone);
  k.fSkinToneScale = c.skinToneScale;
  // Mode 2 turns dynamic range off, and values other than 1 and 2 turn it on. Mode 1 follows the
  // tone features: on if exposure or contrast is active. It reads k.bContrast, so that must be
  // assigned first; with bGroupTone 0 both are off and so is the result.
  if (c.iDynamicRangeMode == 2) k.bDynamicRange = 0;
  else if (c.iDynamicRangeMode == 1)
    k.bDynamicRange = c.bGroupTone ? (c.exposureOn != 0 || k.bContrast != 0) : k.bContrast;
  else k.bDynamicRange = 1;
  k.bLightDiffusion = both(c.bGroupTone, c.lightDiffusionOn);
  k.fLightDiffusion = c.iLightDiffusion;
  k.bDCF = both(c.bGroupColor, c.DCFOn);
  k.eDCFMode = c.DCF;
  k.fDCF = c.iFidelity;
  k.iSkintoneType = c.iSkintoneType;
  if (both(c.bGroupSkintone, c.bSkintone)) {
    k.iSkintoneStrengthLut = c.iSkintoneStrengthLut;
    k.iSkintoneStrengthExposure = c.iSkintoneStrengthExposure;
    k.bSkintoneAuto = c.bSkintoneAuto;
    k.iSkintoneAutoStrength = c.iSkintoneAutoStrength;
  }
  // No split colour switch is written to the record, so a preset with bSplitColor 0 is expressed
  // by leaving both amounts at 0.
  if (c.bSplitColor) {
    k.iSplitColorWarm = c.iSplitColorWarm;
    k.iSplitColorCold = c.iSplitColorCold;
  }
  k.bSelectiveColor = c.bSelectiveColor;
  // The size comes from the destination, so the copy cannot run past it; the preset's array must
  // be at least as large.
  memcpy(k.selectiveColor, c.SelectiveColor, sizeof k.selectiveColor);
  param->nr.bEnabled = both(c.bGroupDetails, c.noiseRemovalOn);
  param->nr.iPreset = c.presetNumber;
  param->nr.iStrengthOffset = c.noiseStrength;
  param->nr.iDetailOffset = c.noiseDetail;
  param->re.bEnabled = both(c.bGroupEyes, c.redeye);

  LMVFBPARAM& f = param->fb;
  // Set regardless of the preset; the group and feature switches below decide what is active.
  f.bEnabled = 1;
  f.bSmooth = both(c.bGroupSkin, c.fbSmoothOn);
  f.iSmoothLevel = c.fbSmooth;
  f.eSmoothMode = c.fbSmoothMode;
  f.eSmoothType = c.fbSmoothType;
  f.bEnlarge = both(c.bGroupEyes, c.fbEyeEnlargeOn);
  f.iEnlargeLevel = c.fbEyeEnlarge;
  f.bEnhance = both(c.bGroupEyes, c.fbEyeEnhanceOn);
  f.iEnhanceLevel = c.fbEyeEnhance;
  f.bEyeCirc = both(c.bGroupEyes, c.fbEyeCirclesOn);
  f.iEyeCirc = c.fbEyeCircles;
  f.bTeeth = both(c.bGroupFace, c.fbTeethOn);
  f.iTeethLevel = c.fbTeeth;
  f.bBlemish = both(c.bGroupSkin, c.fbBlemishOn);
  f.iBlemish = c.fbBlemish;
  f.bSlim = both(c.bGroupFace, c.fbFaceSlimOn);
  f.iSlim = c.fbFaceSlim;
  f.bDeFlash = both(c.bGroupSkin, c.fbDeflashOn);
  f.iDeFlash = c.fbDeflash;
  f.bCatchLight = both(c.bGroupEyes, c.fbCatchlightOn);
  f.iCatchLight = c.fbCatchlight;
  f.iCatchLightMode = c.fbCatchlightMode;
  f.bDepthVolume = both(c.bGroupFace, c.fbDepthVolumeOn);
  f.iDepthVolume = c.fbDepthVolume;
  f.bLipSharpen = both(c.bGroupFace, c.fbLipSharpOn);
  f.iLipSharpen = c.fbLipSharp;
  f.eLipSharpenType = c.fbLipSharpType;
  f.bBlush = both(c.bGroupMakeup, c.fbBlushOn);
  f.iBlush = c.fbBlush;
  f.colorSkinToning = static_cast<uint32_t>(c.colorSkinToning & 0xFFFFFFFF);
  f.colorBlush = static_cast<uint32_t>(c.colorBlush & 0xFFFFFFFF);

  DP2Param& d = param->dp2;
  d.iDensity = c.dp2_iDensity;
  d.iDeltaR = c.dp2_iDeltaR;
  d.iDeltaG = c.dp2_iDeltaG;
  d.iDeltaB = c.dp2_iDeltaB;
  // Taken as the reader stored it; the gamma of 1 from LMV_SetParam does not apply on this path.
  d.fGamma = c.dp2_fGamma;
  d.iContrast = c.dp2_iContrast;
  d.iSaturation = c.dp2_iSaturation;
  d.mode = c.dp2_mode;
  d.bAuto = c.dp2_bAuto;
  d.bEnabled = c.dp2_bEnable;
}

// Takes ownership of the list and releases it on both paths where it is not null. A null list
// passes the importer's error on to the caller.
static int32_t readFirstPreset(LMVPARAM* param, _tagLMVPRESET* list, int error) {
  if (!list) return error;
  // Checked before the conversion, so a refused group leaves the caller's record as it was.
  if (list->groupUuid != -1 || list->groupName.length > 0) {
    ReleaseLMVPRESET(list);
    return LMV_ERR_PRESET_GROUP;
  }
  ReadPresets(list, param);
  // Must follow ReadPresets, which still reads from the list.
  ReleaseLMVPRESET(list);
  return 0;
}

int32_t LMV_ReadPresets(LMVPARAM* param, const char* path) {
  if (!param) return LMV_ERR_NO_PROFILE;
  int error = 0;
  // The const_cast is needed because the importer's path parameter is not const.
  _tagLMVPRESET* list = ImportPresetFromFile(const_cast<char*>(path), &error);
  return readFirstPreset(param, list, error);
}

// Differs from LMV_ReadPresets in the source alone: the XML comes from memory, while group
// refusal, release and return values are shared through readFirstPreset.
int32_t LMV_ReadPresetsFromStream(LMVPARAM* param, const char* xmlText) {
  if (!param) return LMV_ERR_NO_PROFILE;
  int error = 0;
  _tagLMVPRESET* list = ImportPresetFromStream(xmlText, &error);
  return readFirstPreset(param, list, error);
}

// Works from a local copy, so out and in may be the same record. Without a profile or its image
// parameters, out receives the limited input and no recommendation.
void LMV_GetRecommendedParam(const CorrectionProfile* profile, LMVCOREPARAM* out,
                             const LMVCOREPARAM* in) {
  if (!out || !in) return;
  // The recommendation starts from the record as the apply would take it.
  LMVCOREPARAM k = *in;
  std::string changes;
  // Limits the copy, not the caller's input, so the log is where the caller's values are seen to
  // have been changed.
  if (lmv::api::limitCoreParam(&k, &changes) > 0)
    lmv::api::engineLog("correction parameters outside their ranges were limited: %s", changes.c_str());
  *out = k;
  if (!profile || !profile->imageParam) return;
  const LVIMAGEPARAM* block = profile->imageParam;
  const int32_t strength = getAutoStrength(block, k.bUseFAE, k.eAggressiveness, k.bAbnormalTintRemoval,
                                           k.eTintMode, k.fTintScale, k.iMaxStrength, k.iMinStrength);
  // The switch is cleared together with storing the result, so passing out back in as input keeps
  // this strength instead of selecting again.
  if (k.bUseAutomaticStrengthSelection) {
    out->bUseAutomaticStrengthSelection = 0;
    out->iStrength = strength;
  }
  // Runs whether or not the strength was automatic, and writes the bias mode and scale directly
  // into out. Its inputs come from k, so the strength just stored does not enter into it.
  getAutoBias(block, k.bUseFAE, k.eAggressiveness, k.bAbnormalTintRemoval, k.eTintMode, k.fTintScale,
              k.iMaxStrength, &out->eBiasMode, &out->fBiasScale, k.iMinStrength);
}

}  // extern "C"
