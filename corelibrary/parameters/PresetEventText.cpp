/*
 * Turns the first layer of a preset into one line of text whose fields are known only by their
 * position. getEventStringForParams appends the fields in a fixed order through small helpers, and
 * strengths pass through getBucketFromValue, which reduces them to coarse ranges. Each step adds
 * exactly one field whether its setting is on or off, so adding, removing or moving a line shifts
 * the meaning of the fields after it.
 */
#include "parameters/PresetEventText.h"

#include "document/QLMVParams.h"
#include "parameters/ParamUtils.h"
#include "presets/Preset.h"
#include "presets/PresetGroup.h"

#include <QStringList>

// The upper bounds are exclusive: with a maximum of 100, 20 gives "1-32", 33 gives "33-66", 67
// gives "67-99", and 100 or more gives "100". A negative value falls into the lowest range.
QString getBucketFromValue(float value, bool on, float max)
{
    if (!on || value == 0.0f)
        return QStringLiteral("off");
    const double r = double(value) / double(max);
    if (r < 0.33)
        return QStringLiteral("1-32");
    if (r < 0.67)
        return QStringLiteral("33-66");
    if (r < 1.0)
        return QStringLiteral("67-99");
    return QStringLiteral("100"); // also when no comparison holds (NaN)
}

QString getEventStringForParams(const QSharedPointer<Preset>& preset, bool flag)
{
    // An empty string, without any separators, means there was nothing to describe: no preset, no
    // stack or no layer.
    if (!preset)
        return QString();
    const QLMVParams* stack = preset->paramsStack();
    if (!stack || stack->count() < 1 || !stack->params)
        return QString();
    const LMVParams& p = stack->params[0];
    QStringList items;
    // A bucket of a value under its own name's maximum (or another name's), given only when the
    // condition holds.
    auto bucket = [&](float value, bool condition, const char* name) {
        // The range depends on the maximum that paramMax holds for this name, so the name sets the
        // scale of the bucket and does not appear in the text.
        items << getBucketFromValue(value, condition, paramMax(name));
    };
    auto number = [&](int value) { items << QString::number(value); };
    auto guid = [&](const LMV_GUID& g, bool condition) {
        items << (condition ? QString::fromStdString(stringFromGuid(g)) : QStringLiteral("off"));
    };

    items << QStringLiteral("file");
    // "0" marks a preset without a group. A grouped one gives its uid, or "1" when the uid is 0,
    // so that it is not mistaken for an ungrouped one.
    if (preset->group)
        items << (preset->uid != 0 ? QString::number(preset->uid) : QStringLiteral("1"));
    else
        items << QStringLiteral("0");
    // A strength counts only when its own switch and the switch of its group are both on, a
    // pattern most fields below follow.
    bucket(float(p.iStrength), p.bExposure && p.iStrength != 0 && p.bGroupTone, "iStrength");
    bucket(float(p.iTCC), p.bVibrancy && p.iTCC != 0 && p.bGroupColor, "iTCC");
    bucket(p.fTintScale, p.bAbnormalTintRemoval && p.fTintScale != 0.0f && p.bGroupColor, "fTintScale");
    // Here -1 is the off value and 0 a real level. Adding 1 moves level 0 to 1, since the bucket
    // function would report 0 as "off".
    bucket(float(p.iNoiseSensitivity + 1), p.nr_bEnabled && p.iNoiseSensitivity != -1 && p.bGroupDetails,
           "iNoiseSensitivity");
    bucket(p.fSkinToneScale, p.bInfrared && p.fSkinToneScale != 0.0f && p.bGroupSkin, "fSkinToneScale");
    bucket(float(p.iLumivosmooth), p.bSmooth && p.iLumivosmooth != 0 && p.bGroupSkin, "iLumivoSmooth");
    bucket(float(p.iBlemish), p.bBlemish && p.bGroupSkin, "iBlemish");
    bucket(float(p.iFaceslim), p.bSlim && p.bGroupFace, "iFaceslim");
    bucket(float(p.iTeeth), p.bTeeth && p.bGroupFace, "iTeeth");
    bucket(float(p.iEyeenh), p.bEnhance && p.bGroupEyes, "iEyeenh");
    bucket(float(p.iEyecirc), p.bEyeCirc && p.bGroupEyes, "iEyecirc");
    // Red eye has no strength range here, so any positive value is written as full.
    items << (p.iRedEye > 0 && p.bGroupEyes ? QStringLiteral("100") : QStringLiteral("off"));
    bucket(p.fContrast, p.bContrast && p.fContrast != 0.0f && p.bGroupTone, "fContrast");
    // Modes are written as plain numbers even when the setting they belong to is off.
    number(p.eContrastMode);
    bucket(float(p.iSkinDepth), p.bSkinDepth && p.iSkinDepth != 0 && p.bGroupTone, "iSkinDepth");
    number(p.eBiasMode);
    bucket(float(p.iFidelity), p.bDCF && p.iFidelity != 0 && p.bGroupColor, "iFidelity");
    // 0 stands for switched off, so the modes move up by one and mode 0 is written as 1.
    number(p.bDCF ? p.eDCFMode + 1 : 0);
    bucket(float(p.iDeflash), p.bDeFlash && p.bGroupSkin, "iDeflash");
    bucket(float(p.iLightDiffusion), p.bLightDiffusion && p.iLightDiffusion != 0 && p.bGroupTone, "bLightDiffusion");
    bucket(float(p.iEyeenl), p.bEnlarge && p.bGroupEyes, "iEyeenl");
    bucket(float(p.iCatchlight), p.bCatchLight && p.bGroupEyes, "iCatchlight");
    number(p.iCatchLightMode);
    number(p.iDynamicRangeMode);
    bucket(p.shrp_scal_1, p.bSharpen && p.shrp_scal_1 != 0.0f && p.bGroupDetails, "shrp_scal_1");
    bucket(float(p.iLipSharpen), p.bLipSharpen && p.bGroupFace, "iLipSharpen");
    bucket(float(p.iSkinToning), p.bSkinToning && p.bGroupMakeup, "iSkinToning");
    number(p.eSkinToningMode);
    number(p.eSkinToningType);
    bucket(float(p.iBlush), p.bBlush && p.bGroupMakeup, "iSkinToning");
    bucket(float(p.iBuiltinOutLutVibrancy), p.bBuiltinOutLutVibrancy && p.bGroupColor, "iBuiltinOutLutVibrancy");
    // One foliage switch governs both the green and the brown strength and both identifiers, so
    // these four fields turn "off" together.
    const bool sky = p.bBuiltinInLutSky && p.bGroupColor, foliage = p.bBuiltinInLutFoliage && p.bGroupColor;
    bucket(float(p.iBuiltinInLutSky), sky, "iBuiltinInLutSky");
    guid(p.guidBuiltinInlutSky, sky);
    bucket(float(p.iBuiltinInLutFoliageGreen), foliage, "iBuiltinInLutFoliageGreen");
    bucket(float(p.iBuiltinInLutFoliageBrown), foliage, "iBuiltinInLutFoliageBrown");
    guid(p.guidBuiltinInlutFoliageGreen, foliage);
    guid(p.guidBuiltinInlutFoliageBrown, foliage);
    bucket(float(p.iOutLUTstrength), p.boutLUT && p.bGroupLooks, "iOutLUTstrength");
    guid(p.outLUT, p.boutLUT && p.bGroupLooks);
    bucket(float(p.iInLUTstrength), p.binLUT && p.bGroupPreprocess, "iInLUTstrength");
    guid(p.inLUT, p.binLUT && p.bGroupPreprocess);
    bucket(float(p.iPreprocessEV), p.bPreprocessEV && p.bGroupPreprocess, "iPreprocessEV");
    bucket(float(p.iNeutralDensity), p.bNeutralDensity && p.bGroupPreprocess, "iNeutralDensity");
    items << (flag ? QStringLiteral("on") : QStringLiteral("off"));
    // The layer count is tested first, so finishingToolsEnabled is asked only on a stack of at
    // least four layers.
    items << (stack->count() >= 4 && stack->finishingToolsEnabled() ? QStringLiteral("on") : QStringLiteral("off"));
    items << (stack->gradFiltersEnabled() ? QStringLiteral("on") : QStringLiteral("off"));
    bucket(float(p.iHighlightPreservation), p.bHighlightPreservation && p.bGroupTone, "iHighlightPreservation");
    bucket(float(p.iLocalContrast), p.bLocalContrast && p.bGroupTone, "iLocalContrast");
    // The last field is closed with a separator too, so every field ends in "|".
    return items.join(QLatin1Char('|')) + QLatin1Char('|');
}
