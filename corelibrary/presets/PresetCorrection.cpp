// The "correction" element: layer 0 of a preset's stack as a flat list of text elements, in the
// layout of versions 3 to 6 (read and written) and of version 2 (written).

#include "presets/Preset.h"

#include "environment/Environment.h"
#include "parameters/ParamUtils.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstddef>
#include <cstring>

namespace {

// Each form is a pair of rules: how rowText prints the field and how storeRow parses it. A new
// form that is to be read needs a case in both functions; without one, rowText gives an empty
// element and storeRow drops the text in its default branch.
enum class Form {
    Bool,       // "true"/"false"; read true when the lower-cased text is "true"
    Int,        // decimal
    IntPlus1,   // stored value + 1
    Decimal,    // at most 6 significant digits
    Percent,    // value * 100 truncated; read back / 100
    Guid,       // 32 lowercase hex digits
    SmoothInt,  // an integer whose unreadable text reads as 1
    GradFilter, // the stack's graduated-filter switch
    // Version-2 forms, written only.
    BoolAndSwitch,
    // Like Percent, but limited to 1.0 before scaling, so a field of 1.4 is written as "100".
    PercentCapped,
    // A stored integer divided by 100 and printed as a decimal: 45 becomes "0.45".
    Hundredths
};

// Ties an element name to a byte offset inside LMVParams, so one loop can write all fields. The
// form must agree with the type at that offset: bool for the flags, a 32-bit integer for the Int
// forms, float for Decimal and Percent, LMV_GUID for Guid. The compiler does not check this, and a
// mismatch would read or overwrite neighbouring fields.
struct Row {
    const char* name;
    Form form;
    // Has no meaning for GradFilter, whose value lies in the stack and not in LMVParams.
    size_t offset;
    bool readable;      // false for the rows only the make-up block reads
    size_t switchOffset; // BoolAndSwitch: the group switch
};

// R rows are both written and read. Their last member stays 0 because only BoolAndSwitch looks at
// a second offset.
#define R(name, form, field) {name, Form::form, offsetof(LMVParams, field), true, 0}
// W rows are written in their place in the table, but findRow passes over them, so on reading
// their elements go on to the block readers at the end of the loop in readCorrection.
#define W(name, form, field) {name, Form::form, offsetof(LMVParams, field), false, 0}

// Versions 3 to 6, in the order they are written.
const Row kRows[] = {
    R("tintOn", Bool, bAbnormalTintRemoval),
    R("tintScale", Percent, fTintScale),
    R("TCCOn", Bool, bVibrancy),
    R("TCC", Int, iTCC),
    R("exposureOn", Bool, bExposure),
    R("ASSOn", Bool, bUseAutomaticStrengthSelection),
    R("aggressive", Int, eAggressiveness),
    R("governor", Int, iMaxStrength),
    R("MinStrength", Int, iMinStrength),
    R("contrastOn", Bool, bContrast),
    R("strength", Int, iStrength),
    R("contrast", Percent, fContrast),
    R("sharpenOn", Bool, bSharpen),
    R("shrp_scal_1", Decimal, shrp_scal_1),
    R("skinToneCorrectionOn", Bool, bInfrared),
    R("skinToneScale", Decimal, fSkinToneScale),
    R("DCFOn", Bool, bDCF),
    R("DCF", Int, eDCFMode),
    R("noiseRemovalOn", Bool, nr_bEnabled),
    R("presetNumber", Int, nr_iPreset),
    R("noiseStrength", Int, nr_iStrengthOffset),
    R("noiseDetail", Int, nr_iDetailOffset),
    R("tintMethod", Int, eTintMode),
    R("contrastMode", Int, eContrastMode),
    R("skinDepthOn", Bool, bSkinDepth),
    R("skinDepth", Int, iSkinDepth),
    R("skinDepthBias", Int, eBiasMode),
    R("fbSmoothOn", Bool, bSmooth),
    R("fbSmooth", SmoothInt, iLumivosmooth),
    R("fbSmoothMode", IntPlus1, eSmoothMode),
    R("fbEyeEnlargeOn", Bool, bEnlarge),
    R("fbEyeEnlarge", Int, iEyeenl),
    R("fbEyeEnhanceOn", Bool, bEnhance),
    R("fbEyeEnhance", Int, iEyeenh),
    R("fbTeethOn", Bool, bTeeth),
    R("fbTeeth", Int, iTeeth),
    R("bComplexionAdjustment", Bool, bComplexionAdjustment),
    R("lvOpacity", Int, lvOpacity),
    R("fbEyeCirclesOn", Bool, bEyeCirc),
    R("fbEyeCircles", Int, iEyecirc),
    R("fbCatchlightOn", Bool, bCatchLight),
    R("fbCatchlight", Int, iCatchlight),
    R("fbFaceSlimOn", Bool, bSlim),
    R("fbFaceSlim", Int, iFaceslim),
    R("fbBlemishOn", Bool, bBlemish),
    R("fbBlemish", Int, iBlemish),
    R("fbDeflashOn", Bool, bDeFlash),
    R("fbDeflash", Int, iDeflash),
    R("fbCatchlightMode", Int, iCatchLightMode),
    R("fbDepthVolumeOn", Bool, bDepthVolume),
    R("fbDepthVolume", Int, iDepthVolume),
    R("iDynamicRangeMode", Int, iDynamicRangeMode),
    R("fbEyeCircles", Int, iEyecirc), // the value of row 40 once more
    W("fbSkinToningOn", Bool, bSkinToning),
    W("fbSkinToning", Int, iSkinToning),
    W("fbSkinToningMode", IntPlus1, eSkinToningMode),
    W("fbSkinToningType", IntPlus1, eSkinToningType),
    R("fbSmoothType", IntPlus1, eSmoothType),
    R("fbLipSharpOn", Bool, bLipSharpen),
    R("fbLipSharp", Int, iLipSharpen),
    R("fbLipSharpType", IntPlus1, eLipSharpenType),
    W("fbBlushOn", Bool, bBlush),
    W("fbBlush", Int, iBlush),
    R("lightDiffusionOn", Bool, bLightDiffusion),
    R("iBlackEnhance", Int, iBlackEnhance),
    R("iHighlightPreservation", Int, iHighlightPreservation),
    R("bHighlightPreservation", Bool, bHighlightPreservation),
    R("inLUT", Guid, inLUT),
    R("binLUT", Bool, binLUT),
    R("outLUT", Guid, outLUT),
    R("boutLUT", Bool, boutLUT),
    R("iOutLUTstrength", Int, iOutLUTstrength),
    R("iInLUTstrength", Int, iInLUTstrength),
    R("bFAE", Bool, bFAE),
    R("bPreprocessEV", Bool, bPreprocessEV),
    R("iPreprocessEV", Int, iPreprocessEV),
    R("bNeutralDensity", Bool, bNeutralDensity),
    R("iNeutralDensity", Int, iNeutralDensity),
    R("bBuiltinOutLutVibrancy", Bool, bBuiltinOutLutVibrancy),
    R("iBuiltinOutLutVibrancy", Int, iBuiltinOutLutVibrancy),
    R("bBuiltinInLutSky", Bool, bBuiltinInLutSky),
    R("guidBuiltinInlutSky", Guid, guidBuiltinInlutSky),
    R("iBuiltinInLutSky", Int, iBuiltinInLutSky),
    R("bBuiltinInLutFoliage", Bool, bBuiltinInLutFoliage),
    R("guidBuiltinInlutFoliageGreen", Guid, guidBuiltinInlutFoliageGreen),
    R("iBuiltinInLutFoliageGreen", Int, iBuiltinInLutFoliageGreen),
    R("guidBuiltinInlutFoliageBrown", Guid, guidBuiltinInlutFoliageBrown),
    R("iBuiltinInLutFoliageBrown", Int, iBuiltinInLutFoliageBrown),
    R("iLightDiffusion", Int, iLightDiffusion),
    R("iFidelity", Int, iFidelity),
    R("iDeltaR", Int, iDeltaR),
    R("iDeltaG", Int, iDeltaG),
    R("iDeltaB", Int, iDeltaB),
    R("iFinishPositiveContrast", Int, iFinishPositiveContrast),
    R("bFinishPositiveContrast", Bool, bFinishPositiveContrast),
    R("iLocalContrast", Int, iLocalContrast),
    R("bLocalContrast", Bool, bLocalContrast),
    R("iDynamic", Int, iDynamic),
    R("bDynamic", Bool, bDynamic),
    R("iDynamicWB", Int, iDynamicWB),
    R("iDarkSkin", Int, iDarkSkin),
    R("bDarkSkin", Bool, bDarkSkin),
    R("iOutLUTcontrast", Int, iOutLUTcontrast),
    R("iOutLUTsaturation", Int, iOutLUTsaturation),
    R("fSharpenRadius", Decimal, fSharpenRadius),
    R("iSharpenThreshold", Int, iSharpenThreshold),
    R("iToneWhitePoint", Int, iToneWhitePoint),
    R("iToneBlackPoint", Int, iToneBlackPoint),
    R("bToneWhitePoint", Bool, bToneWhitePoint),
    R("bToneBlackPoint", Bool, bToneBlackPoint),
    R("dp2_bEnable", Bool, dp2_bEnable),
    R("dp2_bAuto", Bool, dp2_bAuto),
    R("dp2_iDensity", Int, dp2_iDensity),
    R("dp2_iDeltaR", Int, dp2_iDeltaR),
    R("dp2_iDeltaG", Int, dp2_iDeltaG),
    R("dp2_iDeltaB", Int, dp2_iDeltaB),
    R("dp2_iContrast", Int, dp2_iContrast),
    R("dp2_iSaturation", Int, dp2_iSaturation),
    R("dp2_mode", Int, dp2_mode),
    R("dp2_fGamma", Decimal, dp2_fGamma),
    R("iPortraitLight", Int, iPortraitLight),
    R("iPortraitLightDepth", Int, iPortraitLightDepth),
    R("iPortraitLightFeather", Int, iPortraitLightFeather),
    R("bPortraitLight", Bool, bPortraitLight),
    R("bgm_iBG", Int, bgm_iBG),
    R("bgm_iFG", Int, bgm_iFG),
    R("bgm_iTolerance", Int, bgm_iTolerance),
    R("bgm_iExposure", Int, bgm_iExposure),
    R("bGroupTone", Bool, bGroupTone),
    R("bGroupColor", Bool, bGroupColor),
    R("bGroupDetails", Bool, bGroupDetails),
    R("bGroupFace", Bool, bGroupFace),
    R("bGroupEyes", Bool, bGroupEyes),
    R("bGroupSkin", Bool, bGroupSkin),
    R("bGroupMakeup", Bool, bGroupMakeup),
    R("bGroupLooks", Bool, bGroupLooks),
    R("bGroupPreprocess", Bool, bGroupPreprocess),
    {"bGroupGradfilter", Form::GradFilter, 0, true, 0},
    R("bGroupQuickCorrect", Bool, bGroupQuickCorrect),
    R("bGroupSkintone", Bool, bGroupSkintone),
    R("bSkintone", Bool, bSkintone),
    R("iSkintoneType", Int, iSkintoneType),
    R("iSkintoneStrengthLut", Int, iSkintoneStrengthLut),
    R("iSkintoneStrengthExposure", Int, iSkintoneStrengthExposure),
    R("iSkintoneAutoStrength", Int, iSkintoneAutoStrength),
    R("bSkintoneAuto", Bool, bSkintoneAuto),
};
// Stops the build when a row is added or lost without the number being changed on purpose. The
// table order is the order in the file, so a new row also shifts the elements after it.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == 146, "the correction element has 146 rows");

// The readable flag is false throughout, and findRow does not search this table at all: elements
// of a version-2 file are matched by name against kRows.
#define V2(name, form, field) {name, Form::form, offsetof(LMVParams, field), false, 0}
// Also records the offset of the group switch that has to be on for the flag to be written as
// true.
#define V2S(name, field, sw) {name, Form::BoolAndSwitch, offsetof(LMVParams, field), false, offsetof(LMVParams, sw)}

// Version 2, in the order they are written.
const Row kVersion2Rows[] = {
    V2S("tintOn", bAbnormalTintRemoval, bGroupColor),
    V2("tintScale", PercentCapped, fTintScale),
    V2S("TCCOn", bVibrancy, bGroupColor),
    V2("TCC", Int, iTCC),
    V2S("exposureOn", bExposure, bGroupTone),
    V2("ASSOn", Bool, bUseAutomaticStrengthSelection),
    V2("aggressive", Int, eAggressiveness),
    V2("governor", Int, iMaxStrength),
    V2S("contrastOn", bContrast, bGroupTone),
    V2("strength", Int, iStrength),
    V2("contrast", Percent, fContrast),
    V2S("sharpenOn", bSharpen, bGroupDetails),
    V2("shrp_scal_1", Decimal, shrp_scal_1),
    V2S("skinToneCorrectionOn", bInfrared, bGroupSkin),
    V2("skinToneScale", Decimal, fSkinToneScale),
    V2S("DCFOn", bDCF, bGroupColor),
    V2("DCF", Int, eDCFMode),
    V2("DCFLevel", Hundredths, iFidelity),
    V2S("noiseRemovalOn", nr_bEnabled, bGroupDetails),
    V2("presetNumber", Int, nr_iPreset),
    V2("noiseStrength", Int, nr_iStrengthOffset),
    V2("noiseDetail", Int, nr_iDetailOffset),
    V2("tintMethod", Int, eTintMode),
    V2("contrastMode", Int, eContrastMode),
    V2S("skinDepthOn", bSkinDepth, bGroupTone),
    V2("skinDepth", Int, iSkinDepth),
    V2("skinDepthBias", Int, eBiasMode),
    V2S("fbSmoothOn", bSmooth, bGroupSkin),
    V2("fbSmooth", Int, iLumivosmooth),
    V2("fbSmoothMode", IntPlus1, eSmoothMode),
    V2S("fbEyeEnlargeOn", bEnlarge, bGroupEyes),
    V2("fbEyeEnlarge", Int, iEyeenl),
    V2S("fbEyeEnhanceOn", bEnhance, bGroupEyes),
    V2("fbEyeEnhance", Int, iEyeenh),
    V2S("fbTeethOn", bTeeth, bGroupFace),
    V2("fbTeeth", Int, iTeeth),
    V2("bComplexionAdjustment", Bool, bComplexionAdjustment),
    V2("lvOpacity", Int, lvOpacity),
    V2S("fbEyeCirclesOn", bEyeCirc, bGroupEyes),
    V2("fbEyeCircles", Int, iEyecirc),
    V2S("fbCatchlightOn", bCatchLight, bGroupEyes),
    V2("fbCatchlight", Int, iCatchlight),
    V2("fbCatchlightMode", Int, iCatchLightMode),
    V2S("fbFaceSlimOn", bSlim, bGroupFace),
    V2("fbFaceSlim", Int, iFaceslim),
    V2S("fbBlemishOn", bBlemish, bGroupSkin),
    V2("fbBlemish", Int, iBlemish),
    V2S("fbDeflashOn", bDeFlash, bGroupSkin),
    V2("fbDeflash", Int, iDeflash),
    V2("iDynamicRangeMode", Int, iDynamicRangeMode),
    V2("fbSmoothType", IntPlus1, eSmoothType),
    V2S("fbLipSharpOn", bLipSharpen, bGroupFace),
    V2("fbLipSharp", Int, iLipSharpen),
    V2("fbLipSharpType", IntPlus1, eLipSharpenType),
    V2S("lightDiffusionOn", bLightDiffusion, bGroupTone),
    V2("lightDiffusionLevel", Hundredths, iLightDiffusion),
    V2("blackEnhance", Int, iBlackEnhance),
    V2("iHighlightPreservation", Int, iHighlightPreservation),
    V2("bHighlightPreservation", Bool, bHighlightPreservation),
    V2("FAEOn", Bool, bFAE),
};
// Guards the length of the version-2 list in the same way; the two tables are independent, so a
// change in one does not carry over to the other.
static_assert(sizeof(kVersion2Rows) / sizeof(kVersion2Rows[0]) == 60, "the version-2 element has 60 rows");

#undef R
#undef W
#undef V2
#undef V2S

// Gives direct access to the field that starts at the given byte offset. T must be the real type
// of that field and the offset must come from offsetof on LMVParams, since the cast accepts
// anything.
template <typename T>
T& field(LMVParams& p, size_t offset)
{
    return *reinterpret_cast<T*>(reinterpret_cast<char*>(&p) + offset);
}

// The read-only twin, picked by overload when the parameters are const, as in rowText.
template <typename T>
const T& field(const LMVParams& p, size_t offset)
{
    return *reinterpret_cast<const T*>(reinterpret_cast<const char*>(&p) + offset);
}

// Six digits hide the noise of widening a float to double: 0.1f prints as "0.1" and 1.2345678 as
// "1.23457". Trailing zeros are dropped, and QString::number uses a decimal point whatever the
// locale.
QString decimalText(float v) { return QString::number(static_cast<double>(v), 'g', 6); }

// The cast cuts towards zero, so a fraction of a percent is lost in a round trip: 0.256 becomes
// 25.6, is written as "25" and comes back as 0.25.
QString percentText(float v) { return QString::number(static_cast<int>(v * 100.0f)); }

// Turns one field into its element text for both tables. The stack is needed only for the
// GradFilter row; all other forms take their value from p.
QString rowText(const Row& row, const LMVParams& p, const QLMVParams& stack)
{
    switch (row.form) {
    case Form::Bool:
        return field<bool>(p, row.offset) ? QStringLiteral("true") : QStringLiteral("false");
    case Form::Int:
    case Form::SmoothInt:
        return QString::number(field<int32_t>(p, row.offset));
    case Form::IntPlus1:
        // The file counts these modes from one higher than memory does: a stored 0 is written as
        // "1". storeRow takes the 1 off again.
        return QString::number(field<int32_t>(p, row.offset) + 1);
    case Form::Decimal:
        return decimalText(field<float>(p, row.offset));
    case Form::Percent:
        return percentText(field<float>(p, row.offset));
    case Form::Guid:
        return QString::fromStdString(stringFromGuid(field<LMV_GUID>(p, row.offset)));
    case Form::GradFilter:
        return stack.gradFiltersEnabled() ? QStringLiteral("true") : QStringLiteral("false");
    // The version-2 table has no elements for the group switches, so the switch is folded into the
    // flag. With bExposure true but bGroupTone false, "exposureOn" is written as "false", which
    // keeps a switched-off group without effect; the flag's own state is not kept in that file.
    case Form::BoolAndSwitch:
        return field<bool>(p, row.offset) && field<bool>(p, row.switchOffset) ? QStringLiteral("true")
                                                                                : QStringLiteral("false");
    case Form::PercentCapped: {
        // The comparison is written so that values of 1.0 and above, and also a NaN, end up as 1.0
        // and print as "100". There is no lower limit: a negative value passes through.
        const float v = field<float>(p, row.offset);
        return percentText(v < 1.0f ? v : 1.0f);
    }
    case Form::Hundredths:
        // The division is done in float, so no digits are cut off: 75 gives "0.75" and 100 gives
        // "1".
        return decimalText(static_cast<float>(field<int32_t>(p, row.offset)) / 100.0f);
    }
    // Reached only when the form has no case above; the null string then yields an empty element.
    return QString();
}

// Parses the text of one element into its field. Text that cannot be read does not leave the old
// value in place: the field is overwritten with the fallback of its form. The caller passes layer
// 0 of the same stack as p.
void storeRow(const Row& row, const QString& text, LMVParams& p, QLMVParams& stack)
{
    // Set by the Qt conversions, which report false for empty text, for trailing characters and
    // for numbers out of range. An Int row holding "12.5" therefore fails and takes its fallback.
    bool ok = false;
    switch (row.form) {
    case Form::Bool:
        // Only the word itself counts, in any letter case: "TRUE" is true, while "1", an empty
        // element or text with spaces around the word reads as false.
        field<bool>(p, row.offset) = text.toLower() == QLatin1String("true");
        break;
    case Form::Int: {
        const int v = text.toInt(&ok, 10);
        field<int32_t>(p, row.offset) = ok ? v : 0;
        break;
    }
    case Form::SmoothInt: {
        const int v = text.toInt(&ok, 10);
        // The fallback differs from the other integers: a damaged "fbSmooth" gives 1, not 0.
        field<int32_t>(p, row.offset) = ok ? v : 1;
        break;
    }
    case Form::IntPlus1: {
        const int v = text.toInt(&ok, 10);
        // The subtraction also applies to the fallback: "1" gives 0, but unreadable text gives -1,
        // so code using these modes can meet that value.
        field<int32_t>(p, row.offset) = (ok ? v : 0) - 1;
        break;
    }
    case Form::Decimal: {
        const float v = text.toFloat(&ok);
        field<float>(p, row.offset) = ok ? v : 0.0f;
        break;
    }
    case Form::Percent: {
        const float v = text.toFloat(&ok);
        // Undoes the scaling of percentText: "25" gives 0.25. Fractions in the text are accepted
        // here, although rowText writes whole numbers.
        field<float>(p, row.offset) = (ok ? v : 0.0f) / 100.0f;
        break;
    }
    case Form::Guid:
        field<LMV_GUID>(p, row.offset) = guidFromString(text.toUtf8().toStdString());
        break;
    case Form::GradFilter:
        // Goes through the stack's setter because this switch is not a field of LMVParams; the
        // zero offset in its row must not be used for an access.
        stack.setGradFiltersEnabled(text.toLower() == QLatin1String("true"));
        break;
    // The version-2 forms end here, but do not occur in kRows, the only table findRow hands out
    // rows from.
    default:
        break;
    }
}

// Finds the row for an element name by a case-sensitive scan from the top. Null means the name is
// unknown or belongs to a row that is only written. The pointer refers to the constant table and
// stays valid.
const Row* findRow(const QStringRef& name)
{
    for (const Row& row : kRows) {
        // The first match wins, so both "fbEyeCircles" elements resolve to the earlier row. They
        // share one field, and the later element in the file decides its value.
        if (row.readable && name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

} // namespace

// Writes the whole element for versions 3 to 6: first the table rows in order, then the
// selective-colour, black-and-white and make-up blocks inside the same element. The rows take
// their fields from layer 0, while the blocks receive the whole stack.
void Preset::writeCorrection(QXmlStreamWriter& writer) const
{
    // Has to come before the next line, which dereferences m_params.
    ensureParamsAreInitialized();
    const QLMVParams& stack = *m_params;
    const LMVParams& p = stack.params[0];
    writer.writeStartElement(QStringLiteral("correction"));
    for (const Row& row : kRows)
        writer.writeTextElement(QLatin1String(row.name), rowText(row, p, stack));
    writeSelectiveColor(&stack, writer);
    // The black-and-white block is written under this condition only, but readCorrection tries its
    // reader everywhere, so a file with the block can be loaded where it would not be written.
    if (Environment::isHalcyra())
        writeBlackWhite(&stack, writer);
    writeMakeUp(&stack, writer);
    writer.writeEndElement();
}

// Writes the shorter version-2 list and nothing after it: no group switches and no
// selective-colour, black-and-white or make-up blocks. When such a file is read again,
// readCorrection works out the group switches from the member flags.
void Preset::writeCorrectionVersion2(QXmlStreamWriter& writer) const
{
    ensureParamsAreInitialized();
    const QLMVParams& stack = *m_params;
    const LMVParams& p = stack.params[0];
    writer.writeStartElement(QStringLiteral("correction"));
    for (const Row& row : kVersion2Rows)
        writer.writeTextElement(QLatin1String(row.name), rowText(row, p, stack));
    writer.writeEndElement();
}

// Reads the children of the element the reader stands on, up to its end tag. Elements may come in
// any order, and a field whose element is missing keeps the value it had before the call, apart
// from the switches derived after the loop. Each branch must consume its element completely,
// because the loop ends at the first end tag it meets.
void Preset::readCorrection(QXmlStreamReader& reader)
{
    ensureParamsAreInitialized();
    QLMVParams& stack = *m_params;
    LMVParams& p = stack.params[0];
    // These four flags remember which elements were present, since the stored values alone cannot
    // show whether they came from the file or were there before.
    bool noiseDetailRead = false;
    bool tintMethodRead = false;
    bool groupRead = false;
    bool darkSkinRead = false;

    while (reader.readNextStartElement()) {
        const QStringRef name = reader.name();
        if (const Row* row = findRow(name)) {
            storeRow(*row, reader.readElementText(), p, stack);
            if (name == QLatin1String("noiseDetail"))
                noiseDetailRead = true;
            else if (name == QLatin1String("tintMethod"))
                tintMethodRead = true;
            else if (name == QLatin1String("bDarkSkin"))
                darkSkinRead = true;
            else if (name.startsWith(QLatin1String("bGroup")))
                groupRead = true;
            continue;
        }
        // A second name for the same field, with lower rank in either order. If "noiseDetail" came
        // first, this branch is closed and the element is skipped below; if it comes later,
        // storeRow overwrites what was set here.
        if (name == QLatin1String("noiseDetails") && !noiseDetailRead) {
            bool ok = false;
            const int v = reader.readElementText().toInt(&ok, 10);
            p.nr_iDetailOffset = ok ? v : 0;
            continue;
        }
        // The same precedence holds here: "tintMethod" decides eTintMode wherever it stands, and
        // this element counts only when the other is absent.
        if (name == QLatin1String("whiteBalanceType") && !tintMethodRead) {
            bool ok = false;
            const int v = reader.readElementText().toInt(&ok, 10);
            p.eTintMode = ok ? v : 0;
            continue;
        }
        // The readers are tried in turn until one claims the element. This relies on a reader
        // returning true only after consuming it, and leaving the stream where it is when it
        // returns false.
        if (readSelectiveColor(&stack, reader) || readBlackWhite(&stack, reader) || readMakeUp(&stack, reader))
            continue;
        // Steps over an unknown element with everything inside it. Without this the loop would go
        // into its children and then take its end tag for the end of the correction element.
        reader.skipCurrentElement();
    }

    // Presets without group switches get them from the flags of their members.
    if (!groupRead) {
        // Runs after the loop because the member flags must be complete by now. A single "bGroup"
        // element, even "bGroupGradfilter", turns off the derivation for all groups, and switches
        // missing from such a file keep their earlier values.
        p.bGroupTone = groupIsOn("Tone", &p);
        p.bGroupColor = groupIsOn("Color", &p);
        p.bGroupDetails = groupIsOn("Details", &p);
        p.bGroupFace = groupIsOn("Face", &p);
        p.bGroupEyes = groupIsOn("Eyes", &p);
        p.bGroupSkin = groupIsOn("Skin", &p);
        p.bGroupMakeup = groupIsOn("Makeup", &p);
        p.bGroupLooks = groupIsOn("Looks", &p);
        p.bGroupPreprocess = groupIsOn("Preprocess", &p);
        p.bGroupQuickCorrect = groupIsOn("QuickCorrect", &p);
        p.bGroupSkintone = groupIsOn("Skintone", &p);
    }
    // Files without "bDarkSkin" get the switch from the strength: an iDarkSkin of 0 leaves it off,
    // 20 turns it on.
    if (!darkSkinRead)
        p.bDarkSkin = p.iDarkSkin > 0;
}
