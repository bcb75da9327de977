/*
 * Builds the export text from top to bottom in one Writer: the version note if it applies, a
 * banner, the sections of the base layer, three layer sections and an end mark. The section
 * functions append to the same text, so the order of the calls is the order of the lines. They
 * work on reduced copies of the layers and leave the spelling of a statement to Writer, which
 * knows the flavour. A tool that is off is mostly written with zeros instead of being left out, so
 * that pasted code also clears what the record held before. Optional lines are the note, the
 * second selective colour set and a mask type without a name.
 */
#include "parameters/SdkParameterExport.h"

#include "document/QLMVParams.h"
#include "parameters/ParamUtils.h"

#include <QStringList>

namespace {

// One flavour's way of writing lines.
class Writer {
public:
    // The prefix is put before each member name, so callers pass names such as "core.bDCF" and the
    // line becomes "param.core.bDCF=true;" or "Lmv.m_Param.core.bDCF=true;".
    explicit Writer(bool cSharp) : m_cSharp(cSharp), m_prefix(cSharp ? "Lmv.m_Param." : "param.") {}

    // Grows with each call and is never cleared; getAPIStringV10 adds the end mark to it directly
    // and returns it.
    QString text;

    // Adds neither prefix nor line break: the caller's text has to bring its own "\n", or the next
    // assignment lands behind a // comment and is lost to the compiler.
    void raw(const char* line) { text += QString::fromUtf8(line); }
    void assign(const QString& member, const QString& value) { text += m_prefix + member + "=" + value + ";\n"; }
    void flag(const QString& member, bool v) { assign(member, v ? "true" : "false"); }
    void integer(const QString& member, int v) { assign(member, QString::number(v)); }
    // Fixed point with two decimals and an f; `zeroText` where the table gives "0.0f".
    void real(const QString& member, float v) { assign(member, QString::number(double(v), 'f', 2) + "f"); }
    // The two zeros are spelled differently: a tool that is off gives "0.0f", while one that is on
    // with the value 0 goes through real() and gives "0.00f".
    void realOrZero(const QString& member, bool on, float v)
    {
        if (on)
            real(member, v);
        else
            assign(member, "0.0f");
    }
    // Mask geometry needs more digits than the strengths, so it gets eight decimals: 0.25 becomes
    // "0.25000000f". QString::number uses a decimal point whatever the user's locale is, which
    // keeps the text valid source.
    void maskReal(const QString& member, float v) { assign(member, QString::number(double(v), 'f', 8) + "f"); }
    // An enumeration: the bare name in C and C++, "Type.NAME" (or its own C# form) in C#.
    void enumeration(const QString& member, const QString& type, const QString& name, const QString& cSharpForm = {})
    {
        assign(member, m_cSharp ? (cSharpForm.isEmpty() ? type + "." + name : cSharpForm) : name);
    }
    // The C and C++ form copies into a character array, which cannot be assigned to, hence strcpy.
    // When the LUT is off, the stored identifier is ignored and 32 zeros are written. The C# form
    // has spaces around its "=", unlike assign(), so a search for "guid=" does not find it.
    void guid(const QString& member, const LMV_GUID& g, bool on)
    {
        const QString digits = on ? QString::fromStdString(stringFromGuid(g)) : QString(32, QLatin1Char('0'));
        if (m_cSharp)
            text += m_prefix + member + " = \"" + digits + "\";\n";
        else
            text += "strcpy(" + m_prefix + member + ",\"" + digits + "\");\n";
    }
    // "name[i]" in C and C++, "namei" in C#.
    QString indexed(const QString& name, int i) const
    {
        return m_cSharp ? name + QString::number(i) : name + "[" + QString::number(i) + "]";
    }
    bool cSharp() const { return m_cSharp; }

private:
    bool m_cSharp;
    QString m_prefix;
};

// The table is indexed by the stored value, so its order must follow the numbering of eTintMode. A
// value outside 0 to 3 comes back as its digits.
QString tintModeName(int v)
{
    static const char* const names[] = {"TINTCORRECT_AGGRESSIVE", "TINTCORRECT_DEFAULT", "TINTCORRECT_CONSERVATIVE",
                                        "TINTCORRECT_STRONGEST"};
    return v >= 0 && v <= 3 ? names[v] : QString::number(v);
}

// The numbering has a gap: 4 has no name and comes back as "4", as does any other unlisted number
// in its own digits. That is why this is a switch and not a table like the one for the tint modes.
QString biasModeName(int v)
{
    switch (v) {
    case 0: return "BIAS_NONE";
    case 1: return "BIAS_ASIAN_PREFERENCE";
    case 2: return "BIAS_AVERAGE_PREFERENCE";
    case 3: return "BIAS_BRIGHTER_PREFERENCE";
    case 5: return "BIAS_AUTO";
    default: return QString::number(v);
    }
}

// Writes 8 entries of 7 values, 56 lines. The parameter is a reference to an array of exactly 8,
// so a set of another length does not compile.
void selectiveColourLines(Writer& w, const LMVP_SELECTIVECOLOR (&set)[8], bool second)
{
    for (int i = 0; i < 8; ++i) {
        // The first set follows the flavour, selectiveColor[3] or selectiveColor3, while the
        // second set keeps its brackets in C# too: selectiveColor2[3]. Passing the second set
        // through indexed() would change the C# names.
        const QString base = second ? "core.selectiveColor2[" + QString::number(i) + "]" : w.indexed("core.selectiveColor", i);
        const LMVP_SELECTIVECOLOR& s = set[i];
        w.integer(base + ".r", s.r);
        w.integer(base + ".a", s.a);
        w.integer(base + ".m", s.m);
        w.integer(base + ".p", s.p);
        w.integer(base + ".H", s.H);
        w.integer(base + ".S", s.S);
        w.integer(base + ".L", s.L);
    }
}

void coreLines(Writer& w, const LMVParams& p)
{
    w.raw("// LMVCOREPARAM\n");
    // A derived switch: one of these ten tools being on is enough. A new core tool that should
    // switch the block on by itself has to be added to this condition.
    w.flag("core.bEnabled", p.bAbnormalTintRemoval || p.bExposure || p.bContrast || p.bVibrancy || p.bDCF ||
                                p.bSharpen || p.bLightDiffusion || p.bInfrared || p.bLocalContrast || p.bSkinDepth);
    w.flag("core.bAbnormalTintRemoval", p.bAbnormalTintRemoval);
    w.enumeration("core.eTintMode", "TINTCORRECTION", tintModeName(p.eTintMode));
    w.real("core.fTintScale", p.fTintScale);
    w.flag("core.bVibrancy", p.bVibrancy);
    // The strength of vibrancy is held in iTCC, and it is written even when bVibrancy is false.
    w.integer("core.iVibrancy", p.iTCC);
    // Automatic strength is reported only together with exposure. With exposure off, iStrength
    // below is written as 0 as well, whereas the two limits keep their stored values.
    w.flag("core.bUseAutomaticStrengthSelection", p.bUseAutomaticStrengthSelection && p.bExposure);
    static const char* const aggressiveness[] = {"CONSERVATIVE", "MODERATE", "AGGRESSIVE"};
    const int a = p.eAggressiveness;
    // The range check guards the table access. For 1 the C text is AGGRESSIVENESS_MODERATE and the
    // C# text AGGRESSIVENESS.MODERATE, which is why the C# form is passed explicitly; other values
    // are written as plain numbers.
    if (a >= 0 && a <= 2)
        w.enumeration("core.eAggressiveness", "AGGRESSIVENESS", QString("AGGRESSIVENESS_") + aggressiveness[a],
                      QString("AGGRESSIVENESS.") + aggressiveness[a]);
    else
        w.assign("core.eAggressiveness", QString::number(a));
    w.integer("core.iMaxStrength", p.iMaxStrength);
    w.integer("core.iMinStrength", p.iMinStrength);
    w.integer("core.iStrength", p.bExposure ? p.iStrength : 0);
    w.flag("core.bContrast", p.bContrast);
    // The fraction becomes a whole percentage, and int() cuts toward zero instead of rounding:
    // -0.257 gives -25.7 and is written as -25.
    w.integer("core.iContrast", int(p.fContrast * 100.0f));
    w.enumeration("core.eContrastMode", "CONTRASTMODE", p.eContrastMode == 0 ? "HIGH_CONTRAST" : "HIGH_DEFINITION");
    w.integer("core.iBlackEnhancement", p.iBlackEnhance);
    w.flag("core.bHighlightPreservation", p.bHighlightPreservation);
    w.integer("core.iHighlightPreservation", p.iHighlightPreservation);
    w.flag("core.bSharpen", p.bSharpen);
    w.realOrZero("core.fSharpenScale", p.bSharpen, p.shrp_scal_1);
    w.flag("core.bDCF", p.bDCF);
    // The C# names say FIDELITY where the C names say DCF, so the usual "Type.NAME" form would be
    // wrong here and the fourth argument replaces it.
    w.enumeration("core.eDCFMode", "DCFMODE", p.eDCFMode == 0 ? "DCF_STANDARD" : "DCF_VIVID",
                  p.eDCFMode == 0 ? "DCFMODE.FIDELITY_STANDARD" : "DCFMODE.FIDELITY_VIVID");
    // Stored as a percentage, exported as a fraction: 75 becomes "0.75f".
    w.real("core.fDCF", float(p.iFidelity) / 100.0f);
    w.flag("core.bLightDiffusion", p.bLightDiffusion);
    w.real("core.fLightDiffusion", float(p.iLightDiffusion) / 100.0f);
    w.flag("core.bUseFAE", p.bFAE);
    // Mode 1 follows the tools and is true when contrast or exposure is on; mode 2 is false; any
    // other mode, 0 included, is true.
    const bool dynamicRange = p.iDynamicRangeMode == 1 ? (p.bContrast || p.bExposure) : p.iDynamicRangeMode != 2;
    w.flag("core.bDynamicRange", dynamicRange);
    w.flag("core.bLocalContrast", p.bLocalContrast);
    w.integer("core.iLocalContrast", p.iLocalContrast);
    // Both the group and the tool must be on. Otherwise the type, the strengths and the automatic
    // flag are all written as off, so no stale setting reaches the text.
    const bool skintone = p.bGroupSkintone && p.bSkintone;
    w.integer("core.iSkintoneType", skintone ? p.iSkintoneType : 0);
    w.integer("core.iSkintoneStrengthLut", skintone ? p.iSkintoneStrengthLut : 0);
    w.integer("core.iSkintoneStrengthExposure", skintone ? p.iSkintoneStrengthExposure : 0);
    w.flag("core.bSkintoneAuto", skintone && p.bSkintoneAuto);
    w.integer("core.iSkintoneAutoStrength", skintone ? p.iSkintoneAutoStrength : 0);
    // One condition governs the bias mode and its scale, so they go off together, as BIAS_NONE and
    // "0.0f". When on, the scale may be negative: a depth of -5 is written as "-0.05f".
    const bool depth = p.bGroupSkintone && p.bSkinDepth;
    w.enumeration("core.eBiasMode", "BIASMODE", biasModeName(depth ? p.eBiasMode : 0));
    w.realOrZero("core.fBiasScale", depth, float(p.iSkinDepth) / 100.0f);
    w.flag("core.bInfrared", p.bGroupSkintone && p.bInfrared);
    w.realOrZero("core.fInfrared", p.bGroupSkintone && p.bInfrared, p.fSkinToneScale);
    w.integer("core.iSplitColorWarm", p.bSplitColor ? p.iSplitColorWarm : 0);
    w.integer("core.iSplitColorCold", p.bSplitColor ? p.iSplitColorCold : 0);
    w.flag("core.bSelectiveColor", p.bSelectiveColor);
    selectiveColourLines(w, p.selectiveColor, false);
    // The first set is written even when its flag is off, but the second leaves no trace when off.
    // When on it adds 57 lines, the flag and 56 values.
    if (p.bSelectiveColor2) {
        w.flag("core.bSelectiveColor2", true);
        selectiveColourLines(w, p.selectiveColor2, true);
    }
}

void dp2NrReLines(Writer& w, const LMVParams& p)
{
    w.raw("\n// DP2Param - AI White Balance \n");
    w.flag("dp2.bEnabled", p.dp2_bEnable);
    w.flag("dp2.bAuto", p.dp2_bAuto);
    w.integer("dp2.iDeltaR", p.dp2_iDeltaR);
    w.integer("dp2.iDeltaG", p.dp2_iDeltaG);
    w.integer("dp2.iDeltaB", p.dp2_iDeltaB);
    w.raw("\n// LMVNRPARAM - Noise Removal\n");
    w.flag("nr.bEnabled", p.nr_bEnabled);
    w.integer("nr.iPreset", p.nr_iPreset);
    w.integer("nr.iStrengthOffset", p.nr_iStrengthOffset);
    w.integer("nr.iDetailOffset", p.nr_iDetailOffset);
    w.raw("\n// LMVREPARAM - Red Eye Correction\n");
    // The red eye level is reduced to a flag: any level above 0 switches the correction on, and
    // the level itself is not written.
    w.flag("re.bEnabled", p.iRedEye > 0);
}

void fbLines(Writer& w, const LMVParams& p)
{
    w.raw("\n// LMVFBPARAM - Face Beautification\n");
    // A face tool counts here only if it is on and its level is above 0. With smoothing alone
    // switched on at level 0, fb.bEnabled is false although fb.bSmooth is still written as true.
    const bool any = (p.bSmooth && p.iLumivosmooth > 0) || (p.bSkinToning && p.iSkinToning > 0) ||
                     (p.bBlush && p.iBlush > 0) || (p.bLipSharpen && p.iLipSharpen > 0) || (p.bTeeth && p.iTeeth > 0) ||
                     (p.bSlim && p.iFaceslim > 0) || (p.bEnhance && p.iEyeenh > 0) || (p.bEnlarge && p.iEyeenl > 0) ||
                     (p.bEyeCirc && p.iEyecirc > 0) || (p.bCatchLight && p.iCatchlight > 0) ||
                     (p.bBlemish && p.iBlemish > 0) || (p.bDeFlash && p.iDeflash > 0) ||
                     (p.bMascara && p.iMascara > 0) || (p.bEyeshadow && p.iEyeshadow > 0) ||
                     (p.bEyeliner && p.iEyeliner > 0) || (p.bLipstick && p.iLipstick > 0) ||
                     (p.bDepthVolume && p.iDepthVolume > 0) || (p.bLipliner && p.iLipliner > 0);
    w.flag("fb.bEnabled", any);
    // Writes a switch and its level together, and the level becomes 0 when the switch is off,
    // whatever value is stored.
    auto pair = [&](const QString& flagName, bool on, const QString& levelName, int level) {
        w.flag(flagName, on);
        w.integer(levelName, on ? level : 0);
    };
    pair("fb.bSmooth", p.bSmooth, "fb.iSmoothLevel", p.iLumivosmooth);
    w.enumeration("fb.eSmoothMode", "SKINMODE", p.eSmoothMode == 0 ? "SKINMODE_FACE" : "SKINMODE_BODY");
    w.enumeration("fb.eSmoothType", "SKINSMOOTHTYPE",
                  p.eSmoothType == 0   ? "SKINSMOOTHTYPE_SUBTLE"
                  : p.eSmoothType == 1 ? "SKINSMOOTHTYPE_DEFAULT"
                                       : "SKINSMOOTHTYPE_SUPERSMOOTH");
    pair("fb.bEnlarge", p.bEnlarge, "fb.iEnlargeLevel", p.iEyeenl);
    pair("fb.bEnhance", p.bEnhance, "fb.iEnhanceLevel", p.iEyeenh);
    pair("fb.bEyeCirc", p.bEyeCirc, "fb.iEyeCirc", p.iEyecirc);
    pair("fb.bTeeth", p.bTeeth, "fb.iTeethLevel", p.iTeeth);
    pair("fb.bBlemish", p.bBlemish, "fb.iBlemish", p.iBlemish);
    pair("fb.bSlim", p.bSlim, "fb.iSlim", p.iFaceslim);
    pair("fb.bDeFlash", p.bDeFlash, "fb.iDeFlash", p.iDeflash);
    pair("fb.bCatchLight", p.bCatchLight, "fb.iCatchLight", p.iCatchlight);
    w.integer("fb.iCatchLightMode", p.iCatchLightMode);
    pair("fb.bSkinToning", p.bSkinToning, "fb.iSkinToning", p.iSkinToning);
    w.enumeration("fb.eSkinToningMode", "SKINMODE", p.eSkinToningMode == 0 ? "SKINMODE_FACE" : "SKINMODE_BODY");
    static const char* const toning[] = {"SKINTONINGTYPE_WHITE", "SKINTONINGTYPE_PALE", "SKINTONINGTYPE_WARM",
                                         "SKINTONINGTYPE_TAN"};
    const int t = p.eSkinToningType;
    // Everything outside 0 to 3 becomes SKINTONINGTYPE_FOUNDATION, so there is no numeric fallback
    // here as there is for the tint and bias modes.
    w.enumeration("fb.eSkinToningType", "SKINTONINGTYPE", t >= 0 && t <= 3 ? toning[t] : "SKINTONINGTYPE_FOUNDATION");
    pair("fb.bLipSharpen", p.bLipSharpen, "fb.iLipSharpen", p.iLipSharpen);
    w.enumeration("fb.eLipSharpenType", "LIPSHARPENTYPE",
                  p.eLipSharpenType == 0   ? "LIPSHARPENTYPE_FINE"
                  : p.eLipSharpenType == 1 ? "LIPSHARPENTYPE_MEDIUM"
                                           : "LIPSHARPENTYPE_COARSE");
    pair("fb.bBlush", p.bBlush, "fb.iBlush", p.iBlush);
    pair("fb.bDepthVolume", p.bDepthVolume, "fb.iDepthVolume", p.iDepthVolume);
}

// The three LUT lines of the input looks, under `prefix` (".lutInputSky.guid" and so on).
void lookLines(Writer& w, const QString& prefix, const LMVParams& p)
{
    w.guid(prefix + ".lutInputSky.guid", p.guidBuiltinInlutSky, p.bBuiltinInLutSky);
    w.integer(prefix + ".lutInputSky.strength", p.bBuiltinInLutSky ? p.iBuiltinInLutSky : 0);
    // One flag, bBuiltinInLutFoliage, governs both foliage LUTs; green and brown have identifiers
    // and strengths of their own but cannot be switched separately.
    w.guid(prefix + ".lutInputFoliageGreen.guid", p.guidBuiltinInlutFoliageGreen, p.bBuiltinInLutFoliage);
    w.integer(prefix + ".lutInputFoliageGreen.strength", p.bBuiltinInLutFoliage ? p.iBuiltinInLutFoliageGreen : 0);
    w.guid(prefix + ".lutInputFoliageBrown.guid", p.guidBuiltinInlutFoliageBrown, p.bBuiltinInLutFoliage);
    w.integer(prefix + ".lutInputFoliageBrown.strength", p.bBuiltinInLutFoliage ? p.iBuiltinInLutFoliageBrown : 0);
}

// These lines are written whether or not bDynamic is set; that flag only decides whether
// getAPIStringV10 puts the version note on top.
void v3Lines(Writer& w, const LMVParams& p)
{
    w.raw("\n//LVT V3 ADDITIONS\n");
    w.flag("v3.bDynamic", p.bDynamic);
    w.integer("v3.iDynamic", p.iDynamic);
    w.integer("v3.iDynamicWB", p.iDynamicWB);
    w.flag("v3.bPreprocessEV", p.bPreprocessEV);
    w.integer("v3.iPreprocessEV", p.bPreprocessEV ? p.iPreprocessEV : 0);
    w.integer("v3.iNeutralDensity", p.bNeutralDensity ? p.iNeutralDensity : 0);
    w.integer("v3.iColorVibrancy", p.bBuiltinOutLutVibrancy ? p.iBuiltinOutLutVibrancy : 0);
    // Identifier and strength depend on the same flag, so a LUT that is off has 32 zeros and
    // strength 0. The output LUT below follows the same rule.
    w.guid("v3.lutInputCorrective.guid", p.inLUT, p.binLUT);
    w.integer("v3.lutInputCorrective.strength", p.binLUT ? p.iInLUTstrength : 0);
    lookLines(w, "v3", p);
    w.guid("v3.lutOutput.guid", p.outLUT, p.boutLUT);
    w.integer("v3.lutOutput.strength", p.boutLUT ? p.iOutLUTstrength : 0);
    w.raw("\n");
    w.integer("v3.iFinishPositiveContrast", p.bFinishPositiveContrast ? p.iFinishPositiveContrast : 0);
    w.integer("v3.iDeltaR", p.iDeltaR);
    w.integer("v3.iDeltaG", p.iDeltaG);
    w.integer("v3.iDeltaB", p.iDeltaB);
    w.integer("v3.iOutLUTcontrast", p.iOutLUTcontrast);
    w.integer("v3.iOutLUTsaturation", p.iOutLUTsaturation);
}

// k runs from 0 to 2 and is the index in the exported record; p and m belong to layer k + 1 of the
// stack, because stack layer 0 is the base.
void layerLines(Writer& w, int k, const LMVParams& p, const LMVMask& m)
{
    const bool enabled = p.bGroupFinishing;
    // Finishing off changes the remark and forces the mask type to MASK_NONE. The values and the
    // mask geometry are still written, so the section keeps its shape.
    w.raw(enabled ? "\n//This layer is ENABLED\n\n" : "\n//This layer is DISABLED.  Ignore this set of params if you wish\n\n");
    const QString layer = w.indexed("layer", k);
    w.integer(layer + ".iFinishTemp", p.iFinishTemp);
    w.integer(layer + ".iFinishTint", p.iFinishTint);
    w.integer(layer + ".iFinishExposure", p.iFinishExposure);
    w.integer(layer + ".iFinishBlacks", p.iFinishBlacks);
    w.integer(layer + ".iFinishShadows", p.iFinishShadows);
    w.integer(layer + ".iFinishHighlights", p.iFinishHighlights);
    w.integer(layer + ".iFinishWhites", p.iFinishWhites);
    w.integer(layer + ".iFinishSaturation", p.iFinishSaturation);
    w.integer(layer + ".iFinishVibrancy", p.iFinishVibrancy);
    w.integer(layer + ".iFinishContrast", p.iFinishContrast);
    // The looks belong to exported layers 0 and 1; the third has no such lines.
    if (k < 2)
        lookLines(w, layer, p);
    const QString mask = w.indexed("mask", k);
    static const char* const types[] = {"MASK_NONE", "MASK_ALL", "MASK_RADIAL", "MASK_TOP", "MASK_BOTTOM",
                                        "MASK_ROUNDRECT"};
    const bool named = m.type >= 0 && m.type <= 5;
    // A disabled layer gets MASK_NONE whatever its type. An enabled one gets its name for types 0
    // to 5: 2 gives MASK_RADIAL, in C# LMVCORE_MASK_TYPE.LMVCORE_MASK_RADIAL. An enabled layer
    // with another type, such as the custom mask 6 of StackedApply.cpp, gets no type line at all,
    // since there is no name to write.
    if (!enabled || m.type == 0 || named) {
        const QString name = (!enabled || !named) ? QString("MASK_NONE") : QString(types[m.type]);
        w.enumeration(mask + ".type", "LMVCORE_MASK_TYPE", name, "LMVCORE_MASK_TYPE.LMVCORE_" + name);
    }
    w.maskReal(mask + ".centerX", m.centerX);
    w.maskReal(mask + ".centerY", m.centerY);
    w.maskReal(mask + ".width", m.width);
    w.maskReal(mask + ".height", m.height);
    w.maskReal(mask + ".radius", m.radius);
    w.maskReal(mask + ".feather", m.feather);
    w.maskReal(mask + ".angle", m.angle);
    w.maskReal(mask + ".transparency", m.transparency);
    w.flag(mask + ".invert", m.invert);
}

} // namespace

QString getAPIStringV10(QLMVParams* stack, bool forCSharp)
{
    // A missing or empty stack gives an empty string without banner or end mark, so callers can
    // test for isEmpty().
    if (!stack || !stack->params || stack->count() < 1)
        return QString();
    Writer w(forCSharp);
    // Every layer is read through its reduced copy: switched-off tool groups read as off.
    auto reduced = [&](int i) {
        // An index past the end leaves p value-initialised and never touches stack->params, so
        // short stacks are not read out of bounds.
        LMVParams p{};
        if (i < stack->count())
            getAPIParams(&p, &stack->params[i]);
        return p;
    };
    const LMVParams base = reduced(0);
    // The note comes before the banner and ends with a blank line, which moves the banner from the
    // first line to the third.
    if (base.bDynamic)
        w.raw("//NOTE: exported parameters contain parameters not available in LMV SDK prior to v11\n\n");
    if (forCSharp)
        w.raw("//BEGIN C# and .NET code for Image Correction Parameters\n//"
              "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv\n");
    else
        w.raw("//BEGIN C and C++ code for Image Correction Parameters\n//"
              "vvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvvv\n");
    coreLines(w, base);
    dp2NrReLines(w, base);
    fbLines(w, base);
    v3Lines(w, base);
    // The three layer sections; a stack of fewer layers gives zeroed layers with full-image masks.
    for (int k = 0; k < 3; ++k) {
        const LMVMask none{MASK_NONE, 0.5f, 0.5f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, false};
        // Section k takes mask k + 1. `none` is declared in the same pass of the loop because m
        // may refer to it until layerLines returns.
        const LMVMask& m = (k + 1 < stack->count() && stack->masks) ? stack->masks[k + 1] : none;
        layerLines(w, k, reduced(k + 1), m);
    }
    // The 13 marks are U+2227, outside Latin-1, so the result has to be saved or sent in a Unicode
    // encoding to keep them.
    w.text += QStringLiteral("\n//") + QString(13, QChar(0x2227)) + QStringLiteral("\n//END OF PARAMS\n");
    return w.text;
}
