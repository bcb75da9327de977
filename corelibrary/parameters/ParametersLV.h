#pragma once
// The flat internal record the apply pipeline works on, one per layer. Filled from the public
// block (FromLMVParams clears the flags of switched-off groups), it answers which stages are
// needed and borrows the layer's LUT contexts from the platform layer (it never frees them).

#include "parameters/LMVParams.h"
#include "parameters/Lut3d.h"

#include <string>

// The master-strength mapping of the internal record: no clamping of strength.
float Uber(float base, float low, float high, int strength);

class ParametersLV {
public:
    ParametersLV();
    explicit ParametersLV(const ParametersLV* source);

    void SetToDefault();
    void SetToDummy();
    // Copies every field of `source` (LUT handles as handles) and clears the fresh mark.
    void CopyParams(const ParametersLV* source);
    // False whenever this record is fresh.
    bool IsEqual(const ParametersLV* other) const;

    bool doFB() const;
    void setDoFB(bool enable);
    bool doLV() const;
    bool doLMVPlatform() const;

    void FromLMVParams(const LMVParams* params);
    void ToLMVParams(LMVParams* params) const;

    // Copies `source` and moves its strengths by the master strength u (-100 .. 100).
    void CopyWithUberStrength(const ParametersLV* source, int u);

    static float GetMax(const char* name);

    static std::string GetVibrancyLutGuid();
    static std::string GetSkinToneLutGuid();
    static std::string GetNeutralDensityLutGuid();
    static std::string GetFinishingSaturationMinusLutGuid();
    static std::string GetFinishingSaturationPlusLutGuid();
    static std::string GetFinishingTempMinusLutGuid();
    static std::string GetFinishingTempPlusLutGuid();
    static std::string GetFinishingTintMinusLutGuid();
    static std::string GetFinishingTintPlusLutGuid();
    static std::string GetFinishingVibranceMinusLutGuid();
    static std::string GetFinishingVibrancePlusLutGuid();
    static std::string GetSplitColorColdMinusGuid();
    static std::string GetSplitColorColdPlusGuid();
    static std::string GetSplitColorWarmMinusGuid();
    static std::string GetSplitColorWarmPlusGuid();

    static LMV_GUID zeroGuid();
    static std::string stringFromGuid(const LMV_GUID& guid);
    static LMV_GUID guidFromString(const std::string& text);

    // Fields, in order. The ten core flags and iRedEye are int32 with 1 meaning on.
    int32_t bUseAutomaticStrengthSelection;
    int32_t bAbnormalTintRemoval;
    int32_t eTintMode;
    float fTintScale;
    int32_t bVibrancy;
    int32_t iTCC;
    int32_t bExposure;
    int32_t eAggressiveness;
    int32_t iMaxStrength;
    int32_t iMinStrength;
    int32_t iStrength;
    int32_t bContrast;
    float fContrast;
    int32_t bSharpen;
    float shrp_scal_1;
    int32_t bInfrared;
    int32_t iSpare1;
    float fSkinToneScale;
    int32_t bDCF;
    int32_t eDCFMode;
    int32_t bLightDiffusion;
    int32_t nr_bEnabled;
    int32_t nr_iPreset;
    int32_t nr_iStrengthOffset;
    int32_t nr_iDetailOffset;
    int32_t iNoiseSensitivity;
    int32_t iRedEye;
    int32_t lvOpacity;
    int32_t eContrastMode;
    bool bSkinDepth;
    int32_t iSkinDepth;
    int32_t eBiasMode;
    bool bSmooth;
    int32_t iLumivosmooth;
    int32_t eSmoothMode;
    int32_t eSmoothType;
    bool bTeeth;
    int32_t iTeeth;
    bool bSlim;
    int32_t iFaceslim;
    bool bEnhance;
    int32_t iEyeenh;
    bool bEnlarge;
    int32_t iEyeenl;
    bool bEyeCirc;
    int32_t iEyecirc;
    bool bCatchLight;
    int32_t iCatchlight;
    bool bComplexionAdjustment;
    bool bDepthVolume;
    int32_t iDepthVolume;
    bool bBlemish;
    int32_t iBlemish;
    bool bDeFlash;
    int32_t iDeflash;
    int32_t iCatchLightMode;
    int32_t iDynamicRangeMode;
    bool bSkinToning;
    int32_t iSkinToning;
    int32_t eSkinToningMode;
    int32_t eSkinToningType;
    bool bBlush;
    int32_t iBlush;
    bool bLipSharpen;
    int32_t iLipSharpen;
    int32_t eLipSharpenType;
    bool bMascara;
    int32_t iMascara;
    bool bEyeshadow;
    int32_t iEyeshadow;
    bool bEyeliner;
    int32_t iEyeliner;
    bool bLipstick;
    int32_t iLipstick;
    bool bLipliner;
    int32_t iLipliner;
    int32_t iMakeupMode1;
    int32_t iMakeupMode2;
    int32_t iMakeupMode3;
    int32_t iMakeupMode4;
    uint32_t colorMakeup1;
    uint32_t colorMakeup2;
    uint32_t colorMakeup3;
    uint32_t colorMakeup4;
    uint32_t colorMakeup5;
    LMV_GUID inLUT;   // zero when the input LUT is not in use
    LMV_GUID outLUT;  // zero when the output LUT is not in use
    int32_t iOutLUTstrength;
    int32_t iInLUTstrength;
    uint32_t colorSkinToning;
    uint32_t colorBlush;
    int32_t iBlackEnhance;
    bool bFAE;
    bool bPreprocessEV;
    int32_t iPreprocessEV;
    bool bBuiltinOutLutVibrancy;
    int32_t iBuiltinOutLutVibrancy;
    bool bBuiltinInLutSky;
    LMV_GUID guidBuiltinInlutSky;
    int32_t iBuiltinInLutSky;
    bool bBuiltinInLutFoliage;
    LMV_GUID guidBuiltinInlutFoliageGreen;
    int32_t iBuiltinInLutFoliageGreen;
    LMV_GUID guidBuiltinInlutFoliageBrown;
    int32_t iBuiltinInLutFoliageBrown;
    int32_t iLightDiffusion;
    int32_t iFidelity;
    bool bNeutralDensity;
    int32_t iNeutralDensity;
    int32_t iDeltaR;
    int32_t iDeltaG;
    int32_t iDeltaB;
    int32_t iFinishTemp;
    int32_t iFinishTint;
    int32_t iFinishExposure;
    int32_t iFinishBlacks;
    int32_t iFinishShadows;
    int32_t iFinishHighlights;
    int32_t iFinishWhites;
    int32_t iFinishSaturation;
    int32_t iFinishVibrancy;
    int32_t iFinishContrast;
    int32_t bgm_iColor;
    int32_t iFinishPositiveContrast;
    bool bFinishTemp;
    bool bFinishTint;
    bool bFinishExposure;
    bool bFinishBlacks;
    bool bFinishShadows;
    bool bFinishHighlights;
    bool bFinishWhites;
    bool bFinishSaturation;
    bool bFinishVibrancy;
    bool bFinishContrast;
    bool bgm_bEnabled;
    bool bFinishPositiveContrast;
    bool bFBDisabled; // face beautification switched off for this run
    int32_t bgm_iBG;
    int32_t bgm_iFG;
    int32_t bgm_iTolerance;
    int32_t bgm_iMaskKey1;
    int32_t bgm_iExposure;
    int32_t bgm_iMaskKey2;
    int32_t iHighlightPreservation;
    bool bHighlightPreservation;
    int32_t iLocalContrast;
    bool bLocalContrast;
    bool bDynamic;
    int32_t iDynamic;
    int32_t iDynamicWB;
    bool bDarkSkin;
    int32_t iDarkSkin;
    int32_t iOutLUTcontrast;
    int32_t iOutLUTsaturation;
    float fSharpenRadius;
    int32_t iSharpenThreshold;
    bool bToneWhitePoint;
    int32_t iToneWhitePoint;
    bool bToneBlackPoint;
    int32_t iToneBlackPoint;
    int32_t iSkintoneType;
    int32_t iSkintoneStrengthLut;
    int32_t iSkintoneStrengthExposure;
    int32_t dp2_iDensity;
    int32_t dp2_iDeltaR;
    int32_t dp2_iDeltaG;
    int32_t dp2_iDeltaB;
    float dp2_fGamma;
    int32_t dp2_iContrast;
    int32_t dp2_iSaturation;
    int32_t dp2_mode;
    bool dp2_bAuto;
    bool dp2_bEnable;
    bool bSplitColor;
    int32_t iSplitColorWarm;
    int32_t iSplitColorCold;
    bool bSelectiveColor;
    LMVP_SELECTIVECOLOR selectiveColor[8];
    bool bSelectiveColor2;
    LMVP_SELECTIVECOLOR selectiveColor2[8];
    bool bPortraitLight;
    int32_t iPortraitLight;
    int32_t iPortraitLightDepth;
    int32_t iPortraitLightFeather;
    // ISO of the photograph the full-scale save corrects (-1 when it has none); a record of the
    // image, not a correction: equality and the public block leave it out.
    int32_t iISO;

    // Borrowed LUT contexts; null while their correction is off.
    AVFilterContext* lutIn;
    AVFilterContext* lutOut;
    AVFilterContext* lutSky;
    AVFilterContext* lutFoliageGreen;
    AVFilterContext* lutFoliageBrown;
    AVFilterContext* lutVibrancy;
    AVFilterContext* lutNeutralDensity;
    AVFilterContext* lutDarkSkin;
    AVFilterContext* lutSkintoneType;
    AVFilterContext* lutSplitWarm;
    AVFilterContext* lutSplitCold;
    AVFilterContext* lutFinishSaturationMinus;
    AVFilterContext* lutFinishSaturationPlus;
    AVFilterContext* lutFinishTempMinus;
    AVFilterContext* lutFinishTempPlus;
    AVFilterContext* lutFinishTintMinus;
    AVFilterContext* lutFinishTintPlus;
    AVFilterContext* lutFinishVibranceMinus;
    AVFilterContext* lutFinishVibrancePlus;

    // Set up by construction, SetToDefault or SetToDummy and not yet filled by CopyParams.
    bool bFresh;
};
