/*
 * Holds the flat parameter record and converts it to and from the public block. FromLMVParams
 * folds the group switches into the flags of their members, so that doFB, doLV and doLMVPlatform
 * can decide from the record alone which work is needed; ToLMVParams writes the values back with
 * most groups switched on. SetToDefault marks a record as fresh, and IsEqual reports a fresh
 * record as different until CopyParams has filled it. The field lists are macros, so copying,
 * clearing and part of the comparison share one set of names.
 */
#include "parameters/ParametersLV.h"

#include "parameters/ParamUtils.h"

#include <cstring>

// Fields that carry the same value in the public block and in the record, copied both ways and
// compared field by field.
#define LV_PLAIN_FIELDS(X) \
    X(eTintMode) X(fTintScale) X(iTCC) X(eAggressiveness) X(iMaxStrength) X(iMinStrength) X(iStrength) \
    X(fContrast) X(shrp_scal_1) X(iSpare1) X(fSkinToneScale) X(eDCFMode) X(nr_iPreset) \
    X(nr_iStrengthOffset) X(nr_iDetailOffset) X(iNoiseSensitivity) X(lvOpacity) X(eContrastMode) \
    X(iSkinDepth) X(eBiasMode) X(iLumivosmooth) X(eSmoothMode) X(eSmoothType) X(iTeeth) X(iFaceslim) \
    X(iEyeenh) X(iEyeenl) X(iEyecirc) X(iCatchlight) X(bComplexionAdjustment) X(iDepthVolume) \
    X(iBlemish) X(iDeflash) X(iCatchLightMode) X(iDynamicRangeMode) X(iSkinToning) X(eSkinToningMode) \
    X(eSkinToningType) X(iBlush) X(iLipSharpen) X(eLipSharpenType) X(bMascara) X(iMascara) \
    X(bEyeshadow) X(iEyeshadow) X(bEyeliner) X(iEyeliner) X(bLipstick) X(iLipstick) X(bLipliner) \
    X(iLipliner) X(iMakeupMode1) X(iMakeupMode2) X(iMakeupMode3) X(iMakeupMode4) X(colorMakeup1) \
    X(colorMakeup2) X(colorMakeup3) X(colorMakeup4) X(colorMakeup5) X(iOutLUTstrength) \
    X(iInLUTstrength) X(colorSkinToning) X(colorBlush) X(iBlackEnhance) X(bFAE) X(iPreprocessEV) \
    X(iBuiltinOutLutVibrancy) X(guidBuiltinInlutSky) X(iBuiltinInLutSky) X(guidBuiltinInlutFoliageGreen) \
    X(iBuiltinInLutFoliageGreen) X(guidBuiltinInlutFoliageBrown) X(iBuiltinInLutFoliageBrown) \
    X(iLightDiffusion) X(iFidelity) X(iNeutralDensity) X(bgm_bEnabled) X(bgm_iColor) X(bgm_iBG) \
    X(bgm_iFG) X(bgm_iTolerance) X(bgm_iMaskKey1) X(bgm_iExposure) X(bgm_iMaskKey2) \
    X(iHighlightPreservation) X(bHighlightPreservation) X(iLocalContrast) X(bDynamic) X(iDynamic) \
    X(iDynamicWB) X(bDarkSkin) X(iDarkSkin) X(iOutLUTcontrast) X(iOutLUTsaturation) X(fSharpenRadius) \
    X(iSharpenThreshold) X(iToneWhitePoint) X(iToneBlackPoint) X(iSkintoneType) X(dp2_iDensity) \
    X(dp2_iDeltaR) X(dp2_iDeltaG) X(dp2_iDeltaB) X(dp2_fGamma) X(dp2_iContrast) X(dp2_iSaturation) \
    X(dp2_mode) X(dp2_bAuto) X(dp2_bEnable) X(iSplitColorWarm) X(iSplitColorCold) X(iPortraitLight) \
    X(iPortraitLightDepth) X(iPortraitLightFeather)

// Flags that exist in both with the same bool type, cleared by FromLMVParams when their group is
// off and copied back as they are.
#define LV_GROUP_BOOL_FIELDS(X) \
    X(bLocalContrast) X(bFinishPositiveContrast) X(bToneWhitePoint) X(bToneBlackPoint) \
    X(bBuiltinOutLutVibrancy) X(bBuiltinInLutSky) X(bBuiltinInLutFoliage) X(bTeeth) X(bSlim) \
    X(bLipSharpen) X(bDepthVolume) X(bPortraitLight) X(bEnhance) X(bEnlarge) X(bEyeCirc) X(bCatchLight) \
    X(bSmooth) X(bBlemish) X(bDeFlash) X(bSkinToning) X(bBlush) X(bSkinDepth) X(bPreprocessEV) \
    X(bNeutralDensity) X(bSplitColor) X(bSelectiveColor) X(bSelectiveColor2) X(iFinishPositiveContrast)

// The ten core flags that the record holds as int32.
#define LV_INT_FLAGS(X) \
    X(bUseAutomaticStrengthSelection) X(bAbnormalTintRemoval) X(bVibrancy) X(bExposure) X(bContrast) \
    X(bSharpen) X(bInfrared) X(bDCF) X(bLightDiffusion) X(nr_bEnabled)

// Amounts and switches stand in one list because each use suits both types: comparing with ==,
// copying in either direction, and clearing by assigning 0. A field added here takes part in all
// of these.
#define LV_FINISH_FIELDS(X) \
    X(iFinishTemp) X(iFinishTint) X(iFinishExposure) X(iFinishBlacks) X(iFinishShadows) \
    X(iFinishHighlights) X(iFinishWhites) X(iFinishSaturation) X(iFinishVibrancy) X(iFinishContrast) \
    X(bFinishTemp) X(bFinishTint) X(bFinishExposure) X(bFinishBlacks) X(bFinishShadows) \
    X(bFinishHighlights) X(bFinishWhites) X(bFinishSaturation) X(bFinishVibrancy) X(bFinishContrast)

// The strength is used as given, unlike in uber, which limits it. With base 0, low 0 and high 100,
// a strength of 150 gives 150, beyond high.
float Uber(float base, float low, float high, int strength)
{
    if (strength > 0)
        return base + (high - base) * static_cast<float>(strength) / 100.0f;
    return low + (base - low) * static_cast<float>(strength + 100) / 100.0f;
}

ParametersLV::ParametersLV()
{
    bUseAutomaticStrengthSelection = 0; // every use fills it from a block or a copy first
    // SetToDefault reads the automatic flag before it clears the record, which is why the flag
    // must have a value by now.
    SetToDefault();
}

// Starts from the defaults, so a null source still leaves a usable, fresh record; a real source
// replaces them and clears the fresh mark.
ParametersLV::ParametersLV(const ParametersLV* source)
    : ParametersLV()
{
    if (source)
        CopyParams(source);
}

void ParametersLV::SetToDefault()
{
    // The only field carried across the reset; it is set aside because the next statement
    // overwrites the whole object.
    const int32_t automatic = bUseAutomaticStrengthSelection;
    // Clearing by bytes works only while the class holds plain data. A member such as std::string,
    // or a virtual function, would be destroyed by this and by the memcpy in CopyParams. Fields
    // not assigned below stay at zero.
    std::memset(static_cast<void*>(this), 0, sizeof(ParametersLV));
    bUseAutomaticStrengthSelection = automatic;
    eTintMode = 1;
    fTintScale = 1.0f;
    iISO = -1;
    bVibrancy = 1;
    iTCC = 5;
    bExposure = 1;
    eAggressiveness = 1;
    iMaxStrength = 100;
    bContrast = 1;
    fContrast = 0.0f;
    bSharpen = 1;
    shrp_scal_1 = 1.0f;
    bInfrared = 1;
    fSkinToneScale = 1.0f;
    nr_bEnabled = 1;
    iNoiseSensitivity = -1;
    iRedEye = 1;
    lvOpacity = 100;
    iSkinDepth = 50;
    eBiasMode = 2;
    iLumivosmooth = 50;
    eSmoothType = 2;
    // These are strengths only. Their switches, such as bTeeth and bSlim, remain off from the
    // clearing above, so a default record asks for no retouching.
    iTeeth = iFaceslim = iEyeenh = iEyeenl = iEyecirc = iCatchlight = iBlemish = iDeflash = 50;
    iCatchLightMode = 1;
    iSkinToning = 20;
    eSkinToningType = 2;
    iBlush = 20;
    iLipSharpen = 20;
    eLipSharpenType = 1;
    iMascara = iEyeshadow = iEyeliner = iLipstick = iLipliner = 50;
    iMakeupMode1 = iMakeupMode2 = iMakeupMode3 = iMakeupMode4 = 1;
    colorMakeup1 = 0xFFFACBACu;
    colorMakeup2 = 0xFFFF8284u;
    colorMakeup3 = 0xFF401F1Au;
    colorMakeup4 = 0xFFFF5655u;
    colorMakeup5 = 0xFF960000u;
    iOutLUTstrength = 100;
    iInLUTstrength = 100;
    colorSkinToning = 0xFFF5BCA9u;
    colorBlush = 0xFFFD7171u;
    iBlackEnhance = 12;
    bgm_iBG = 100;
    bgm_iMaskKey1 = 32;
    bgm_iMaskKey2 = 100;
    iDynamicWB = 100;
    fSharpenRadius = 1.0f;
    dp2_fGamma = 1.0f;
    bFBDisabled = false;
    // Makes IsEqual return false for this record, even against an identical one, until CopyParams
    // clears the mark.
    bFresh = true;
}

// Gives a record with the core corrections switched off, while the dynamic, dark-skin, skin-tone,
// depth and portrait-light settings survive. The automatic strength flag survives too, through
// SetToDefault, and the record counts as fresh again.
void ParametersLV::SetToDummy()
{
    // These keep their values across a dummy reset.
    const bool keepDynamic = bDynamic;
    const int32_t keepIDynamic = iDynamic, keepIDynamicWB = iDynamicWB;
    const bool keepDarkSkin = bDarkSkin;
    const int32_t keepIDarkSkin = iDarkSkin;
    const int32_t keepSkintoneType = iSkintoneType, keepLut = iSkintoneStrengthLut,
                  keepExposure = iSkintoneStrengthExposure;
    const bool keepDepthVolume = bDepthVolume;
    const int32_t keepIDepthVolume = iDepthVolume;
    const bool keepPortrait = bPortraitLight;
    const int32_t keepPL = iPortraitLight, keepPLDepth = iPortraitLightDepth,
                  keepPLFeather = iPortraitLightFeather;

    // The values had to be saved in locals before this call, because it clears the whole object.
    SetToDefault();
    // The defaults turn these seven on, so they must be switched off after the reset, not before
    // it.
    bVibrancy = bExposure = bContrast = bSharpen = bInfrared = nr_bEnabled = iRedEye = 0;

    bDynamic = keepDynamic;
    iDynamic = keepIDynamic;
    iDynamicWB = keepIDynamicWB;
    bDarkSkin = keepDarkSkin;
    iDarkSkin = keepIDarkSkin;
    iSkintoneType = keepSkintoneType;
    iSkintoneStrengthLut = keepLut;
    iSkintoneStrengthExposure = keepExposure;
    bDepthVolume = keepDepthVolume;
    iDepthVolume = keepIDepthVolume;
    bPortraitLight = keepPortrait;
    iPortraitLight = keepPL;
    iPortraitLightDepth = keepPLDepth;
    iPortraitLightFeather = keepPLFeather;
}

// Takes over the whole record, including iISO and the bFBDisabled switch, which IsEqual does not
// compare. A null source changes nothing.
void ParametersLV::CopyParams(const ParametersLV* source)
{
    if (!source)
        return;
    // memcpy must not be given overlapping memory, so a copy onto itself skips it and just clears
    // the fresh mark.
    if (source != this)
        std::memcpy(static_cast<void*>(this), static_cast<const void*>(source), sizeof(ParametersLV));
    bFresh = false;
}

// Compares by effect and not byte by byte: strengths that the current mode does not use are left
// out. Only this record's fresh mark is looked at, not the other's.
bool ParametersLV::IsEqual(const ParametersLV* o) const
{
    if (bFresh || !o)
        return false;
    if (bUseAutomaticStrengthSelection != o->bUseAutomaticStrengthSelection)
        return false;
    // With automatic selection the aggressiveness decides and the two strengths are ignored; with
    // manual selection it is the other way round. Both records have the same mode here, since the
    // test above has already returned otherwise.
    if (bUseAutomaticStrengthSelection) {
        if (eAggressiveness != o->eAggressiveness)
            return false;
    } else if (iMaxStrength != o->iMaxStrength || iStrength != o->iStrength) {
        return false;
    }
// Written as a negated == so that types offering just that operator, such as the identifiers, can
// be compared too. A floating-point NaN counts as a difference.
#define LV_EQ(f) \
    if (!(f == o->f)) \
        return false;
    // The list is kept by hand, so a new field that should count as a change must be added here.
    // Because dp2_bAuto is compared in it, the later test of this record's own dp2_bAuto holds for
    // both records.
    LV_EQ(bAbnormalTintRemoval) LV_EQ(eTintMode) LV_EQ(fTintScale) LV_EQ(bVibrancy) LV_EQ(iTCC)
    LV_EQ(bExposure) LV_EQ(iMinStrength) LV_EQ(bContrast) LV_EQ(fContrast) LV_EQ(bSharpen)
    LV_EQ(shrp_scal_1) LV_EQ(bInfrared) LV_EQ(iSpare1) LV_EQ(fSkinToneScale) LV_EQ(bDCF) LV_EQ(eDCFMode)
    LV_EQ(bLightDiffusion) LV_EQ(nr_bEnabled) LV_EQ(nr_iPreset) LV_EQ(nr_iStrengthOffset)
    LV_EQ(nr_iDetailOffset) LV_EQ(iNoiseSensitivity) LV_EQ(iRedEye) LV_EQ(lvOpacity) LV_EQ(eContrastMode)
    LV_EQ(bSkinDepth) LV_EQ(iSkinDepth) LV_EQ(eBiasMode) LV_EQ(bSmooth) LV_EQ(iLumivosmooth)
    LV_EQ(eSmoothMode) LV_EQ(eSmoothType) LV_EQ(bTeeth) LV_EQ(iTeeth) LV_EQ(bSlim) LV_EQ(iFaceslim)
    LV_EQ(bEnhance) LV_EQ(iEyeenh) LV_EQ(bEnlarge) LV_EQ(iEyeenl) LV_EQ(bEyeCirc) LV_EQ(iEyecirc)
    LV_EQ(bCatchLight) LV_EQ(iCatchlight) LV_EQ(bComplexionAdjustment) LV_EQ(bDepthVolume)
    LV_EQ(iDepthVolume) LV_EQ(bBlemish) LV_EQ(iBlemish) LV_EQ(bDeFlash) LV_EQ(iDeflash)
    LV_EQ(iCatchLightMode) LV_EQ(iDynamicRangeMode) LV_EQ(bSkinToning) LV_EQ(iSkinToning)
    LV_EQ(eSkinToningMode) LV_EQ(eSkinToningType) LV_EQ(bBlush) LV_EQ(iBlush) LV_EQ(bLipSharpen)
    LV_EQ(iLipSharpen) LV_EQ(eLipSharpenType) LV_EQ(bMascara) LV_EQ(iMascara) LV_EQ(bEyeshadow)
    LV_EQ(iEyeshadow) LV_EQ(bEyeliner) LV_EQ(iEyeliner) LV_EQ(bLipstick) LV_EQ(iLipstick)
    LV_EQ(bLipliner) LV_EQ(iLipliner) LV_EQ(iMakeupMode1) LV_EQ(iMakeupMode2) LV_EQ(iMakeupMode3)
    LV_EQ(iMakeupMode4) LV_EQ(colorMakeup1) LV_EQ(colorMakeup2) LV_EQ(colorMakeup3) LV_EQ(colorMakeup4)
    LV_EQ(colorMakeup5) LV_EQ(inLUT) LV_EQ(outLUT) LV_EQ(iOutLUTstrength) LV_EQ(iInLUTstrength)
    LV_EQ(colorSkinToning) LV_EQ(colorBlush) LV_EQ(iBlackEnhance) LV_EQ(bFAE) LV_EQ(bPreprocessEV)
    LV_EQ(iPreprocessEV) LV_EQ(bBuiltinOutLutVibrancy) LV_EQ(iBuiltinOutLutVibrancy)
    LV_EQ(bBuiltinInLutSky) LV_EQ(guidBuiltinInlutSky) LV_EQ(iBuiltinInLutSky) LV_EQ(bBuiltinInLutFoliage)
    LV_EQ(guidBuiltinInlutFoliageGreen) LV_EQ(iBuiltinInLutFoliageGreen) LV_EQ(guidBuiltinInlutFoliageBrown)
    LV_EQ(iBuiltinInLutFoliageBrown) LV_EQ(iLightDiffusion) LV_EQ(iFidelity) LV_EQ(bNeutralDensity)
    LV_EQ(iNeutralDensity) LV_EQ(iDeltaR) LV_EQ(iDeltaG) LV_EQ(iDeltaB) LV_FINISH_FIELDS(LV_EQ)
    LV_EQ(bgm_iColor) LV_EQ(iFinishPositiveContrast) LV_EQ(bgm_bEnabled) LV_EQ(bFinishPositiveContrast)
    LV_EQ(bgm_iBG) LV_EQ(bgm_iFG) LV_EQ(bgm_iTolerance) LV_EQ(bgm_iMaskKey1) LV_EQ(bgm_iExposure)
    LV_EQ(bgm_iMaskKey2) LV_EQ(iHighlightPreservation) LV_EQ(bHighlightPreservation) LV_EQ(iLocalContrast)
    LV_EQ(bLocalContrast) LV_EQ(bDynamic) LV_EQ(iDynamic) LV_EQ(iDynamicWB) LV_EQ(bDarkSkin)
    LV_EQ(iDarkSkin) LV_EQ(iOutLUTcontrast) LV_EQ(iOutLUTsaturation) LV_EQ(fSharpenRadius)
    LV_EQ(iSharpenThreshold) LV_EQ(bToneWhitePoint) LV_EQ(iToneWhitePoint) LV_EQ(bToneBlackPoint)
    LV_EQ(iToneBlackPoint) LV_EQ(iSkintoneType) LV_EQ(iSkintoneStrengthLut) LV_EQ(iSkintoneStrengthExposure)
    LV_EQ(dp2_bAuto) LV_EQ(dp2_bEnable) LV_EQ(bSplitColor) LV_EQ(iSplitColorWarm) LV_EQ(iSplitColorCold)
    LV_EQ(bSelectiveColor) LV_EQ(bSelectiveColor2) LV_EQ(bPortraitLight) LV_EQ(iPortraitLight)
    LV_EQ(iPortraitLightDepth) LV_EQ(iPortraitLightFeather)
#undef LV_EQ
    if (std::memcmp(selectiveColor, o->selectiveColor, sizeof(selectiveColor)) != 0
        || std::memcmp(selectiveColor2, o->selectiveColor2, sizeof(selectiveColor2)) != 0)
        return false;
    // With automatic colour balance the values come from the detector.
    if (!dp2_bAuto
        && (dp2_iDensity != o->dp2_iDensity || dp2_iDeltaR != o->dp2_iDeltaR || dp2_iDeltaG != o->dp2_iDeltaG
            || dp2_iDeltaB != o->dp2_iDeltaB || !(dp2_fGamma == o->dp2_fGamma)
            || dp2_iContrast != o->dp2_iContrast || dp2_iSaturation != o->dp2_iSaturation
            || dp2_mode != o->dp2_mode))
        return false;
    // Reached only when each compared field matched, so a caller may treat the two records as
    // interchangeable apart from the fields left out above.
    return true;
}

// True when at least one face operation has both its flag on and a strength above zero;
// setDoFB(false) overrides them all. Group switches need no test here, because FromLMVParams has
// already worked them into the flags.
bool ParametersLV::doFB() const
{
    if (bFBDisabled)
        return false;
    return (bSmooth && iLumivosmooth > 0) || (bSkinToning && iSkinToning > 0) || (bBlush && iBlush > 0)
        || (bLipSharpen && iLipSharpen > 0) || (bTeeth && iTeeth > 0) || (bSlim && iFaceslim > 0)
        || (bEnhance && iEyeenh > 0) || (bEnlarge && iEyeenl > 0) || (bEyeCirc && iEyecirc > 0)
        || (bCatchLight && iCatchlight > 0) || (bBlemish && iBlemish > 0) || (bDeFlash && iDeflash > 0)
        || (bMascara && iMascara > 0) || (bEyeshadow && iEyeshadow > 0) || (bEyeliner && iEyeliner > 0)
        || (bLipstick && iLipstick > 0) || (bLipliner && iLipliner > 0)
        || (bDepthVolume && iDepthVolume > 0);
}

// Stores the inverse and leaves flags and strengths alone, so enabling again brings back the
// earlier answer of doFB. SetToDefault also enables it.
void ParametersLV::setDoFB(bool enable) { bFBDisabled = !enable; }

// Looks at switches and not at strengths: a default record has bContrast on with fContrast 0 and
// still answers true. The skin-tone exposure is the exception, having no flag here, so any value
// other than zero counts.
bool ParametersLV::doLV() const
{
    return bAbnormalTintRemoval != 0 || bExposure != 0 || bContrast != 0 || bVibrancy != 0 || bDCF != 0
        || bSharpen != 0 || bLightDiffusion != 0 || bInfrared != 0 || bSkinDepth || nr_bEnabled != 0
        || iSkintoneStrengthExposure != 0 || bSelectiveColor || bSplitColor || bPortraitLight;
}

// The three colour deltas have no switch in the record; FromLMVParams sets them to zero when their
// group is off, so a value other than zero means they are in use.
bool ParametersLV::doLMVPlatform() const
{
    return bPreprocessEV || bBuiltinInLutSky || bBuiltinInLutFoliage || bBuiltinOutLutVibrancy
        || iDeltaB != 0 || iDeltaG != 0 || iDeltaR != 0;
}

// Copies the plain fields first and then derives the flags that depend on a group. A strength
// usually stays even when its flag is cleared: with bGroupFace off, bTeeth becomes false but
// iTeeth keeps its value. iISO, bFBDisabled and bFresh are not touched, and a null block changes
// nothing.
void ParametersLV::FromLMVParams(const LMVParams* p)
{
    if (!p)
        return;
// The macro is defined just for this expansion and removed again, because the same name is defined
// a second time further down.
#define LV_FROM(f) f = p->f;
    LV_PLAIN_FIELDS(LV_FROM)
#undef LV_FROM
    bUseAutomaticStrengthSelection = p->bUseAutomaticStrengthSelection ? 1 : 0;
    // The size is that of the record's own array, so the public block must hold an array of at
    // least the same size.
    std::memcpy(selectiveColor, p->selectiveColor, sizeof(selectiveColor));
    std::memcpy(selectiveColor2, p->selectiveColor2, sizeof(selectiveColor2));

    const bool tone = p->bGroupTone;
    bExposure = tone && p->bExposure;
    bContrast = tone && p->bContrast;
    bLightDiffusion = tone && p->bLightDiffusion;
    bLocalContrast = tone && p->bLocalContrast;
    bFinishPositiveContrast = tone && p->bFinishPositiveContrast;
    // Here the amount is cleared together with its flag, unlike iLocalContrast, which is copied as
    // a plain field whatever the group says.
    iFinishPositiveContrast = tone ? p->iFinishPositiveContrast : 0;
    bToneWhitePoint = tone && p->bToneWhitePoint;
    bToneBlackPoint = tone && p->bToneBlackPoint;

    const bool color = p->bGroupColor;
    bAbnormalTintRemoval = color && p->bAbnormalTintRemoval;
    bDCF = color && p->bDCF;
    bBuiltinOutLutVibrancy = color && p->bBuiltinOutLutVibrancy;
    bBuiltinInLutSky = color && p->bBuiltinInLutSky;
    bBuiltinInLutFoliage = color && p->bBuiltinInLutFoliage;
    // A negative iTCC switches vibrancy off even if its flag and group are on, though the negative
    // number itself has been copied with the plain fields.
    bVibrancy = (color && p->bVibrancy && p->iTCC >= 0) ? 1 : 0;

    bSharpen = p->bGroupDetails && p->bSharpen;
    nr_bEnabled = p->bGroupDetails && p->nr_bEnabled;
    const bool face = p->bGroupFace;
    bTeeth = face && p->bTeeth;
    bSlim = face && p->bSlim;
    bLipSharpen = face && p->bLipSharpen;
    bDepthVolume = face && p->bDepthVolume;
    bPortraitLight = face && p->bPortraitLight;
    const bool eyes = p->bGroupEyes;
    bEnhance = eyes && p->bEnhance;
    bEnlarge = eyes && p->bEnlarge;
    bEyeCirc = eyes && p->bEyeCirc;
    bCatchLight = eyes && p->bCatchLight;
    // Only the exact value 1 counts as on; any other number is stored as 0.
    iRedEye = (eyes && p->iRedEye == 1) ? 1 : 0;
    const bool skin = p->bGroupSkin;
    bSmooth = skin && p->bSmooth;
    bBlemish = skin && p->bBlemish;
    bDeFlash = skin && p->bDeFlash;
    bSkinToning = p->bGroupMakeup && p->bSkinToning;
    bBlush = p->bGroupMakeup && p->bBlush;

    // Skin-tone correction and skin depth moved into the Skintone group in version 6.
    if (p->lvVersion < 6) {
        bInfrared = skin && p->bInfrared;
        bSkinDepth = tone && p->bSkinDepth;
    } else {
        bInfrared = p->bGroupSkintone && p->bInfrared;
        bSkinDepth = p->bGroupSkintone && p->bSkinDepth;
    }

    bPreprocessEV = p->bGroupPreprocess && p->bPreprocessEV;
    bNeutralDensity = p->bGroupPreprocess && p->bNeutralDensity;
    // The zero identifier stands for no table. The record carries the on/off state in this form,
    // and ToLMVParams derives binLUT and boutLUT from it.
    inLUT = (p->bGroupPreprocess && p->binLUT) ? p->inLUT : ::zeroGuid();
    outLUT = (p->bGroupLooks && p->boutLUT) ? p->outLUT : ::zeroGuid();

    // There are no flags for these deltas, so a group that is off must be expressed by zeros;
    // doLMVPlatform relies on that.
    if (p->bGroupQuickCorrect) {
        iDeltaR = p->iDeltaR;
        iDeltaG = p->iDeltaG;
        iDeltaB = p->iDeltaB;
    } else {
        iDeltaR = iDeltaG = iDeltaB = 0;
    }
    // With the group off, amounts and switches are both cleared, so two blocks that differ only in
    // unused finishing values give equal records in this part.
    if (p->bGroupFinishing) {
#define LV_FROM(f) f = p->f;
        LV_FINISH_FIELDS(LV_FROM)
#undef LV_FROM
    } else {
#define LV_ZERO(f) f = 0;
        LV_FINISH_FIELDS(LV_ZERO)
#undef LV_ZERO
    }
    // Both the group and the bSkintone switch are needed. The record gets only the resulting
    // strengths, while iSkintoneType was copied regardless.
    const bool skintone = p->bGroupSkintone && p->bSkintone;
    iSkintoneStrengthLut = skintone ? p->iSkintoneStrengthLut : 0;
    iSkintoneStrengthExposure = skintone ? p->iSkintoneStrengthExposure : 0;

    bSplitColor = p->bGroupSelectiveColor && p->bSplitColor;
    bSelectiveColor = p->bGroupSelectiveColor && p->bSelectiveColor;
    // The second selective-colour table belongs to the black-and-white group, not to the group
    // that governs the first.
    bSelectiveColor2 = p->bGroupBlackWhite && p->bSelectiveColor2;
}

// The reverse of FromLMVParams, but not an exact round trip. A block with bGroupTone off and
// bExposure on comes back with the group on and bExposure off, which has the same effect. The
// caller must prepare the block beforehand, as some of its fields are not written.
void ParametersLV::ToLMVParams(LMVParams* p) const
{
    if (!p)
        return;
// The first macro copies values unchanged. The flag macro turns an int32 into a bool and accepts
// only 1 as true, so a 2 would come out as false.
#define LV_TO(f) p->f = f;
    LV_PLAIN_FIELDS(LV_TO)
    LV_FINISH_FIELDS(LV_TO)
#undef LV_TO
#define LV_TO_FLAG(f) p->f = (f == 1);
    LV_INT_FLAGS(LV_TO_FLAG)
#undef LV_TO_FLAG
#define LV_TO_BOOL(f) p->f = f;
    LV_GROUP_BOOL_FIELDS(LV_TO_BOOL)
#undef LV_TO_BOOL
    p->iRedEye = iRedEye;
    p->iDeltaR = iDeltaR;
    p->iDeltaG = iDeltaG;
    p->iDeltaB = iDeltaB;
    p->iSkintoneStrengthLut = iSkintoneStrengthLut;
    p->iSkintoneStrengthExposure = iSkintoneStrengthExposure;
    std::memcpy(p->selectiveColor, selectiveColor, sizeof(selectiveColor));
    std::memcpy(p->selectiveColor2, selectiveColor2, sizeof(selectiveColor2));
    p->inLUT = inLUT;
    p->outLUT = outLUT;
    // The switches are rebuilt from the identifiers: one that differs from the zero identifier
    // means a table is in use.
    p->binLUT = !(inLUT == ::zeroGuid());
    p->boutLUT = !(outLUT == ::zeroGuid());
    // The groups can be switched on because the member flags already include the group state;
    // leaving a group off would hide flags that are on.
    p->bGroupTone = p->bGroupColor = p->bGroupDetails = p->bGroupFace = p->bGroupEyes = true;
    p->bGroupSkin = p->bGroupMakeup = p->bGroupLooks = p->bGroupPreprocess = true;
    p->bGroupQuickCorrect = p->bGroupFinishing = true;
    // Automatic skin tone is turned off so that the two strengths written above stand as explicit
    // values.
    p->bSkintoneAuto = false;
    p->iSkintoneAutoStrength = 0;
    // bGroupSkintone, bGroupSelectiveColor, bGroupBlackWhite, bSkip, lvVersion and bSkintone keep
    // what the caller prepared.
}

// Copies the source and then scales the copy in place by u, meant to run from -100 to 100 and not
// limited here. Fields that are not named below keep the source's value. Since the result is also
// the input, calling it on a record with itself as source scales what was already scaled.
void ParametersLV::CopyWithUberStrength(const ParametersLV* source, int u)
{
    if (!source)
        return;
    CopyParams(source);
    // The automatic selection would ignore the scaled iStrength, so it is switched off once the
    // master strength leaves zero.
    if (bExposure && u != 0)
        bUseAutomaticStrengthSelection = 0;

    // The same rule as scaleToMax in the parameter helpers: -100 gives 0, 0 keeps the value and
    // +100 gives the maximum.
    auto scale = [u](float v, float maxValue) {
        if (u > 0)
            return v + (maxValue - v) * static_cast<float>(u) / 100.0f;
        return v * static_cast<float>(u + 100) / 100.0f;
    };
    // Reads and writes the same field, so a field may be listed only once below. The cast drops
    // the fraction: iTCC 5 at u = 50 gives 102.5 and is stored as 102, and at u = -50 gives 2.5,
    // stored as 2.
    auto scaleI = [&](int32_t& field, const char* name) {
        field = static_cast<int32_t>(scale(static_cast<float>(field), GetMax(name)));
    };
    auto scaleF = [&](float& field, const char* name) { field = scale(field, GetMax(name)); };

    scaleF(fTintScale, "fTintScale");
    scaleI(iTCC, "iTCC");
    scaleI(iStrength, "iStrength");
    scaleF(fContrast, "fContrast");
    scaleF(shrp_scal_1, "shrp_scal_1");
    scaleF(fSkinToneScale, "fSkinToneScale");
    scaleI(iSkinDepth, "iSkinDepth");
    scaleI(iLumivosmooth, "iLumivosmooth");
    scaleI(iTeeth, "iTeeth");
    scaleI(iFaceslim, "iFaceslim");
    scaleI(iEyeenh, "iEyeenh");
    scaleI(iEyeenl, "iEyeenl");
    scaleI(iEyecirc, "iEyecirc");
    scaleI(iCatchlight, "iCatchlight");
    scaleI(iBlemish, "iBlemish");
    scaleI(iDeflash, "iDeflash");
    scaleI(iSkinToning, "iSkinToning");
    scaleI(iBlush, "iBlush");
    scaleI(iLipSharpen, "iLipSharpen");
    // These five makeup strengths are scaled here, whereas uberParams leaves them at their base
    // values.
    scaleI(iMascara, "iMascara");
    scaleI(iEyeshadow, "iEyeshadow");
    scaleI(iEyeliner, "iEyeliner");
    scaleI(iLipstick, "iLipstick");
    scaleI(iLipliner, "iLipliner");

    // The offset runs from -30 to 30. Starting from 0, u = 50 gives 15, u = -50 gives -15, and u =
    // -100 ends at -30.
    const float so = static_cast<float>(nr_iStrengthOffset);
    nr_iStrengthOffset = u > 0 ? static_cast<int32_t>(so + (30.0f - so) * static_cast<float>(u) / 100.0f)
                               : static_cast<int32_t>((so + 30.0f) * static_cast<float>(u + 100) / 100.0f - 30.0f);
    // The detail offset moves against the master strength.
    const float dOff = static_cast<float>(nr_iDetailOffset);
    // The range is -5 to 5, reached at opposite ends: u = -100 gives 5 and u = 100 gives -5. From
    // 0, u = 50 gives 2.5 - 5 = -2.5, stored as -2.
    nr_iDetailOffset = u < 0 ? static_cast<int32_t>(dOff + (5.0f - dOff) * static_cast<float>(-u) / 100.0f)
                             : static_cast<int32_t>((dOff + 5.0f) * static_cast<float>(100 - u) / 100.0f - 5.0f);
    // Only a strong move of the slider forces a preset: -26 and below selects 0, 76 and above
    // selects 4, and values from -25 to 75 keep the source's preset.
    if (u < -25)
        nr_iPreset = 0;
    if (u >= 76)
        nr_iPreset = 4;
    // Any move away from zero sets full opacity, so the scaled strengths are not weakened by an
    // opacity taken from the source.
    if (u != 0)
        lvOpacity = 100;
}

// This table is separate from the one behind paramMax, and the two differ: iSkinDepth has 100 here
// and 200 there, and iBlackEnhance is not listed here, so it gets 100 and not 25. A change to one
// table does not reach the other. Null and unknown names give 100.
float ParametersLV::GetMax(const char* name)
{
    struct NamedMax {
        const char* name;
        float max;
    };
    static const NamedMax kMax[] = {
        {"iStrength", 150.0f}, {"iTCC", 200.0f}, {"fTintScale", 1.5f}, {"iNoiseSensitivity", 6.0f},
        {"fSkinToneScale", 1.0f}, {"fContrast", 1.0f}, {"iSkinDepth", 100.0f}, {"shrp_scal_1", 2.0f},
    };
    if (name) {
        for (const NamedMax& m : kMax) {
            if (std::strcmp(m.name, name) == 0)
                return m.max;
        }
    }
    return 100.0f;
}

// This and the following getters return fixed identifiers as 32 lowercase hex digits, the form
// that stringFromGuid writes and guidFromString reads back. A changed digit would name a different
// identifier.
std::string ParametersLV::GetVibrancyLutGuid() { return "a6a3452137ae3e0e5bb2bbf6baacce92"; }
std::string ParametersLV::GetSkinToneLutGuid() { return "64ee352e66c75c1cc76fdd4a17c54db4"; }
std::string ParametersLV::GetNeutralDensityLutGuid() { return "9797fcf45953921075dfb2d373c1e8fd"; }
std::string ParametersLV::GetFinishingSaturationMinusLutGuid() { return "ce27d4546def1065c939f91a3f50f939"; }
std::string ParametersLV::GetFinishingSaturationPlusLutGuid() { return "c9349a16c36319d67d3e379f87b1bd75"; }
std::string ParametersLV::GetFinishingTempMinusLutGuid() { return "8e3a0b3100c52d0fd831ecc197cc1d31"; }
std::string ParametersLV::GetFinishingTempPlusLutGuid() { return "a41b6ff52b78417c80598886fb483013"; }
std::string ParametersLV::GetFinishingTintMinusLutGuid() { return "dfc07639510386f5efe7d0820184f2ab"; }
std::string ParametersLV::GetFinishingTintPlusLutGuid() { return "aad5d9869cf2ad59c079e375cc4f8231"; }
std::string ParametersLV::GetFinishingVibranceMinusLutGuid() { return "ef0f6b5a6499e293fd67902dff4ccbd0"; }
std::string ParametersLV::GetFinishingVibrancePlusLutGuid() { return "184b5ad4e50a0ef7fcbe7b0de53a1905"; }
std::string ParametersLV::GetSplitColorColdMinusGuid() { return "85eaba65db43927fe36c2f8738025564"; }
std::string ParametersLV::GetSplitColorColdPlusGuid() { return "0b0ad70beb9a981c0904925b7054203e"; }
std::string ParametersLV::GetSplitColorWarmMinusGuid() { return "fad5875b958e9128f5428970bbb23ac7"; }
std::string ParametersLV::GetSplitColorWarmPlusGuid() { return "0d767528652b0cc648f7a37a8cd24238"; }

// The leading :: in these three wrappers is essential: without it the name would resolve to the
// member itself and the call would never end.
LMV_GUID ParametersLV::zeroGuid() { return ::zeroGuid(); }
std::string ParametersLV::stringFromGuid(const LMV_GUID& guid) { return ::stringFromGuid(guid); }
LMV_GUID ParametersLV::guidFromString(const std::string& text) { return ::guidFromString(text); }
