// Preset XML import: the engine's reader of correction presets and scene-preset groups into a
// linked list of preset records. Values are element texts; see PresetImport.cpp for the table of
// element names, kinds and defaults.
#pragma once

#include <stdint.h>

#include "lumivo/lmv_param.h"

namespace tinyxml2 {
// Forward declarations are enough because the prototypes below take these types by pointer, so
// including this header does not pull in the tinyxml2 header.
class XMLDocument;
class XMLElement;
class XMLNode;
}

// A plain struct without a destructor: copying a record copies the pointer, so two copies then
// share one owned text and just one of them may release it.
struct _tagStringBlock {
  int32_t length;  // LUT names and identifiers: text length + 1; names: text length
  char* text;      // owned, zero-terminated
};

// Switches and amounts are separate members. ReadPresets sets bTeeth when bGroupFace and fbTeethOn
// are both nonzero, but copies fbTeeth to iTeethLevel either way, so an amount says nothing about
// whether its feature is on.
struct _tagCorrection {
  int32_t tintOn, tintMethod;
  float tintScale;
  int32_t TCCOn, TCC, contrastOn, contrastMode, contrast, sharpenOn;
  float shrp_scal_1;
  int32_t skinToneCorrectionOn;
  float skinToneScale;
  int32_t skinDepthOn, skinDepthBias;
  float skinDepth;
  int32_t DCFOn, DCF;
  float iFidelity;
  int32_t lightDiffusionOn;
  float iLightDiffusion;
  int32_t fbSmoothOn, fbSmoothMode, fbSmoothType, fbSmooth, fbEyeEnlargeOn, fbEyeEnlarge,
      fbEyeEnhanceOn, fbEyeEnhance, fbTeethOn, fbTeeth, fbEyeCirclesOn, fbEyeCircles,
      fbCatchlightOn, fbCatchlightMode, fbCatchlight, fbFaceSlimOn, fbFaceSlim, fbBlemishOn,
      fbBlemish, fbDeflashOn, fbDeflash, fbDepthVolumeOn, fbDepthVolume, fbLipSharpOn,
      fbLipSharpType, fbLipSharp, fbBlushOn, fbBlush, fbMascaraOn, fbMascara, fbEyeshadowOn,
      fbEyeshadow, fbEyelinerOn, fbEyeliner, fbLipstickOn, fbLipstick, fbLiplinerON, fbLipliner,
      bPreprocessEV, iPreprocessEV, bNeutralDensity, iNeutralDensity, bBuiltinOutLutVibrancy,
      iBuiltinOutLutVibrancy, bFinishPositiveContrast, iFinishPositiveContrast,
      bHighlightPreservation, iHighlightPreservation, bLocalContrast, iLocalContrast, binLUT,
      iInLUTstrength;
  _tagStringBlock inLUT;
  int32_t boutLUT, iOutLUTstrength;
  _tagStringBlock outLUT;
  int32_t bBuiltinInLutSky, iBuiltinInLutSky;
  _tagStringBlock guidBuiltinInlutSky;
  int32_t bBuiltinInLutFoliage, iBuiltinInLutFoliageGreen;
  _tagStringBlock guidBuiltinInlutFoliageGreen;
  int32_t iBuiltinInLutFoliageBrown;
  _tagStringBlock guidBuiltinInlutFoliageBrown;
  // ReadPresets takes the automatic strength settings from here when bGroupTone and exposureOn are
  // both nonzero; governor then becomes iMaxStrength.
  int32_t exposureOn, ASSOn, bFAE, governor, aggressive, strength, MinStrength, noiseRemovalOn,
      presetNumber, noiseStrength, noiseDetail, redeye, iBlackEnhance, lvOpacity,
      iDynamicRangeMode;
  // Held in 64 bits because an opaque colour such as 0xFF000000 exceeds the largest int32_t.
  // ReadPresets keeps the low 32 bits.
  int64_t colorSkinToning, colorBlush, colorEyeshadowHi, colorEyeshadowMed, colorEyeshadowLo,
      colorLipstick, colorLipLiner;  // 0xAARRGGBB
  int32_t fbMascaraBottomType, fbMascaraTopType, fbEyelinerType, fbEyeshadowType, bGroupTone,
      bGroupColor, bGroupDetails, bGroupFace, bGroupEyes, bGroupSkin, bGroupMakeup, bGroupLooks,
      bGroupPreprocess, bGroupGradfilter, bGroupQuickCorrect, iDeltaR, iDeltaG, iDeltaB, bDynamic,
      iDynamic, iDynamicWB, bDarkSkin, iDarkSkin, iSkintoneType, iSkintoneStrengthLut,
      iSkintoneStrengthExposure, bSkintoneAuto, iSkintoneAutoStrength, bGroupSkintone, bSkintone,
      dp2_iDensity, dp2_iDeltaR, dp2_iDeltaG, dp2_iDeltaB;
  float dp2_fGamma;
  int32_t dp2_iContrast, dp2_iSaturation, dp2_mode, dp2_bAuto, dp2_bEnable, iOutLUTcontrast,
      iOutLUTsaturation, bSplitColor, iSplitColorWarm, iSplitColorCold, bSelectiveColor;
  // ReadPresets copies this array bytewise, using the size of the destination in LMVCOREPARAM, so
  // its element type and count must stay in step with selectiveColor there.
  SELECTIVECOLOR SelectiveColor[8];
  int32_t bPortraitLight, iPortraitLight, iPortraitLightDepth, iPortraitLightFeather;
};

struct _tagFINISHING {
  int32_t binLUT, iInLUTstrength;
  _tagStringBlock inLUT;
  int32_t boutLUT, iOutLUTstrength;
  _tagStringBlock outLUT;
  int32_t bBuiltinInLutSky, iBuiltinInLutSky;
  _tagStringBlock guidBuiltinInlutSky;
  int32_t bBuiltinInLutFoliage, iBuiltinInLutFoliageGreen;
  _tagStringBlock guidBuiltinInlutFoliageGreen;
  int32_t iBuiltinInLutFoliageBrown;
  _tagStringBlock guidBuiltinInlutFoliageBrown;
  int32_t bFinishTemp, iFinishTemp, bFinishTint, iFinishTint, bFinishExposure, iFinishExposure,
      bFinishBlacks, iFinishBlacks, bFinishShadows, iFinishShadows, bFinishHighlights,
      iFinishHighlights, bFinishWhites, iFinishWhites, bFinishSaturation, iFinishSaturation,
      bFinishVibrancy, iFinishVibrancy, bFinishContrast, iFinishContrast, bGroupFinishing;
};

struct _tagMASK {
  int32_t type;
  int32_t invert;
  float centerX, centerY, width, height, radius, feather, angle, transparency;
};

struct _tagCORRECTIONLAYER {
  _tagFINISHING finishing;
  _tagMASK mask;
};

// A node of a singly linked list that owns its string texts. readFirstPreset converts the head
// node and then hands the list to ReleaseLMVPRESET.
struct _tagLMVPRESET {
  _tagCorrection correction;
  // ReadPresets takes nothing from the layers, so finishing and mask values do not reach LMVPARAM
  // by that route.
  _tagCORRECTIONLAYER layers[3];
  _tagStringBlock name;
  // A length above 0 marks the preset as part of a group, even if groupUuid is -1, and makes
  // readFirstPreset refuse it.
  _tagStringBlock groupName;
  // Selects the group switch for skin features in ReadPresets: below 6, skin depth follows
  // bGroupTone and skin tone correction follows bGroupSkin; from 6 on, both follow bGroupSkintone.
  int32_t version;
  int32_t uid;
  int32_t mapto;        // -1 when absent
  // A value other than -1 makes readFirstPreset return LMV_ERR_PRESET_GROUP, so a reader must
  // store -1, not 0, for a preset outside a group.
  int32_t groupUuid;    // -1 when absent
  int32_t defaultUid;   // -1 when absent
  _tagLMVPRESET* next;
};

_tagLMVPRESET* ImportPresetFromXMLDocument(tinyxml2::XMLDocument* document, int parseResult, int* error);
_tagLMVPRESET* ImportPresetXML(tinyxml2::XMLDocument* document, int parseResult, int* error);
_tagLMVPRESET* ReadPreset(tinyxml2::XMLNode* node);
int32_t ReadCorrectionParam(tinyxml2::XMLElement* element, _tagCorrection* correction);
int32_t ReadCorrectionLayer(tinyxml2::XMLElement* element, _tagCORRECTIONLAYER* layer);
int32_t ReadStringBlock(tinyxml2::XMLElement* element, _tagStringBlock* block, const char* child);
int32_t ReadSelectiveColorBlock(SELECTIVECOLOR* block, const char* text);
void InitCorrectionParam(_tagCorrection* correction);
void InitFinishingParam(_tagFINISHING* finishing);
void InitMask(_tagMASK* mask);
