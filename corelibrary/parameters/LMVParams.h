#pragma once
// The public correction-parameter block of one layer and the small records that travel with it.
// The block is a plain record of fixed size: copied byte for byte, compared field by field, owning
// nothing. bool fields are one byte holding 0 or 1; colours are 0xAARRGGBB.

#include <cstdint>
#include <type_traits>

class QLMVParams;

// A 16-byte LUT or preset identifier; all zeros means "none". Text form: 32 lowercase hex digits,
// first byte first.
struct LMV_GUID {
    unsigned char data[16];
};

// One selective-colour range: four ramp hues (0..359) and the hue, saturation, lightness shifts.
struct LMVP_SELECTIVECOLOR {
    int32_t r;
    int32_t a;
    int32_t m;
    int32_t p;
    int32_t H;
    int32_t S;
    int32_t L;
};

enum LMVCORE_MASK_TYPE : int32_t {
    MASK_NONE = 0,
    MASK_ALL = 1,
    MASK_RADIAL = 2,
    MASK_TOP = 3,
    MASK_BOTTOM = 4,
    MASK_ROUNDRECT = 5
};

// The mask of one layer of a stack. Geometry is in fractions of the image.
struct LMVMask {
    int32_t type; // LMVCORE_MASK_TYPE; 6 takes the platform's custom mask
    float centerX;
    float centerY;
    float width;
    float height;
    float radius;
    float feather;
    float angle;
    float transparency;
    bool invert;
};

// The crop of a stack: flips, rotation angle and the crop rectangle in fractions of the image.
struct LMVCropSettings {
    bool bFlipX;
    bool bFlipY;
    float crop_alpha;
    float crop_center_x;
    float crop_center_y;
    float crop_w;
    float crop_h;
    float angle45;
};

// Face and eye geometry of one face as the platform hands it in. The parameter code only copies
// these records whole, so the 88 bytes are kept opaque here.
struct SFB_FACE {
    int32_t words[22];
};
static_assert(sizeof(SFB_FACE) == 88, "the platform hands faces in as 88-byte records");

// The platform's interface calls the same record LMV_FACE; one type keeps its face arrays and the
// stacks' interchangeable.
using LMV_FACE = SFB_FACE;

struct LMVParams {
    // Tone and colour core.
    bool bUseAutomaticStrengthSelection;
    bool bAbnormalTintRemoval;
    int32_t eTintMode;            // 0 aggressive, 1 default, 2 conservative, 3 strongest
    float fTintScale;             // max 1.5
    bool bVibrancy;
    int32_t iTCC;                 // vibrancy strength; max 200; negative switches vibrancy off
    bool bExposure;
    int32_t eAggressiveness;      // 0 conservative, 1 moderate, 2 aggressive
    int32_t iMaxStrength;
    int32_t iMinStrength;
    int32_t iStrength;            // max 150
    bool bContrast;
    float fContrast;              // max 1.0
    bool bSharpen;
    float shrp_scal_1;            // max 2.0
    bool bInfrared;               // skin-tone correction
    int32_t iSpare1;
    float fSkinToneScale;         // max 1.0
    bool bDCF;
    int32_t eDCFMode;             // 0 standard, else vivid
    bool bLightDiffusion;
    bool nr_bEnabled;
    int32_t nr_iPreset;
    int32_t nr_iStrengthOffset;   // -30 .. 30
    int32_t nr_iDetailOffset;     // -5 .. 5
    int32_t iNoiseSensitivity;    // -1 when not set; max 6
    int32_t iRedEye;              // only 1 means on
    int32_t lvOpacity;            // percent; 0 disables the core engine
    int32_t eContrastMode;        // 0 high contrast, else high definition
    bool bSkinDepth;
    int32_t iSkinDepth;           // max 200
    int32_t eBiasMode;            // 0 none, 1 Asian, 2 average, 3 brighter, 5 automatic

    // Face beautification; every strength max 100.
    bool bSmooth;
    int32_t iLumivosmooth;
    int32_t eSmoothMode;          // 0 face, else body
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
    bool bBlemish;
    int32_t iBlemish;
    bool bDeFlash;
    int32_t iDeflash;
    int32_t iCatchLightMode;
    int32_t eSmoothType;          // 0 subtle, 1 default, else super-smooth
    bool bSkinToning;
    int32_t iSkinToning;
    int32_t eSkinToningMode;      // 0 face, else body
    int32_t eSkinToningType;      // 0 white, 1 pale, 2 warm, 3 tan, else foundation
    bool bBlush;
    int32_t iBlush;
    bool bLipSharpen;
    int32_t iLipSharpen;
    int32_t eLipSharpenType;      // 0 fine, 1 medium, else coarse
    bool bComplexionAdjustment;
    bool bDepthVolume;
    int32_t iDepthVolume;
    int32_t iDynamicRangeMode;    // 2 off, 1 with exposure or contrast, else on

    // Look-up tables, makeup colours and black enhancement.
    LMV_GUID inLUT;
    bool binLUT;
    LMV_GUID outLUT;
    bool boutLUT;
    int32_t iOutLUTstrength;      // max 100
    int32_t iInLUTstrength;       // max 100
    uint32_t colorSkinToning;
    uint32_t colorBlush;
    int32_t iBlackEnhance;        // max 25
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

    // Group switches: a correction counts as on only when its group is on too.
    bool bGroupTone;
    bool bGroupColor;
    bool bGroupDetails;
    bool bGroupFace;
    bool bGroupEyes;
    bool bGroupSkin;
    bool bGroupMakeup;
    bool bGroupLooks;
    bool bGroupPreprocess;
    bool bGroupQuickCorrect;
    bool bGroupFinishing;
    bool bGroupSkintone;
    bool bGroupSelectiveColor;
    bool bGroupBlackWhite;
    bool bFAE;
    bool bPreprocessEV;
    int32_t iPreprocessEV;        // max 100
    bool bBuiltinOutLutVibrancy;
    int32_t iBuiltinOutLutVibrancy;
    bool bBuiltinInLutSky;
    LMV_GUID guidBuiltinInlutSky;
    int32_t iBuiltinInLutSky;
    bool bNeutralDensity;
    int32_t iNeutralDensity;
    bool bBuiltinInLutFoliage;
    LMV_GUID guidBuiltinInlutFoliageGreen;
    int32_t iBuiltinInLutFoliageGreen;
    LMV_GUID guidBuiltinInlutFoliageBrown;
    int32_t iBuiltinInLutFoliageBrown;
    int32_t iLightDiffusion;      // max 100
    int32_t iFidelity;            // max 100

    // Quick correct and finishing.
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
    int32_t iFinishPositiveContrast; // max 200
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
    bool bFinishPositiveContrast;

    // Background mask, tone points, dynamic model.
    bool bgm_bEnabled;
    int32_t bgm_iColor;           // 0x00RRGGBB
    int32_t bgm_iBG;
    int32_t bgm_iFG;
    int32_t bgm_iTolerance;
    int32_t bgm_iMaskKey1;
    int32_t bgm_iExposure;
    int32_t bgm_iMaskKey2;
    bool bSkip;                   // only the base layer's value counts
    int32_t iHighlightPreservation; // max 100
    bool bHighlightPreservation;
    int32_t iLocalContrast;       // max 50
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
    int32_t lvVersion;            // parameter version of the block (current 6)

    // Automatic skin tone, colour balance, selective colour and portrait light.
    bool bSkintone;
    int32_t iSkintoneType;
    int32_t iSkintoneStrengthLut;
    int32_t iSkintoneStrengthExposure;
    bool bSkintoneAuto;
    int32_t iSkintoneAutoStrength;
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
};

static_assert(std::is_trivially_copyable<LMVParams>::value, "the block is copied byte for byte");
static_assert(std::is_standard_layout<LMVParams>::value, "the block is a plain record");

// The public stack handed to the platform layer. It does not own its arrays.
struct LMVParamsStack {
    int32_t count;
    LMVParams* params;
    LMVMask* masks;
    LMVCropSettings* cropSettings;
    SFB_FACE* faces; // may be null
    int32_t faceCount;
};

// RAW development parameters of an image.
struct LMVRAWParams {
    bool bEnabled;
    bool bLensCorrection;
    double fBlacks;
    bool bExposure;
    float fExposure;
    bool bHighlights;
    int32_t iHighlights;
    int32_t iHighlightRange;
    bool bFillLight;
    double fFillLight;
    double fFillRange;
    int32_t iContrast;
    int32_t iSharpen;
    bool bWhiteBalance;
    int32_t iWhiteBalance;        // 128 custom (iCustomWB1/2), 129 tint and temperature
    int32_t iProfile;
    int32_t iCustomWB1;
    int32_t iCustomWB2;
    int32_t iTint;
    int32_t iTemperature;         // kelvin
    int32_t iExtra;               // 1 = 16-bit output from the RAW decoder, else 8; never compared
    bool bPreviewQuality;
};

bool operator==(const LMVParams& p, const LMVParams& q);
bool operator!=(const LMVParams& p, const LMVParams& q);
bool operator==(const LMV_GUID& a, const LMV_GUID& b);
bool operator!=(const LMV_GUID& a, const LMV_GUID& b);
bool operator==(const LMVRAWParams& p, const LMVRAWParams& q);
bool operator!=(const LMVRAWParams& p, const LMVRAWParams& q);

// Switches off the eleven groups Tone .. Finishing; Skintone, SelectiveColor and BlackWhite keep
// their values.
void disableAllProcessingGroups(LMVParams* params);

// Whether layer 0 of the stack needs the face mesh (face, skin or eye retouching with strength).
bool needsFacemeshDetection(const QLMVParams& stack);

// Whether layer 0 of the stack asks for the AI colour detector (colour balance on and automatic).
bool needsAicolorDetection(const QLMVParams& stack);
