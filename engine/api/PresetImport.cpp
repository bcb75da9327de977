// Preset XML import with tinyxml2. Every correction and layer element is described once in a
// table (element name, value kind, member, default) from which both the defaults and the reader
// are driven, so the two can never disagree.
#include "api/PresetImport.h"

#include <errno.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tinyxml2.h>

#include "api/EngineLog.h"
#include "api/EngineState.h"
#include "api/ParamRanges.h"

using lmv::api::engineLog;
using lmv::api::FloatRange;
using lmv::api::IntRange;

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

namespace {

// b: 1 when the text begins with "true"; i: leading decimal integer; l: 64-bit integer;
// f: float; p: integer part / 100 as a float; s: string block; c: selective-colour block.
enum Kind { kB, kI, kL, kF, kP, kS, kC };

// Elements whose member the engine reads carry that member's range (in the member's unit): a
// value outside it is limited as it is read, with one log line.
struct Field {
  const char* name;
  Kind kind;
  size_t offset;
  // Held in the member's unit, not the text's: a kP default of 0.5 corresponds to the text "50".
  double fallback;
  const IntRange* intRange = nullptr;
  const FloatRange* floatRange = nullptr;
};

// The element name is the member's own name, so renaming a member also changes the XML it reads.
// CN_ serves names that differ from the member; CI_ and CF_ add a range.
#define C_(member, kind, fallback) {#member, kind, offsetof(_tagCorrection, member), fallback}
#define CN_(name, member, kind, fallback) {name, kind, offsetof(_tagCorrection, member), fallback}
#define CI_(member, fallback, range) {#member, kI, offsetof(_tagCorrection, member), fallback, &lmv::api::range}
#define CF_(member, kind, fallback, range) \
  {#member, kind, offsetof(_tagCorrection, member), fallback, nullptr, &lmv::api::range}
const Field kCorrectionFields[] = {
    C_(tintOn, kB, 0), CI_(tintMethod, 3, kTintModeRange),
    // Same member as "tintMethod", read after it, so it wins when both are given.
    {"whiteBalanceType", kI, offsetof(_tagCorrection, tintMethod), 3, &lmv::api::kTintModeRange},
    CF_(tintScale, kP, 0.5, kTintScaleRange), C_(TCCOn, kB, 1), CI_(TCC, 0, kVibrancyRange),
    C_(contrastOn, kB, 1), C_(contrastMode, kI, 0), CI_(contrast, 93, kContrastRange), C_(sharpenOn, kB, 1),
    CF_(shrp_scal_1, kF, 0.6, kSharpenScaleRange), C_(skinToneCorrectionOn, kB, 1),
    CF_(skinToneScale, kF, 0.75, kSkinToneScaleRange), C_(skinDepthOn, kB, 0), C_(skinDepthBias, kI, 2),
    CF_(skinDepth, kP, 0, kBiasScaleRange), C_(DCFOn, kB, 0), C_(DCF, kI, 0),
    CF_(iFidelity, kP, 0.5, kFidelityRange), C_(lightDiffusionOn, kB, 0),
    CF_(iLightDiffusion, kP, 0.5, kFidelityRange),
    C_(fbSmoothOn, kB, 0), C_(fbSmoothMode, kI, 1), C_(fbSmoothType, kI, 1), C_(fbSmooth, kI, 0),
    C_(fbEyeEnlargeOn, kB, 0), C_(fbEyeEnlarge, kI, 0), C_(fbEyeEnhanceOn, kB, 0),
    C_(fbEyeEnhance, kI, 0), C_(fbTeethOn, kB, 0), C_(fbTeeth, kI, 0), C_(fbEyeCirclesOn, kB, 0),
    C_(fbEyeCircles, kI, 0), C_(fbCatchlightOn, kB, 0), C_(fbCatchlightMode, kI, 1),
    C_(fbCatchlight, kI, 0), C_(fbFaceSlimOn, kB, 0), C_(fbFaceSlim, kI, 0), C_(fbBlemishOn, kB, 0),
    C_(fbBlemish, kI, 0), C_(fbDeflashOn, kB, 0), C_(fbDeflash, kI, 0), C_(fbDepthVolumeOn, kB, 0),
    C_(fbDepthVolume, kI, 0), C_(fbLipSharpOn, kB, 0), C_(fbLipSharpType, kI, 1),
    C_(fbLipSharp, kI, 0), C_(fbBlushOn, kB, 0), C_(fbBlush, kI, 0), C_(fbMascaraOn, kB, 0),
    C_(fbMascara, kI, 0), C_(fbEyeshadowOn, kB, 0), C_(fbEyeshadow, kI, 0), C_(fbEyelinerOn, kB, 0),
    C_(fbEyeliner, kI, 0), C_(fbLipstickOn, kB, 0), C_(fbLipstick, kI, 0), C_(fbLiplinerON, kB, 0),
    C_(fbLipliner, kI, 0), C_(bPreprocessEV, kB, 0), C_(iPreprocessEV, kI, 0),
    C_(bNeutralDensity, kB, 0), C_(iNeutralDensity, kI, 70), C_(bBuiltinOutLutVibrancy, kB, 0),
    C_(iBuiltinOutLutVibrancy, kI, 10), C_(bFinishPositiveContrast, kB, 0),
    C_(iFinishPositiveContrast, kI, 0), C_(bHighlightPreservation, kB, 0),
    CI_(iHighlightPreservation, 0, kHighlightRange), C_(bLocalContrast, kB, 0),
    CI_(iLocalContrast, 0, kLocalContrastRange),
    C_(binLUT, kB, 0), C_(iInLUTstrength, kI, 0), C_(inLUT, kS, 0), C_(boutLUT, kB, 0),
    C_(iOutLUTstrength, kI, 0), C_(outLUT, kS, 0), C_(bBuiltinInLutSky, kB, 0),
    C_(iBuiltinInLutSky, kI, 0), C_(guidBuiltinInlutSky, kS, 0), C_(bBuiltinInLutFoliage, kB, 0),
    C_(iBuiltinInLutFoliageGreen, kI, 10), C_(guidBuiltinInlutFoliageGreen, kS, 0),
    C_(iBuiltinInLutFoliageBrown, kI, 0), C_(guidBuiltinInlutFoliageBrown, kS, 0),
    C_(exposureOn, kB, 1), C_(ASSOn, kB, 1), C_(bFAE, kB, 1), CI_(governor, 100, kStrengthRange),
    CI_(aggressive, 1, kAggressivenessRange), CI_(strength, 80, kStrengthRange),
    CI_(MinStrength, 0, kStrengthRange), C_(noiseRemovalOn, kB, 0), C_(presetNumber, kI, 0),
    CI_(noiseStrength, 0, kNoiseStrengthOffsetRange), CI_(noiseDetail, 0, kNoiseDetailOffsetRange),
    CI_(iBlackEnhance, 12, kBlackEnhancementRange), C_(lvOpacity, kI, 100), C_(iDynamicRangeMode, kI, 1),
    C_(colorSkinToning, kL, 4294294697.0), C_(colorBlush, kL, 4294799729.0),
    C_(colorEyeshadowHi, kL, 4294626220.0), C_(colorEyeshadowMed, kL, 4294935172.0),
    C_(colorEyeshadowLo, kL, 4282392346.0), C_(colorLipstick, kL, 4294923861.0),
    C_(colorLipLiner, kL, 4288020480.0), C_(fbMascaraBottomType, kI, 1), C_(fbMascaraTopType, kI, 1),
    C_(fbEyelinerType, kI, 1), C_(fbEyeshadowType, kI, 1), C_(bGroupTone, kB, 1),
    C_(bGroupColor, kB, 1), C_(bGroupDetails, kB, 1), C_(bGroupFace, kB, 1), C_(bGroupEyes, kB, 1),
    C_(bGroupSkin, kB, 1), C_(bGroupMakeup, kB, 1), C_(bGroupLooks, kB, 1),
    C_(bGroupPreprocess, kB, 1), C_(bGroupGradfilter, kB, 0), C_(bGroupQuickCorrect, kB, 1),
    C_(iDeltaR, kI, 0), C_(iDeltaG, kI, 0), C_(iDeltaB, kI, 0), C_(bDynamic, kB, 0),
    C_(iDynamic, kI, 0), C_(iDynamicWB, kI, 0), C_(bDarkSkin, kB, 1), C_(iDarkSkin, kI, 0),
    CI_(iSkintoneType, 0, kSkintoneTypeRange), C_(iSkintoneStrengthLut, kI, 0),
    CI_(iSkintoneStrengthExposure, 0, kSkintoneExposureRange), C_(bSkintoneAuto, kB, 0),
    CI_(iSkintoneAutoStrength, 0, kSkintoneAutoStrengthRange), C_(bGroupSkintone, kB, 0),
    C_(bSkintone, kB, 0), CI_(dp2_iDensity, 0, kDensityRange), CI_(dp2_iDeltaR, 0, kDensityRange),
    CI_(dp2_iDeltaG, 0, kDensityRange), CI_(dp2_iDeltaB, 0, kDensityRange), C_(dp2_fGamma, kF, 1.0),
    C_(dp2_iContrast, kI, 0),
    C_(dp2_iSaturation, kI, 0), C_(dp2_mode, kI, 0), C_(dp2_bAuto, kB, 0), C_(dp2_bEnable, kB, 0),
    C_(iOutLUTcontrast, kI, 0), C_(iOutLUTsaturation, kI, 0), C_(bSplitColor, kB, 0),
    C_(iSplitColorWarm, kI, 0), C_(iSplitColorCold, kI, 0), C_(bSelectiveColor, kB, 0),
    CN_("SelectiveColor0", SelectiveColor[0], kC, 0), CN_("SelectiveColor1", SelectiveColor[1], kC, 0),
    CN_("SelectiveColor2", SelectiveColor[2], kC, 0), CN_("SelectiveColor3", SelectiveColor[3], kC, 0),
    CN_("SelectiveColor4", SelectiveColor[4], kC, 0), CN_("SelectiveColor5", SelectiveColor[5], kC, 0),
    CN_("SelectiveColor6", SelectiveColor[6], kC, 0), CN_("SelectiveColor7", SelectiveColor[7], kC, 0),
    C_(bPortraitLight, kB, 0), C_(iPortraitLight, kI, 0), C_(iPortraitLightDepth, kI, 0),
    C_(iPortraitLightFeather, kI, 0),
};
#undef C_
#undef CN_
#undef CI_
#undef CF_

#define F_(member, kind) {#member, kind, offsetof(_tagFINISHING, member), 0}
const Field kFinishingFields[] = {
    F_(binLUT, kB), F_(iInLUTstrength, kI), F_(inLUT, kS), F_(boutLUT, kB), F_(iOutLUTstrength, kI),
    F_(outLUT, kS), F_(bBuiltinInLutSky, kB), F_(iBuiltinInLutSky, kI), F_(guidBuiltinInlutSky, kS),
    F_(bBuiltinInLutFoliage, kB), F_(iBuiltinInLutFoliageGreen, kI),
    F_(guidBuiltinInlutFoliageGreen, kS), F_(iBuiltinInLutFoliageBrown, kI),
    F_(guidBuiltinInlutFoliageBrown, kS), F_(bFinishTemp, kB), F_(iFinishTemp, kI),
    F_(bFinishTint, kB), F_(iFinishTint, kI), F_(bFinishExposure, kB), F_(iFinishExposure, kI),
    F_(bFinishBlacks, kB), F_(iFinishBlacks, kI), F_(bFinishShadows, kB), F_(iFinishShadows, kI),
    F_(bFinishHighlights, kB), F_(iFinishHighlights, kI), F_(bFinishWhites, kB),
    F_(iFinishWhites, kI), F_(bFinishSaturation, kB), F_(iFinishSaturation, kI),
    F_(bFinishVibrancy, kB), F_(iFinishVibrancy, kI), F_(bFinishContrast, kB),
    F_(iFinishContrast, kI), F_(bGroupFinishing, kB),
};
#undef F_
// The dotted names are literal element names looked up directly under the layer element, not paths
// into a nested mask element.
#define M_(name, member, kind) {name, kind, offsetof(_tagMASK, member), 0}
const Field kMaskFields[] = {
    M_("mask.type", type, kI), M_("mask.invert", invert, kB), M_("mask.centerX", centerX, kF),
    M_("mask.centerY", centerY, kF), M_("mask.width", width, kF), M_("mask.height", height, kF),
    M_("mask.radius", radius, kF), M_("mask.feather", feather, kF), M_("mask.angle", angle, kF),
    M_("mask.transparency", transparency, kF),
};
#undef M_

void freeBlock(_tagStringBlock* block) {
  free(block->text);
  block->text = nullptr;
  block->length = 0;
}

// Resetting a string frees its old text, so the record must be zeroed or hold valid blocks before
// the first call; uninitialised memory would pass a stray pointer to free.
void setDefault(void* record, const Field& f) {
  uint8_t* at = static_cast<uint8_t*>(record) + f.offset;
  switch (f.kind) {
    case kB:
    case kI: *reinterpret_cast<int32_t*>(at) = static_cast<int32_t>(f.fallback); break;
    case kL: *reinterpret_cast<int64_t*>(at) = static_cast<int64_t>(f.fallback); break;
    case kF:
    case kP: *reinterpret_cast<float*>(at) = static_cast<float>(f.fallback); break;
    case kS: freeBlock(reinterpret_cast<_tagStringBlock*>(at)); break;
    case kC: memset(at, 0, sizeof(SELECTIVECOLOR)); break;
  }
}

// An integer text as strtol reads it (the leading decimal integer), limited to 32 bits; sets
// *outside when the number did not fit.
int32_t readInt32(const char* text, bool* outside) {
  // strtol sets errno only on failure, so a leftover ERANGE would mark a good number as outside.
  // The test is needed where long has 32 bits, because strtol then returns the limit itself; the
  // comparisons cover a wider long.
  errno = 0;
  const long v = strtol(text, nullptr, 10);
  *outside = errno == ERANGE || v < INT32_MIN || v > INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  if (v > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// Applies the range, if there is one, and logs any change. With a range of 0..100 the text "150"
// becomes 100. The outside32 flag forces the log line even when w equals v, since v was already
// cut to 32 bits by readInt32.
int32_t limitInt(const char* element, const char* text, int32_t v, bool outside32, const IntRange* range) {
  int32_t w = v;
  if (range) w = v < range->lo ? range->lo : (v > range->hi ? range->hi : v);
  if (w != v || outside32) {
    if (range)
      engineLog("preset element \"%s\": %s lies outside %d..%d; %d is used", element, text, range->lo, range->hi, w);
    else
      engineLog("preset element \"%s\": %s lies outside the 32-bit range; %d is used", element, text, w);
  }
  return w;
}

// The limits are in the unit of the text and `shown` converts them for the log only. A kP element
// with an upper bound of 1.5 is limited at 150, and the log shows 1.5.
double limitReal(const char* element, const char* text, double v, double lo, double hi, double shown) {
  const double w = v < lo ? lo : (v > hi ? hi : v);
  if (w != v)
    engineLog("preset element \"%s\": %s lies outside %g..%g; %g is used", element, text, lo / shown,
              hi / shown, w / shown);
  return w;
}

void keepDefault(const Field& f, const char* text) {
  engineLog("preset element \"%s\": \"%s\" is no finite number; the default %g is kept", f.name, text, f.fallback);
}

// Elements present without text keep the member's default; so do numbers that are not finite
// ("nan", "inf", or beyond the float range).
void readFields(XMLElement* element, void* record, const Field* fields, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const Field& f = fields[k];
    uint8_t* at = static_cast<uint8_t*>(record) + f.offset;
    // Strings are handled before the general lookup because ReadStringBlock searches for the child
    // itself and leaves the block alone when there is no text.
    if (f.kind == kS) {
      ReadStringBlock(element, reinterpret_cast<_tagStringBlock*>(at), f.name);
      continue;
    }
    XMLElement* child = element->FirstChildElement(f.name);
    if (!child || !child->GetText()) continue;
    const char* text = child->GetText();
    switch (f.kind) {
      // The match is case-sensitive and looks at the first four characters: "true" gives 1, while
      // "True" and "1" give 0.
      case kB: *reinterpret_cast<int32_t*>(at) = strncmp(text, "true", 4) == 0 ? 1 : 0; break;
      case kI: {
        bool outside = false;
        const int32_t v = readInt32(text, &outside);
        *reinterpret_cast<int32_t*>(at) = limitInt(f.name, text, v, outside, f.intRange);
        break;
      }
      case kL: *reinterpret_cast<int64_t*>(at) = strtoll(text, nullptr, 10); break;
      case kF: {
        const float v = strtof(text, nullptr);
        // This test must precede the limiting, since NaN passes both comparisons in limitReal and
        // infinity would be turned into a bound instead of keeping the default.
        if (!isfinite(v)) {
          keepDefault(f, text);
          break;
        }
        *reinterpret_cast<float*>(at) =
            f.floatRange ? static_cast<float>(limitReal(f.name, text, v, f.floatRange->lo, f.floatRange->hi, 1.0))
                         : v;
        break;
      }
      case kP: {
        // Hundredths: the integer part of the number, limited before it is taken as an integer.
        const double v = strtod(text, nullptr);
        if (!isfinite(v)) {
          keepDefault(f, text);
          break;
        }
        // Without a range the bounds are 9.0e18 either way, which lies within 64 bits, so the
        // conversion to int64_t below is defined for every finite input.
        const double lo = f.floatRange ? static_cast<double>(f.floatRange->lo) * 100.0 : -9.0e18;
        const double hi = f.floatRange ? static_cast<double>(f.floatRange->hi) * 100.0 : 9.0e18;
        // The fraction is dropped before the division: "47.9" becomes 47 and then 0.47.
        const double whole = limitReal(f.name, text, trunc(v), lo, hi, 100.0);
        *reinterpret_cast<float*>(at) = static_cast<float>(static_cast<int64_t>(whole)) / 100.0f;
        break;
      }
      case kC: {
        SELECTIVECOLOR* block = reinterpret_cast<SELECTIVECOLOR*>(at);
        // An incomplete text zeroes the whole block here, and angles of 0 then need no wrapping.
        ReadSelectiveColorBlock(block, text);
        // The same angles in 0..359, so that the apply can take their differences.
        int32_t* angles[4] = {&block->r, &block->a, &block->m, &block->p};
        // One flag for the four angles gives a single log line per element: -30 becomes 330 and is
        // reported together with the other three.
        bool wrapped = false;
        for (int32_t* angle : angles) {
          const int32_t w = lmv::api::wrapAngle(*angle);
          wrapped = wrapped || w != *angle;
          *angle = w;
        }
        if (wrapped)
          engineLog("preset element \"%s\": hue angles of %s lie outside 0..359; the same angles %d|%d|%d|%d are used",
                    f.name, text, block->r, block->a, block->m, block->p);
        break;
      }
      case kS: break;
    }
  }
}

// Reads a child with no range beyond 32 bits. The fallback applies when the element is absent or
// has no text; text that does not start with a number reads as 0.
int32_t childInt(XMLElement* element, const char* name, int32_t fallback) {
  XMLElement* child = element->FirstChildElement(name);
  if (!child || !child->GetText()) return fallback;
  bool outside = false;
  const int32_t v = readInt32(child->GetText(), &outside);
  return limitInt(name, child->GetText(), v, outside, nullptr);
}

// The text of the "name" with lang "user", else the one with lang "en"; null when neither.
const char* localisedName(XMLElement* element) {
  XMLElement* names = element->FirstChildElement("names");
  if (!names) return nullptr;
  const char* english = nullptr;
  // A "user" entry returns at once wherever it stands, whereas the first "en" entry is only
  // remembered until the loop ends. The pointer belongs to the document, so callers copy the text
  // if it has to outlive it.
  for (XMLElement* n = names->FirstChildElement("name"); n; n = n->NextSiblingElement("name")) {
    const char* lang = n->Attribute("lang");
    if (!lang || !n->GetText()) continue;
    if (strcmp(lang, "user") == 0) return n->GetText();
    if (strcmp(lang, "en") == 0 && !english) english = n->GetText();
  }
  return english;
}

// The old text is freed before the copy is made, so `text` must not point into the same block.
// Null text or a failed copy leaves the block empty with length 0.
void setName(_tagStringBlock* block, const char* text) {
  freeBlock(block);
  if (!text) return;
  block->text = strdup(text);
  block->length = block->text ? static_cast<int32_t>(strlen(text)) : 0;
}

// Folds the parser's result codes into the interface's negative errors by range; a code outside
// the listed ones becomes -7. Code 0 is not expected, because ImportPresetXML calls this only
// after a failure. The error -8, for a document without usable presets, is set there instead.
int errorOf(int parseResult) {
  if (parseResult == 1 || parseResult == 2) return -1;
  if (parseResult == 3) return -2;
  if (parseResult == 4 || parseResult == 5) return -3;
  if (parseResult >= 6 && parseResult <= 15) return -4;
  if (parseResult == 16) return -5;
  if (parseResult == 17) return -6;
  return -7;
}

}  // namespace

// Frees the strings the record holds before resetting them, so the record must be zeroed or
// previously initialised. The red-eye member has no table entry and is therefore reset by hand.
void InitCorrectionParam(_tagCorrection* correction) {
  for (const Field& f : kCorrectionFields) setDefault(correction, f);
  correction->redeye = 0;
}

void InitFinishingParam(_tagFINISHING* finishing) {
  for (const Field& f : kFinishingFields) setDefault(finishing, f);
}

void InitMask(_tagMASK* mask) { memset(mask, 0, sizeof *mask); }

// Replaces the text only once the new copy exists, so a missing element, an element without text
// or a failed copy leaves the old block intact and returns 0. The stored length counts the
// terminating null, the returned one does not: "abc" stores 4 and returns 3.
int32_t ReadStringBlock(XMLElement* element, _tagStringBlock* block, const char* child) {
  XMLElement* e = element->FirstChildElement(child);
  if (!e || !e->GetText()) return 0;
  const char* text = e->GetText();
  char* copy = strdup(text);
  if (!copy) return 0;
  free(block->text);
  block->text = copy;
  block->length = static_cast<int32_t>(strlen(text)) + 1;
  return static_cast<int32_t>(strlen(text));
}

// Returns how many numbers were read. The values are collected in an array first, so the block is
// either filled from all seven or cleared; "10|20|30" returns 3 and leaves zeros.
int32_t ReadSelectiveColorBlock(SELECTIVECOLOR* block, const char* text) {
  // "%d|%d|%d|%d|%d|%d|%d" as the scanf family reads it, but numbers beyond 32 bits are limited
  // to it (scanf's result for them is undefined).
  int32_t v[7];
  int n = 0;
  for (const char* at = text; at;) {
    char* end = nullptr;
    const long x = strtol(at, &end, 10);
    if (end == at) break;  // no number here: the scan stops
    v[n++] = x < INT32_MIN ? INT32_MIN : (x > INT32_MAX ? INT32_MAX : static_cast<int32_t>(x));
    // Stops after the seventh number, which also keeps the writes inside the array; whatever
    // follows it is ignored. A separator other than "|", even a space before it, ends the scan.
    if (n == 7 || *end != '|') break;
    at = end + 1;
  }
  if (n != 7) {
    memset(block, 0, sizeof *block);
    return n;
  }
  block->r = v[0];
  block->a = v[1];
  block->m = v[2];
  block->p = v[3];
  block->H = v[4];
  block->S = v[5];
  block->L = v[6];
  return 7;
}

// Resetting first means that elements missing from the XML end at their defaults, not at values
// from an earlier read. It also overwrites members set by the caller before this call.
int32_t ReadCorrectionParam(XMLElement* element, _tagCorrection* correction) {
  InitCorrectionParam(correction);
  readFields(element, correction, kCorrectionFields, sizeof kCorrectionFields / sizeof kCorrectionFields[0]);
  return 1;
}

// Both tables are read from the same layer element, with the finishing and mask parts reset first
// so that absent elements take their defaults.
int32_t ReadCorrectionLayer(XMLElement* element, _tagCORRECTIONLAYER* layer) {
  InitFinishingParam(&layer->finishing);
  InitMask(&layer->mask);
  readFields(element, &layer->finishing, kFinishingFields, sizeof kFinishingFields / sizeof kFinishingFields[0]);
  readFields(element, &layer->mask, kMaskFields, sizeof kMaskFields / sizeof kMaskFields[0]);
  return 1;
}

// Returns a preset with defaults in place, to be released with ReleaseLMVPRESET, or null when
// memory runs out. The zeroed allocation is required: the init calls free the string blocks they
// reset, and the list link has to start as null.
extern "C" _tagLMVPRESET* AllocLMVPRESET(void) {
  _tagLMVPRESET* preset = static_cast<_tagLMVPRESET*>(calloc(1, sizeof(_tagLMVPRESET)));
  if (!preset) return nullptr;
  InitCorrectionParam(&preset->correction);
  for (auto& layer : preset->layers) {
    InitFinishingParam(&layer.finishing);
    InitMask(&layer.mask);
  }
  // -1 stands for "not given". ReadPreset tests mapto against 0, so a profile without a mapping
  // must not start at 0.
  preset->mapto = -1;
  preset->groupUuid = -1;
  preset->defaultUid = -1;
  return preset;
}

// Releases the given preset and all that follow it; null is accepted. A string member added to the
// correction or finishing table needs a line here as well, or its text leaks.
extern "C" void ReleaseLMVPRESET(_tagLMVPRESET* list) {
  while (list) {
    // The link is read before the node is freed, as it cannot be read afterwards.
    _tagLMVPRESET* next = list->next;
    _tagCorrection& c = list->correction;
    freeBlock(&c.inLUT);
    freeBlock(&c.outLUT);
    freeBlock(&c.guidBuiltinInlutSky);
    freeBlock(&c.guidBuiltinInlutFoliageGreen);
    freeBlock(&c.guidBuiltinInlutFoliageBrown);
    for (auto& layer : list->layers) {
      freeBlock(&layer.finishing.inLUT);
      freeBlock(&layer.finishing.outLUT);
      freeBlock(&layer.finishing.guidBuiltinInlutSky);
      freeBlock(&layer.finishing.guidBuiltinInlutFoliageGreen);
      freeBlock(&layer.finishing.guidBuiltinInlutFoliageBrown);
    }
    freeBlock(&list->name);
    freeBlock(&list->groupName);
    free(list);
    list = next;
  }
}

// Builds a list in document order from the profiles under a node; the caller owns it. Null means
// that no profile was kept. If memory runs out, the presets read so far are returned.
_tagLMVPRESET* ReadPreset(XMLNode* node) {
  _tagLMVPRESET* head = nullptr;
  _tagLMVPRESET** tail = &head;
  XMLElement* first = node->FirstChildElement("profile");
  // Only the first element is looked up as "profile"; later siblings are taken whatever their
  // name. One with neither a correction nor a mapping is dropped at the end of the loop body.
  for (XMLElement* e = first; e; e = e->NextSiblingElement()) {
    _tagLMVPRESET* preset = AllocLMVPRESET();
    if (!preset) break;
    setName(&preset->name, localisedName(e));
    preset->version = childInt(e, "LVVersion", 0);
    preset->uid = childInt(e, "uid", 0);
    preset->mapto = childInt(e, "mapto", -1);
    XMLElement* correction = e->FirstChildElement("correction");
    if (correction) ReadCorrectionParam(correction, &preset->correction);
    // Read after the correction, whose reader resets every correction member to its default:
    // read before it, the profile's red-eye switch would always be lost.
    preset->correction.redeye = childInt(e, "redeye", 0) == 1 ? 1 : 0;
    static const char* const kLayerNames[3] = {"correctionLayer1", "correctionLayer2", "correctionLayer3"};
    // A layer that is absent keeps the defaults AllocLMVPRESET gave it.
    for (int k = 0; k < 3; ++k) {
      if (XMLElement* layer = e->FirstChildElement(kLayerNames[k])) ReadCorrectionLayer(layer, &preset->layers[k]);
    }
    // A profile counts if it has a correction of its own or a mapto of 0 or more; a mapping alone
    // is enough.
    if (correction || preset->mapto >= 0) {
      *tail = preset;
      // Moves on to the new node's link, so the next kept preset is appended. A dropped one was
      // never linked, so releasing it does not touch the list.
      tail = &preset->next;
    } else {
      ReleaseLMVPRESET(preset);
    }
  }
  return head;
}

// Turns a parsed document into a preset list that the caller releases with ReleaseLMVPRESET. On
// failure it returns null with a negative error: the mapped parser code when parsing failed, or -8
// when there is no "profiles" root, no child element or no usable preset.
_tagLMVPRESET* ImportPresetXML(XMLDocument* document, int parseResult, int* error) {
  int dummy = 0;
  // A null `error` is redirected to a local, so the rest can write it without testing.
  if (!error) error = &dummy;
  *error = 0;
  if (parseResult != 0) {
    *error = errorOf(parseResult);
    return nullptr;
  }
  XMLElement* root = document->FirstChildElement("profiles");
  XMLElement* firstChild = root ? root->FirstChildElement() : nullptr;
  if (!firstChild || !firstChild->Name()) {
    *error = -8;
    return nullptr;
  }
  _tagLMVPRESET* result = nullptr;
  // The first child decides the layout for the whole document: a name beginning with "group" means
  // profiles nested in groups, any other name means profiles directly under the root.
  if (strncmp(firstChild->Name(), "group", 5) == 0) {
    for (XMLElement* group = firstChild; group; group = group->NextSiblingElement()) {
      const char* name = localisedName(group);
      // A group without a "user" or "en" name is skipped, as is one without usable profiles;
      // neither replaces the result held so far.
      if (!name) continue;
      _tagLMVPRESET* presets = ReadPreset(group);
      if (!presets) continue;
      const int32_t defaultUid = childInt(group, "default_uid", -1);
      const int32_t uuid = group->IntAttribute("uuid", -1);
      // The group's name and ids are stored in each of its presets. setName makes a separate copy
      // of the name every time, so each preset can be released on its own.
      for (_tagLMVPRESET* p = presets; p; p = p->next) {
        setName(&p->groupName, name);
        p->groupUuid = uuid;
        p->defaultUid = defaultUid;
      }
      // Only the last group is the result; the lists of earlier groups are released here.
      ReleaseLMVPRESET(result);
      result = presets;
    }
  } else {
    result = ReadPreset(root);
  }
  if (!result) *error = -8;
  return result;
}

_tagLMVPRESET* ImportPresetFromXMLDocument(XMLDocument* document, int parseResult, int* error) {
  return ImportPresetXML(document, parseResult, error);
}

// The document is local and disappears on return; the presets stay valid because their strings
// were copied. A null path is reported as a file that was not found, which errorOf maps to -2.
extern "C" _tagLMVPRESET* ImportPresetFromFile(char* path, int* error) {
  XMLDocument document;
  const int result = path ? document.LoadFile(path) : tinyxml2::XML_ERROR_FILE_NOT_FOUND;
  return ImportPresetXML(&document, result, error);
}

// Parses a null-terminated text in memory. A null pointer is treated like an empty document and
// gives -4.
extern "C" _tagLMVPRESET* ImportPresetFromStream(const char* text, int* error) {
  XMLDocument document;
  const int result = text ? document.Parse(text) : tinyxml2::XML_ERROR_EMPTY_DOCUMENT;
  return ImportPresetXML(&document, result, error);
}
