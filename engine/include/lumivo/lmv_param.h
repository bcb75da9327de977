/*
 * lmv_param.h - the correction engine's parameter record for one correction layer.
 *
 * Plain C, shared by the engine and by the application library that fills it. The engine reads
 * the record by memory layout, so the member order and widths below are fixed: every member is a
 * 32-bit word. "Booleans" are int32 (0 off, any other value on), enumerations are int32, floats are
 * 32-bit IEEE.
 */
#ifndef LUMIVO_LMV_PARAM_H
#define LUMIVO_LMV_PARAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Tint-removal mode (LMVCOREPARAM.eTintMode). */
typedef int32_t TINTCORRECTION;
enum {
    TINTCORRECT_AGGRESSIVE = 0,
    TINTCORRECT_DEFAULT = 1,
    TINTCORRECT_CONSERVATIVE = 2,
    TINTCORRECT_STRONGEST = 3
};

/* Aggressiveness of the automatic strength selection (LMVCOREPARAM.eAggressiveness). */
typedef int32_t AGGRESSIVENESS;
enum {
    AGGRESSIVENESS_CONSERVATIVE = 0,
    AGGRESSIVENESS_MODERATE = 1,
    AGGRESSIVENESS_AGGRESSIVE = 2
};

/* Exposure bias curve (LMVCOREPARAM.eBiasMode); 5 lets the engine choose. */
typedef int32_t BIASCURVE;
enum {
    BIAS_NONE = 0,
    BIAS_ASIAN_PREFERENCE = 1,
    BIAS_AVERAGE_PREFERENCE = 2,
    BIAS_BRIGHTER_PREFERENCE = 3,
    BIAS_AUTO = 5
};

/* Contrast mode (LMVCOREPARAM.eContrastMode) and colour-fidelity mode (LMVCOREPARAM.eDCFMode). */
enum { HIGH_CONTRAST = 0, HIGH_DEFINITION = 1 };
enum { DCF_STANDARD = 0, DCF_VIVID = 1 };

/* One selective-colour range: four hue angles in degrees (0..359: where the range starts, where it
 * reaches full strength, where full strength ends, where it ends), then the hue, saturation and
 * lightness shifts. */
typedef struct SELECTIVECOLOR {
    int32_t r;
    int32_t a;
    int32_t m;
    int32_t p;
    int32_t H;
    int32_t S;
    int32_t L;
} SELECTIVECOLOR;

/* Tone and colour core correction. */
typedef struct LMVCOREPARAM {
    int32_t bEnabled;                       /* core correction on */
    int32_t bAbnormalTintRemoval;           /* remove colour casts */
    TINTCORRECTION eTintMode;
    float fTintScale;                       /* 0 .. 1.5 */
    int32_t iBlackEnhancement;              /* 0 .. 25 */
    int32_t bVibrancy;
    int32_t iVibrancy;                      /* 0 .. 200 */
    int32_t iStrength;                      /* exposure strength, 0 .. 150; overwritten by the
                                               automatic strength when that is selected */
    int32_t bContrast;
    int32_t eContrastMode;                  /* HIGH_CONTRAST or HIGH_DEFINITION */
    int32_t iContrast;                      /* percent */
    BIASCURVE eBiasMode;
    float fBiasScale;                       /* 0 .. 2 */
    int32_t iHighlightPreservation;         /* 0 .. 100 */
    int32_t bHighlightPreservation;
    int32_t bSharpen;
    float fSharpenScale;                    /* 0 .. 2 */
    int32_t bUseAutomaticStrengthSelection; /* compute iStrength from the analysis */
    int32_t bUseFAE;                        /* face-aware exposure steers the automatic strength */
    AGGRESSIVENESS eAggressiveness;
    int32_t iMaxStrength;                   /* upper clamp of the automatic strength */
    int32_t bSkinToneCorrection;
    float fSkinToneScale;                   /* 0 .. 1 */
    int32_t bLightDiffusion;
    float fLightDiffusion;                  /* 0 .. 1 */
    int32_t bDynamicRange;
    int32_t bDCF;                           /* colour fidelity on */
    int32_t eDCFMode;                       /* DCF_STANDARD or DCF_VIVID */
    float fDCF;                             /* 0 .. 1 */
    int32_t iLocalContrast;                 /* 0 .. 50 */
    int32_t bLocalContrast;
    int32_t iMinStrength;                   /* lower clamp of the automatic strength */
    int32_t iSkintoneType;                  /* 0 .. 11 */
    int32_t iSkintoneStrengthLut;
    int32_t iSkintoneStrengthExposure;
    int32_t bSkintoneAuto;                  /* take the type from the skin-tone detection */
    int32_t iSkintoneAutoStrength;          /* percent applied to the automatic strengths */
    int32_t iSplitColorWarm;
    int32_t iSplitColorCold;
    int32_t bSelectiveColor;
    SELECTIVECOLOR selectiveColor[8];
    int32_t bSelectiveColor2;
    SELECTIVECOLOR selectiveColor2[8];
} LMVCOREPARAM;

/* Face beautification: 33 words. The engine fills it but does not apply it; the retouching code
 * reads switch/strength pairs by position. */
typedef struct LMVFBPARAM {
    int32_t bEnabled;         /*  1 */
    int32_t bSmooth;          /*  2 */
    int32_t iSmoothLevel;     /*  3 */
    int32_t eSmoothMode;      /*  4 */
    int32_t eSmoothType;      /*  5 */
    int32_t bEnlarge;         /*  6 */
    int32_t iEnlargeLevel;    /*  7 */
    int32_t bEnhance;         /*  8 */
    int32_t iEnhanceLevel;    /*  9 */
    int32_t bEyeCirc;         /* 10 */
    int32_t iEyeCirc;         /* 11 */
    int32_t bTeeth;           /* 12 */
    int32_t iTeethLevel;      /* 13 */
    int32_t bBlemish;         /* 14 */
    int32_t iBlemish;         /* 15 */
    int32_t bSlim;            /* 16 */
    int32_t iSlim;            /* 17 */
    int32_t bDeFlash;         /* 18 */
    int32_t iDeFlash;         /* 19 */
    int32_t bCatchLight;      /* 20 */
    int32_t iCatchLight;      /* 21 */
    int32_t iCatchLightMode;  /* 22 */
    int32_t bDepthVolume;     /* 23 */
    int32_t iDepthVolume;     /* 24 */
    int32_t iReserved25;      /* 25: carried, read by nobody */
    int32_t iReserved26;      /* 26: carried, read by nobody */
    int32_t bLipSharpen;      /* 27 */
    int32_t iLipSharpen;      /* 28 */
    int32_t eLipSharpenType;  /* 29 */
    int32_t bBlush;           /* 30 */
    int32_t iBlush;           /* 31 */
    uint32_t colorSkinToning; /* 32: 0xAARRGGBB */
    uint32_t colorBlush;      /* 33: 0xAARRGGBB */
} LMVFBPARAM;

/* Noise removal. */
typedef struct LMVNRPARAM {
    int32_t bEnabled;
    int32_t iPreset;
    int32_t iStrengthOffset; /* -30 .. 30 */
    int32_t iDetailOffset;   /* -5 .. 5 */
} LMVNRPARAM;

/* Red-eye correction. */
typedef struct LMVREPARAM {
    int32_t bEnabled;
} LMVREPARAM;

/* Density and colour balance. */
typedef struct DP2Param {
    int32_t iDensity;
    int32_t iDeltaR;
    int32_t iDeltaG;
    int32_t iDeltaB;
    float fGamma; /* 1.0 is neutral */
    int32_t iContrast;
    int32_t iSaturation;
    int32_t mode;
    int32_t bAuto;    /* take the values from the AI colour detection */
    int32_t bEnabled;
} DP2Param;

/* The whole record of one correction layer. */
typedef struct LMVPARAM {
    LMVCOREPARAM core;
    LMVFBPARAM fb;
    LMVNRPARAM nr;
    LMVREPARAM re;
    DP2Param dp2;
} LMVPARAM;

#ifdef __cplusplus
} /* extern "C" */
#endif

/* The layout is read by position on both sides of the library boundary. */
#ifdef __cplusplus
static_assert(sizeof(SELECTIVECOLOR) == 7 * 4, "SELECTIVECOLOR is seven words");
static_assert(sizeof(LMVCOREPARAM) == (41 + 2 * 8 * 7) * 4, "LMVCOREPARAM layout");
static_assert(sizeof(LMVFBPARAM) == 33 * 4, "LMVFBPARAM is 33 words");
static_assert(sizeof(LMVNRPARAM) == 4 * 4, "LMVNRPARAM is four words");
static_assert(sizeof(DP2Param) == 10 * 4, "DP2Param is ten words");
#else
_Static_assert(sizeof(SELECTIVECOLOR) == 7 * 4, "SELECTIVECOLOR is seven words");
_Static_assert(sizeof(LMVCOREPARAM) == (41 + 2 * 8 * 7) * 4, "LMVCOREPARAM layout");
_Static_assert(sizeof(LMVFBPARAM) == 33 * 4, "LMVFBPARAM is 33 words");
_Static_assert(sizeof(LMVNRPARAM) == 4 * 4, "LMVNRPARAM is four words");
_Static_assert(sizeof(DP2Param) == 10 * 4, "DP2Param is ten words");
#endif

#endif /* LUMIVO_LMV_PARAM_H */
