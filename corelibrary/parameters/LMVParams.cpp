/*
 * Compares correction blocks, RAW settings and identifiers by value, and reads or clears the group
 * switches that decide whether a correction counts. The block comparison walks through numbered
 * steps and leaves at the first difference. Some steps skip values that their switch makes
 * irrelevant, so two blocks can be equal without being identical byte for byte. It also asks the
 * environment for the version and the host, so the same pair can compare differently in another
 * setting. The two detection queries look at layer 0 alone, and nothing here keeps state between
 * calls.
 */
#include "parameters/LMVParams.h"

#include "document/QLMVParams.h"
#include "environment/Environment.h"
#include "parameters/ParamUtils.h"

#include <cstring>

namespace {

// A flag counts only while its group switch is on.
inline bool gated(bool sw, bool flag) { return sw ? flag : false; }

// Both pointers must lead to eight records. Ranges are compared position by position, so the same
// ranges in another order count as different.
bool rangesEqual(const LMVP_SELECTIVECOLOR* a, const LMVP_SELECTIVECOLOR* b)
{
    // The bound must match the array size of selectiveColor and selectiveColor2 in LMVParams.
    for (int i = 0; i < 8; ++i) {
        if (a[i].r != b[i].r || a[i].a != b[i].a || a[i].m != b[i].m || a[i].p != b[i].p
            || a[i].H != b[i].H || a[i].S != b[i].S || a[i].L != b[i].L)
            return false;
    }
    return true;
}

} // namespace

bool operator==(const LMV_GUID& a, const LMV_GUID& b)
{
    // The record is 16 plain bytes without padding, so a byte comparison is exact; two all-zero
    // identifiers are equal.
    return std::memcmp(a.data, b.data, sizeof(a.data)) == 0;
}

bool operator!=(const LMV_GUID& a, const LMV_GUID& b) { return !(a == b); }

// Floats are compared exactly, without a tolerance. The fields iNoiseSensitivity, lvOpacity,
// lvVersion, bgm_iMaskKey1 and bgm_iMaskKey2 take no part, so blocks differing only there are
// equal. A field added to LMVParams has no influence until it is listed in one of the steps.
bool operator==(const LMVParams& P, const LMVParams& Q)
{
    // Steps 5 and 8 use this to choose the group switch that gates bInfrared and bSkinDepth.
    const bool newVersion = Environment::lvversion() >= 6;
#define EQ(f) (P.f == Q.f)
#define GATED(sw, f) (gated(P.sw, P.f) == gated(Q.sw, Q.f))

    // 1. Strength selection: only the values that take effect are compared.
    if (!EQ(bUseAutomaticStrengthSelection))
        return false;
    // The mode is already known to be the same on both sides, so testing P is enough. In automatic
    // mode iStrength is ignored: 50 against 80 is still equal.
    if (P.bUseAutomaticStrengthSelection) {
        if (!EQ(eAggressiveness) || !EQ(iMaxStrength) || !EQ(iMinStrength))
            return false;
    } else if (!EQ(iStrength)) {
        return false;
    }
    // 2 .. 4. Colour, tone, details.
    if (!EQ(bGroupColor) || !GATED(bGroupColor, bAbnormalTintRemoval) || !GATED(bGroupColor, bVibrancy)
        || !EQ(eTintMode) || !EQ(fTintScale) || !EQ(iTCC))
        return false;
    // Only the flags are gated. The strength counts even while its flag is off, so fContrast 0.2
    // against 0.5 makes the blocks differ with bContrast false on both sides.
    if (!EQ(bGroupTone) || !GATED(bGroupTone, bExposure) || !GATED(bGroupTone, bContrast) || !EQ(fContrast))
        return false;
    if (!EQ(bGroupDetails) || !GATED(bGroupDetails, bSharpen) || !EQ(shrp_scal_1))
        return false;
    // 5. Skin-tone correction moved from the Skin to the Skintone group in version 6.
    if (!EQ(bGroupSkin))
        return false;
    // The ternary keeps the other group out of this test: before version 6, bGroupSkintone has no
    // say in whether bInfrared counts.
    if (newVersion ? !GATED(bGroupSkintone, bInfrared) : !GATED(bGroupSkin, bInfrared))
        return false;
    if (!EQ(iSpare1) || !EQ(fSkinToneScale))
        return false;
    // 6.
    if (!GATED(bGroupColor, bDCF) || !EQ(eDCFMode) || !GATED(bGroupTone, bLightDiffusion)
        || !GATED(bGroupDetails, nr_bEnabled) || !EQ(nr_iPreset) || !EQ(nr_iStrengthOffset)
        || !EQ(nr_iDetailOffset))
        return false;
    // 7. Red eye is on only for the value 1.
    if (!EQ(bGroupEyes))
        return false;
    // Any two values other than 1 are the same here: 0 against 2 is equal, 0 against 1 is not.
    // With the eye group off, iRedEye is ignored.
    if (P.bGroupEyes && ((P.iRedEye == 1) != (Q.iRedEye == 1)))
        return false;
    if (!EQ(eContrastMode))
        return false;
    // 8.
    if (newVersion ? !GATED(bGroupSkintone, bSkinDepth) : !GATED(bGroupTone, bSkinDepth))
        return false;
    if (!EQ(iSkinDepth) || !EQ(eBiasMode))
        return false;
    // 9. Face beautification.
    if (!EQ(bGroupFace) || !GATED(bGroupFace, bTeeth) || !GATED(bGroupFace, bSlim)
        || !GATED(bGroupFace, bLipSharpen) || !GATED(bGroupFace, bDepthVolume)
        || !GATED(bGroupEyes, bEnhance) || !GATED(bGroupEyes, bEnlarge) || !GATED(bGroupEyes, bEyeCirc)
        || !GATED(bGroupEyes, bCatchLight) || !GATED(bGroupSkin, bSmooth) || !GATED(bGroupSkin, bBlemish)
        || !GATED(bGroupSkin, bDeFlash) || !EQ(bGroupMakeup) || !GATED(bGroupMakeup, bSkinToning)
        || !GATED(bGroupMakeup, bBlush))
        return false;
    // These strengths, modes and types are compared whatever their switches say, so moving iTeeth
    // while bTeeth is off already makes the blocks unequal.
    if (!EQ(iLumivosmooth) || !EQ(eSmoothMode) || !EQ(iTeeth) || !EQ(iFaceslim) || !EQ(iEyeenh)
        || !EQ(iEyeenl) || !EQ(iEyecirc) || !EQ(iCatchlight) || !EQ(iBlemish) || !EQ(iDeflash)
        || !EQ(iCatchLightMode) || !EQ(eSmoothType) || !EQ(iSkinToning) || !EQ(eSkinToningMode)
        || !EQ(eSkinToningType) || !EQ(iBlush) || !EQ(iLipSharpen) || !EQ(eLipSharpenType)
        || !EQ(iDepthVolume) || !EQ(bComplexionAdjustment) || !EQ(iDynamicRangeMode))
        return false;
    // 10. LUTs.
    if (!EQ(inLUT) || !GATED(bGroupPreprocess, binLUT))
        return false;
    // Group and flag are joined first, so a LUT flag set under a switched-off group equals a
    // cleared flag.
    if ((P.bGroupLooks && P.boutLUT) != (Q.bGroupLooks && Q.boutLUT))
        return false;
    // The line above proved both sides agree, so Q can stand for both. The identifier and strength
    // of an output LUT that is off are ignored, whereas inLUT is compared in any case.
    if (Q.bGroupLooks && Q.boutLUT && (!EQ(outLUT) || !EQ(iOutLUTstrength)))
        return false;
    // 11.
    if (!EQ(bGroupLooks) || !EQ(iInLUTstrength) || !EQ(colorSkinToning) || !EQ(colorBlush)
        || !EQ(iBlackEnhance) || !EQ(iHighlightPreservation) || !GATED(bGroupTone, bHighlightPreservation))
        return false;
    // The makeup group does not gate these fields; a difference counts even with bGroupMakeup off.
    if (!EQ(bMascara) || !EQ(iMascara) || !EQ(bEyeshadow) || !EQ(iEyeshadow) || !EQ(bEyeliner)
        || !EQ(iEyeliner) || !EQ(bLipstick) || !EQ(iLipstick) || !EQ(bLipliner) || !EQ(iLipliner)
        || !EQ(iMakeupMode1) || !EQ(iMakeupMode2) || !EQ(iMakeupMode3) || !EQ(iMakeupMode4)
        || !EQ(colorMakeup1) || !EQ(colorMakeup2) || !EQ(colorMakeup3) || !EQ(colorMakeup4)
        || !EQ(colorMakeup5))
        return false;
    // 12.
    if (!EQ(bFAE) || !EQ(iPreprocessEV))
        return false;
    // Same effect as GATED, written out. The amount iPreprocessEV was compared above regardless of
    // the switch.
    if ((P.bPreprocessEV && P.bGroupPreprocess) != (Q.bPreprocessEV && Q.bGroupPreprocess))
        return false;
    if (!GATED(bGroupColor, bBuiltinOutLutVibrancy) || !GATED(bGroupColor, bBuiltinInLutSky)
        || !GATED(bGroupColor, bBuiltinInLutFoliage) || !EQ(iBuiltinOutLutVibrancy)
        || !EQ(guidBuiltinInlutSky) || !EQ(iBuiltinInLutSky))
        return false;
    // 13.
    if (P.bBuiltinInLutFoliage
        && (!EQ(guidBuiltinInlutFoliageGreen) || !EQ(guidBuiltinInlutFoliageBrown)))
        return false;
    if (!EQ(iBuiltinInLutFoliageGreen) || !EQ(iBuiltinInLutFoliageBrown) || !EQ(iLightDiffusion)
        || !EQ(iFidelity) || !EQ(iNeutralDensity) || !EQ(bGroupPreprocess)
        || !GATED(bGroupPreprocess, bNeutralDensity))
        return false;
    // 14. Quick correct counts only while one side has a non-zero delta.
    if (groupIsOn("QuickCorrect", &P) || groupIsOn("QuickCorrect", &Q)) {
        // Reached when either side is on, so the order of the operands does not matter. With both
        // off, even differing group switches leave the blocks equal.
        if (!EQ(bGroupQuickCorrect) || !EQ(iDeltaR) || !EQ(iDeltaG) || !EQ(iDeltaB))
            return false;
    }
    // 15. Finishing.
    if (!EQ(bGroupFinishing) || !EQ(iFinishTemp) || !EQ(iFinishTint) || !EQ(iFinishExposure)
        || !EQ(iFinishBlacks) || !EQ(iFinishShadows) || !EQ(iFinishHighlights) || !EQ(iFinishWhites)
        || !EQ(iFinishSaturation) || !EQ(iFinishVibrancy) || !EQ(iFinishContrast)
        || !EQ(bFinishTemp) || !EQ(bFinishTint) || !EQ(bFinishExposure) || !EQ(bFinishBlacks)
        || !EQ(bFinishShadows) || !EQ(bFinishHighlights) || !EQ(bFinishWhites)
        || !EQ(bFinishSaturation) || !EQ(bFinishVibrancy) || !EQ(bFinishContrast)
        || !EQ(iFinishPositiveContrast) || !EQ(bFinishPositiveContrast) || !EQ(iLocalContrast)
        || !GATED(bGroupTone, bLocalContrast))
        return false;
    // 16. Background mask.
    if (!Environment::isPhotoshopPlugin()
        && (!EQ(bgm_bEnabled) || !EQ(bgm_iColor) || !EQ(bgm_iBG) || !EQ(bgm_iFG)
            || !EQ(bgm_iTolerance) || !EQ(bgm_iExposure)))
        return false;
    // 17. Ungated.
    if (!EQ(bDynamic) || !EQ(iDynamic) || !EQ(iDynamicWB) || !EQ(bDarkSkin) || !EQ(iDarkSkin)
        || !EQ(bSkip) || !EQ(iOutLUTcontrast) || !EQ(iOutLUTsaturation) || !EQ(fSharpenRadius)
        || !EQ(iSharpenThreshold) || !EQ(bToneWhitePoint) || !EQ(iToneWhitePoint)
        || !EQ(bToneBlackPoint) || !EQ(iToneBlackPoint))
        return false;
    // 18. Skin tone: with automatic skin tone the detector picks the values.
    if (!EQ(bGroupSkintone) || !EQ(bSkintone) || !EQ(bSkintoneAuto) || !EQ(iSkintoneAutoStrength))
        return false;
    // bSkintoneAuto was found equal just above, so P decides for both sides.
    if (!P.bSkintoneAuto
        && (!EQ(iSkintoneType) || !EQ(iSkintoneStrengthLut) || !EQ(iSkintoneStrengthExposure)))
        return false;
    // 19, 20.
    if (!rangesEqual(P.selectiveColor, Q.selectiveColor) || !rangesEqual(P.selectiveColor2, Q.selectiveColor2))
        return false;
    // dp2_bAuto has to be compared here, because step 21 then tests it on P only.
    if (!EQ(bGroupSelectiveColor) || !EQ(bSelectiveColor2) || !EQ(bGroupBlackWhite) || !EQ(bSplitColor)
        || !EQ(iSplitColorWarm) || !EQ(iSplitColorCold) || !EQ(dp2_bEnable) || !EQ(dp2_bAuto)
        || !EQ(bSelectiveColor))
        return false;
    // 21. With automatic colour balance the detector gives the values.
    if (!P.dp2_bAuto
        && (!EQ(dp2_iDensity) || !EQ(dp2_iDeltaR) || !EQ(dp2_iDeltaG) || !EQ(dp2_iDeltaB)
            || !EQ(dp2_fGamma) || !EQ(dp2_iContrast) || !EQ(dp2_iSaturation) || !EQ(dp2_mode)))
        return false;
    // 22.
    return EQ(bPortraitLight) && EQ(iPortraitLight) && EQ(iPortraitLightDepth) && EQ(iPortraitLightFeather);
#undef EQ
#undef GATED
}

bool operator!=(const LMVParams& p, const LMVParams& q) { return !(p == q); }

// iExtra is left out, so settings differing only in output depth are equal here;
// LMVRawEngine::needsRawConversion compares that field itself.
bool operator==(const LMVRAWParams& P, const LMVRAWParams& Q)
{
#define EQ(f) (P.f == Q.f)
    if (!EQ(bEnabled) || !EQ(bLensCorrection) || !EQ(fBlacks) || !EQ(bExposure) || !EQ(fExposure)
        || !EQ(bHighlights) || !EQ(iHighlights) || !EQ(iHighlightRange) || !EQ(bFillLight)
        || !EQ(fFillLight) || !EQ(fFillRange) || !EQ(iContrast) || !EQ(iSharpen)
        || !EQ(bWhiteBalance) || !EQ(iWhiteBalance) || !EQ(iProfile) || !EQ(bPreviewQuality))
        return false;
    // Custom values count only in the mode that uses them. With iWhiteBalance 0 on both sides,
    // temperatures of 5000 and 6500 still compare equal.
    if (P.iWhiteBalance == 128 && (!EQ(iCustomWB1) || !EQ(iCustomWB2)))
        return false;
    if (P.iWhiteBalance == 129 && (!EQ(iTint) || !EQ(iTemperature)))
        return false;
    return true;
#undef EQ
}

bool operator!=(const LMVRAWParams& p, const LMVRAWParams& q) { return !(p == q); }

void disableAllProcessingGroups(LMVParams* p)
{
    if (!p)
        return;
    // Only the group switches change. The flags and strengths below them survive, so switching a
    // group on again brings its corrections back.
    p->bGroupTone = p->bGroupColor = p->bGroupDetails = p->bGroupFace = p->bGroupEyes = false;
    p->bGroupSkin = p->bGroupMakeup = p->bGroupLooks = p->bGroupPreprocess = false;
    p->bGroupQuickCorrect = p->bGroupFinishing = false;
}

bool needsFacemeshDetection(const QLMVParams& stack)
{
    // An empty stack or one without a parameter array asks for no detection.
    if (stack.count() < 1 || !stack.params)
        return false;
    const LMVParams& p = stack.params[0];
    // Group, flag and a strength above 0 must come together: bTeeth with iTeeth 0 does not request
    // the mesh.
    if (p.bGroupFace
        && ((p.bPortraitLight && p.iPortraitLight > 0) || (p.bDepthVolume && p.iDepthVolume > 0)
            || (p.bTeeth && p.iTeeth > 0)))
        return true;
    if (p.bGroupSkin
        && ((p.bSmooth && p.iLumivosmooth > 0) || (p.bBlemish && p.iBlemish > 0)
            || (p.bDeFlash && p.iDeflash > 0)))
        return true;
    return p.bGroupEyes
        && ((p.bEnhance && p.iEyeenh > 0) || (p.bEnlarge && p.iEyeenl > 0) || (p.bEyeCirc && p.iEyecirc > 0));
}

bool needsAicolorDetection(const QLMVParams& stack)
{
    if (stack.count() < 1 || !stack.params)
        return false;
    // No group switch is involved; dp2_bAuto without dp2_bEnable gives false.
    return stack.params[0].dp2_bEnable && stack.params[0].dp2_bAuto;
}
