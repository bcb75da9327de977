/*
 * Works on whole parameter blocks without keeping state of its own. uberParams turns a slider
 * position into a strength from -100 to 100 and scales many fields of a base block with it, taking
 * each field's upper end from paramMax. Other functions read the switches of a block to decide
 * whether faces are needed or a group counts as on, and getAPIParams makes a copy in which
 * switched-off corrections are cleared. The rest converts 16-byte identifiers to and from hex
 * text.
 */
#include "parameters/ParamUtils.h"

#include "environment/Environment.h"

#include <cstring>

namespace {

// One row of the table that paramMax searches by exact, case-sensitive name.
struct NamedMax {
    const char* name;
    float max;
};

// Slider maxima that differ from 100.
constexpr NamedMax kParamMax[] = {
    {"iStrength", 150.0f},     {"iTCC", 200.0f},           {"fTintScale", 1.5f},
    {"iNoiseSensitivity", 6.0f}, {"fSkinToneScale", 1.0f}, {"fContrast", 1.0f},
    {"shrp_scal_1", 2.0f},     {"iBlackEnhance", 25.0f},   {"iFinishPositiveContrast", 200.0f},
    {"iLocalContrast", 50.0f}, {"iSkinDepth", 200.0f},
};

int clampStrength(int s) { return s < -100 ? -100 : (s > 100 ? 100 : s); }

// The slider rule of uberParams: -100 gives 0, 0 keeps the base, +100 gives the maximum.
float scaleToMax(float v, float maxValue, int s)
{
    // With v = 50 and a maximum of 150, s = 50 gives 100 and s = -50 gives 25. A base above the
    // maximum is pulled down to it by a positive s.
    if (s > 0)
        return v + (maxValue - v) * static_cast<float>(s) / 100.0f;
    return v * static_cast<float>(s + 100) / 100.0f;
}

void scaleInt(int32_t& field, const int32_t base, const char* name, int s)
{
    field = static_cast<int32_t>(scaleToMax(static_cast<float>(base), paramMax(name), s));
}

void scaleFloat(float& field, const float base, const char* name, int s)
{
    field = scaleToMax(base, paramMax(name), s);
}

// Moves a symmetric offset (-limit .. limit) with the slider.
int32_t scaleOffset(int32_t v, int limit, int s)
{
    // The slider ends land on -limit and +limit, and 0 keeps v. For v = 0 and limit 30, s = 50
    // gives 15 and s = -50 gives 0 + 30 halved, less 30, which is -15.
    const float fv = static_cast<float>(v);
    const float fl = static_cast<float>(limit);
    if (s > 0)
        return static_cast<int32_t>(fv + (fl - fv) * static_cast<float>(s) / 100.0f);
    return static_cast<int32_t>((fv + fl) * static_cast<float>(s + 100) / 100.0f - fl);
}

// False only when the automatic mode is on and the three strengths are all zero; a negative
// strength counts as set.
bool skintoneRule(const LMVParams* p)
{
    return !p->bSkintoneAuto || p->iSkintoneAutoStrength != 0 || p->iSkintoneStrengthLut != 0
        || p->iSkintoneStrengthExposure != 0;
}

} // namespace

float paramMax(const char* name)
{
    // A null name skips the search and gets the same 100 as an unlisted one.
    if (name) {
        for (const NamedMax& entry : kParamMax) {
            if (std::strcmp(entry.name, name) == 0)
                return entry.max;
        }
    }
    return 100.0f;
}

float uber(float base, float low, float high, int strength)
{
    // Zero takes the second formula, where the factor is 100 / 100 and base comes back. With base
    // 20, low 0 and high 100, strength 50 gives 60 and -50 gives 10.
    const int s = clampStrength(strength);
    if (s > 0)
        return base + (high - base) * static_cast<float>(s) / 100.0f;
    return low + (base - low) * static_cast<float>(s + 100) / 100.0f;
}

int uberWithOffset(int value, int offset)
{
    // The two extremes are moved in by one because each would make one of the divisors below zero.
    if (offset == 100)
        offset = 99;
    else if (offset == -100)
        offset = -99;
    int r;
    // The ranges on either side of the shifted neutral point are stretched separately, in integer
    // arithmetic. With offset 50, value 150 gives r = 0 and returns 100, value 200 gives 50 * 100
    // / 50 and returns 200, and value 75 gives 7500 / 150 - 100 = -50 and returns 50.
    if (value - 100 - offset > 0)
        r = (value - 100 - offset) * 100 / (100 - offset);
    else
        r = value * 100 / (offset + 100) - 100;
    return static_cast<int>(static_cast<float>(r) + 100.0f);
}

// The scaled values are computed from the base block and not from earlier output, so repeated
// slider moves do not add up. A null out does nothing.
void uberParams(LMVParams* out, const UberSettings& settings)
{
    if (!out)
        return;
    // c is the slider position with neutral moved to 100, and s is its distance from neutral. At s
    // = 0 the scaling formulas return their base values.
    const int c = uberWithOffset(settings.uberValue, settings.uberOffset);
    const int s = clampStrength(c - 100);
    const LMVParams& b = settings.baseParams;
    // The whole block is copied first, so fields that are not scaled below keep their base values.
    std::memcpy(out, &b, sizeof(LMVParams));

    if (out->bGroupTone && out->bExposure && c != 100)
        out->bUseAutomaticStrengthSelection = false; // so that the scaled iStrength is used

    scaleFloat(out->fTintScale, b.fTintScale, "fTintScale", s);
    scaleInt(out->iTCC, b.iTCC, "iTCC", s);
    scaleInt(out->iStrength, b.iStrength, "iStrength", s);
    scaleFloat(out->fContrast, b.fContrast, "fContrast", s);
    scaleFloat(out->shrp_scal_1, b.shrp_scal_1, "shrp_scal_1", s);
    scaleFloat(out->fSkinToneScale, b.fSkinToneScale, "fSkinToneScale", s);

    // The two noise offsets move in opposite directions. From a base of 0 with c = 150, the
    // strength offset becomes 15, while the detail offset is scaled with -50 and becomes -2.5,
    // stored as -2.
    out->nr_iStrengthOffset = scaleOffset(b.nr_iStrengthOffset, 30, s);
    // The detail offset moves against the slider.
    out->nr_iDetailOffset = scaleOffset(b.nr_iDetailOffset, 5, clampStrength(100 - c));

    // When this test fails, the retouching strengths keep the base values from the copy above.
    if (!Environment::isHalcyra()) {
        scaleInt(out->iSkinDepth, b.iSkinDepth, "iSkinDepth", s);
        scaleInt(out->iLumivosmooth, b.iLumivosmooth, "iLumivosmooth", s);
        scaleInt(out->iTeeth, b.iTeeth, "iTeeth", s);
        scaleInt(out->iFaceslim, b.iFaceslim, "iFaceslim", s);
        scaleInt(out->iEyeenh, b.iEyeenh, "iEyeenh", s);
        scaleInt(out->iEyeenl, b.iEyeenl, "iEyeenl", s);
        scaleInt(out->iEyecirc, b.iEyecirc, "iEyecirc", s);
        scaleInt(out->iCatchlight, b.iCatchlight, "iCatchlight", s);
        scaleInt(out->iBlemish, b.iBlemish, "iBlemish", s);
        scaleInt(out->iDeflash, b.iDeflash, "iDeflash", s);
        scaleInt(out->iDepthVolume, b.iDepthVolume, "iDepthVolume", s);
        scaleInt(out->iSkinToning, b.iSkinToning, "iSkinToning", s);
        scaleInt(out->iBlush, b.iBlush, "iBlush", s);
        scaleInt(out->iLipSharpen, b.iLipSharpen, "iLipSharpen", s);
    }

    scaleInt(out->iBlackEnhance, b.iBlackEnhance, "iBlackEnhance", s);
    scaleInt(out->iHighlightPreservation, b.iHighlightPreservation, "iHighlightPreservation", s);
    scaleInt(out->iFidelity, b.iFidelity, "iFidelity", s);
    scaleInt(out->iLightDiffusion, b.iLightDiffusion, "iLightDiffusion", s);
    scaleInt(out->iBuiltinInLutSky, b.iBuiltinInLutSky, "iBuiltinInLutSky", s);
    scaleInt(out->iBuiltinInLutFoliageGreen, b.iBuiltinInLutFoliageGreen, "iBuiltinInLutFoliageGreen", s);
    scaleInt(out->iBuiltinInLutFoliageBrown, b.iBuiltinInLutFoliageBrown, "iBuiltinInLutFoliageBrown", s);
    scaleInt(out->iFinishPositiveContrast, b.iFinishPositiveContrast, "iFinishPositiveContrast", s);
    scaleInt(out->iLocalContrast, b.iLocalContrast, "iLocalContrast", s);
}

// An operation counts only if its own flag is on and its strength is above zero, and, for the
// first four blocks, if its group is on too. A null block needs no faces.
bool dependsOnFacelist(const LMVParams* p)
{
    if (!p)
        return false;
    if (p->bGroupSkin
        && ((p->bSmooth && p->iLumivosmooth > 0) || (p->bBlemish && p->iBlemish > 0)
            || (p->bDeFlash && p->iDeflash > 0)))
        return true;
    if (p->bGroupMakeup
        && ((p->bSkinToning && p->iSkinToning > 0) || (p->bBlush && p->iBlush > 0)))
        return true;
    if (p->bGroupFace
        && ((p->bLipSharpen && p->iLipSharpen > 0) || (p->bTeeth && p->iTeeth > 0)
            || (p->bDepthVolume && p->iDepthVolume > 0) || (p->bSlim && p->iFaceslim > 0)))
        return true;
    if (p->bGroupEyes
        && ((p->bEnhance && p->iEyeenh > 0) || (p->bEnlarge && p->iEyeenl > 0)
            || (p->bEyeCirc && p->iEyecirc > 0) || (p->bCatchLight && p->iCatchlight > 0)))
        return true;
    // These five makeup operations are tested without a group switch; bGroupMakeup does not affect
    // them.
    return (p->bMascara && p->iMascara > 0) || (p->bEyeshadow && p->iEyeshadow > 0)
        || (p->bEyeliner && p->iEyeliner > 0) || (p->bLipstick && p->iLipstick > 0)
        || (p->bLipliner && p->iLipliner > 0);
}

// This value also serves as the failure result of guidFromString, so callers can compare against
// it.
LMV_GUID zeroGuid()
{
    LMV_GUID g;
    std::memset(g.data, 0, sizeof(g.data));
    return g;
}

std::string stringFromGuid(const LMV_GUID& guid)
{
    static const char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHex[guid.data[i] >> 4];
        text[2 * i + 1] = kHex[guid.data[i] & 0x0f];
    }
    return text;
}

LMV_GUID guidFromString(const char* text)
{
    // Sixteen two-digit hex numbers from the start of the text, either case; blanks before a
    // number are passed over as a formatted read would. Anything short of that is no identifier.
    LMV_GUID g = zeroGuid();
    if (!text)
        return g;
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Bytes are collected in a second value, so that a failure halfway returns the untouched zero
    // identifier and not a partly filled one.
    LMV_GUID out = zeroGuid();
    const char* p = text;
    for (int i = 0; i < 16; ++i) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')
            ++p;
        const int hi = hexValue(p[0]);
        // The second character is read only when the first was a hex digit, which keeps the scan
        // from passing the terminator. A blank between the two digits of a pair therefore fails,
        // while text after the sixteenth pair is ignored.
        const int lo = hi < 0 ? -1 : hexValue(p[1]);
        if (hi < 0 || lo < 0)
            return g;
        out.data[i] = static_cast<unsigned char>(hi * 16 + lo);
        p += 2;
    }
    return out;
}

LMV_GUID guidFromString(const std::string& text) { return guidFromString(text.c_str()); }

bool groupIsOn(const char* groupName, const LMVParams* p)
{
    if (!p)
        return false;
    // A null name becomes empty text, matches none of the names and falls through to the last
    // return.
    const std::string name = groupName ? groupName : "";
    // Before version 6 skin depth counted towards Tone and bInfrared towards Skin. The version
    // comes from the environment, not from the block's lvVersion.
    const bool oldVersion = Environment::lvversion() < 6;
    if (name == "Tone")
        return p->bContrast || p->bExposure || p->bLightDiffusion || p->bFinishPositiveContrast
            || p->bHighlightPreservation || p->bLocalContrast || (oldVersion && p->bSkinDepth);
    if (name == "Color")
        return p->bDCF || p->bVibrancy || p->bAbnormalTintRemoval || p->bBuiltinOutLutVibrancy
            || p->bBuiltinInLutSky || p->bBuiltinInLutFoliage;
    if (name == "Details")
        return p->nr_bEnabled || p->bSharpen;
    if (name == "Face")
        return p->bTeeth || p->bSlim || p->bLipSharpen || p->bPortraitLight;
    if (name == "Eyes")
        return p->bEnhance || p->bEnlarge || p->bEyeCirc || p->bCatchLight || p->iRedEye == 1;
    if (name == "Skin")
        return p->bBlemish || p->bSmooth || p->bDeFlash || (oldVersion && p->bInfrared);
    if (name == "Makeup")
        return p->bBlush || p->bSkinToning;
    if (name == "Looks")
        return p->boutLUT;
    if (name == "Preprocess")
        return p->binLUT || p->bPreprocessEV || p->bNeutralDensity;
    if (name == "QuickCorrect")
        return p->iDeltaR != 0 || p->iDeltaG != 0 || p->iDeltaB != 0;
    if (name == "Skintone")
        return skintoneRule(p);
    // Reached for a name not matched above; here bSkintone must be on as well.
    return p->bSkintone && skintoneRule(p);
}

bool getAPIParams(LMVParams* out, const LMVParams* in)
{
    if (!out || !in)
        return false;
    // The edits below work on this copy, so the caller's input block stays as it was.
    std::memcpy(out, in, sizeof(LMVParams));
    if (!out->bGroupTone) {
        out->bExposure = out->bContrast = out->bLightDiffusion = false;
        out->bFinishPositiveContrast = out->bLocalContrast = out->bHighlightPreservation = false;
    }
    if (!out->bGroupSkintone)
        out->bSkinDepth = out->bInfrared = false;
    if (!out->bGroupColor) {
        out->bVibrancy = out->bDCF = out->bAbnormalTintRemoval = false;
        out->bBuiltinOutLutVibrancy = out->bBuiltinInLutSky = out->bBuiltinInLutFoliage = false;
    }
    if (!out->bGroupDetails)
        out->bSharpen = out->nr_bEnabled = false;
    if (!out->bGroupFace)
        out->bSlim = out->bTeeth = out->bLipSharpen = false;
    // The value is reduced to exactly 0 or 1: a 2 becomes 0 even when the eye group is on.
    out->iRedEye = (out->bGroupEyes && out->iRedEye == 1) ? 1 : 0;
    if (!out->bGroupEyes)
        out->bEnhance = out->bEnlarge = out->bEyeCirc = out->bCatchLight = false;
    if (!out->bGroupSkin)
        out->bSmooth = out->bBlemish = out->bDeFlash = false;
    if (!out->bGroupMakeup)
        out->bSkinToning = out->bBlush = false;
    if (!out->bGroupLooks)
        out->boutLUT = false;
    if (!out->bGroupPreprocess)
        out->binLUT = out->bPreprocessEV = false;

    // Pairs an amount with its switch through member pointers, so one loop can treat the ten
    // finishing corrections alike. A new pair needs only another row.
    struct FinishPair {
        int32_t LMVParams::*amount;
        bool LMVParams::*flag;
    };
    static const FinishPair kFinish[] = {
        {&LMVParams::iFinishTemp, &LMVParams::bFinishTemp},
        {&LMVParams::iFinishTint, &LMVParams::bFinishTint},
        {&LMVParams::iFinishExposure, &LMVParams::bFinishExposure},
        {&LMVParams::iFinishBlacks, &LMVParams::bFinishBlacks},
        {&LMVParams::iFinishShadows, &LMVParams::bFinishShadows},
        {&LMVParams::iFinishHighlights, &LMVParams::bFinishHighlights},
        {&LMVParams::iFinishWhites, &LMVParams::bFinishWhites},
        {&LMVParams::iFinishSaturation, &LMVParams::bFinishSaturation},
        {&LMVParams::iFinishVibrancy, &LMVParams::bFinishVibrancy},
        {&LMVParams::iFinishContrast, &LMVParams::bFinishContrast},
    };
    // The amount itself is cleared, so code that reads only the number also sees the correction as
    // off.
    for (const FinishPair& f : kFinish) {
        if (!(out->*f.flag))
            out->*f.amount = 0;
    }
    if (!out->bGroupQuickCorrect)
        out->iDeltaR = out->iDeltaG = out->iDeltaB = 0;
    if (!out->bDynamic)
        out->iDynamic = out->iDynamicWB = 0;
    // False has two meanings for the caller: a null argument, with nothing written, or a finished
    // copy whose dynamic model is on.
    return !out->bDynamic;
}
