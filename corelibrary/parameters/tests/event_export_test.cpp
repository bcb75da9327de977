// The two texts made from a preset's parameters: the event text with its strength buckets, and the
// SDK source export in its two flavours.
#include "document/DefaultParams.h"
#include "document/QLMVParams.h"
#include "parameters/ParamUtils.h"
#include "parameters/PresetEventText.h"
#include "parameters/SdkParameterExport.h"
#include "presets/Preset.h"
#include "presets/PresetGroup.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The deleter is deleteLater, so dropping the last reference only schedules the deletion; the
// preset is not destroyed on the spot but when its thread's event loop handles the request.
QSharedPointer<Preset> newPreset()
{
    return QSharedPointer<Preset>(new Preset(), &QObject::deleteLater);
}

TEST(PresetEventText, Buckets)
{
    struct Case { float value; bool on; float max; const char* text; };
    // The edges matter most here: exactly 33 percent belongs to the middle bucket, the maximum
    // itself has a bucket of its own, a NaN counts as "100", and both a value of 0 and a cleared
    // flag give "off".
    const Case cases[] = {{0.5f, true, 1.5f, "33-66"}, {150.0f, true, 150.0f, "100"},
                          {std::numeric_limits<float>::quiet_NaN(), true, 100.0f, "100"},
                          {0.0f, true, 100.0f, "off"}, {50.0f, false, 100.0f, "off"}, {10.0f, true, 100.0f, "1-32"},
                          {70.0f, true, 100.0f, "67-99"}, {33.0f, true, 100.0f, "33-66"}};
    for (const Case& c : cases)
        EXPECT_EQ(getBucketFromValue(c.value, c.on, c.max), QString::fromLatin1(c.text)) << c.value;
}

TEST(PresetEventText, FiftyItemsFromTheFirstLayer)
{
    QSharedPointer<Preset> preset = newPreset();
    // A reference into the preset's own stack, so the later changes to p show up in the next event
    // text without being stored again.
    LMVParams& p = preset->paramsStack()->params[0];
    lmv::defaults::initializeDefaultParams(&p);
    p.bGroupTone = true;
    p.bGroupColor = true;
    p.iStrength = 100;               // exposure on: its maximum is the bucket's top
    p.bVibrancy = true;
    p.iTCC = 15;
    p.bBuiltinInLutFoliage = true;   // with the colour group: foliage strengths and identifiers
    p.bGroupEyes = false;            // red eye without the eye group: off
    const QStringList items = getEventStringForParams(preset, true).split(QLatin1Char('|'));
    // The separator after the last item makes split() return one more, empty element, hence 51.
    ASSERT_EQ(items.size(), 51) << "fifty items, each followed by |";
    EXPECT_EQ(items.last(), QString());
    EXPECT_EQ(items[0], QStringLiteral("file"));
    EXPECT_EQ(items[1], QStringLiteral("0")) << "in no preset group";
    // The expected text comes from the same bucket function, so this checks that the right field
    // and the right maximum reach item 2; the bucket limits are covered by the test above.
    EXPECT_EQ(items[2], getBucketFromValue(100, true, paramMax("iStrength")));
    EXPECT_EQ(items[3], getBucketFromValue(15, true, paramMax("iTCC")));
    EXPECT_EQ(items[13], QStringLiteral("off")) << "red eye needs the eye group";
    EXPECT_EQ(items[37], QStringLiteral("7215dd55be396c262099798f7d37f084"));
    EXPECT_EQ(items[38], QStringLiteral("a5dc5b180d3e730407cdf780dd7e3a8c"));
    EXPECT_EQ(items[34], QStringLiteral("off")) << "sky look off";
    EXPECT_EQ(items[45], QStringLiteral("on"));
    // The vibrancy and foliage flags stay set. Turning off the group alone must be enough to make
    // their items read "off".
    p.bGroupColor = false;
    const QStringList off = getEventStringForParams(preset, false).split(QLatin1Char('|'));
    EXPECT_EQ(off[3], QStringLiteral("off")) << "vibrancy without the colour group";
    EXPECT_EQ(off[37], QStringLiteral("off"));
    EXPECT_EQ(off[45], QStringLiteral("off"));
    PresetGroup group(QStringLiteral("Group"));
    // Inside a group, a uid of 0 gives "1" in item 1, while any other uid, like 4711 below, is
    // expected as it stands. Without a group the item was "0".
    preset->uid = 0;
    group.appendPreset(preset);
    EXPECT_EQ(getEventStringForParams(preset, false).split(QLatin1Char('|'))[1], QStringLiteral("1"));
    preset->uid = 4711;
    EXPECT_EQ(getEventStringForParams(preset, false).split(QLatin1Char('|'))[1], QStringLiteral("4711"));
}

// The text ends with a line break, so the last element is empty; the indexes used in the tests
// count from the first line.
QStringList exportLines(QLMVParams& stack, bool cSharp)
{
    return getAPIStringV10(&stack, cSharp).split(QLatin1Char('\n'));
}

// Returns the value of the first matching line, without the closing semicolon. The dot before and
// the "=" after the member keep longer names from matching. Identifier lines are not found, since
// they use strcpy or " = ", so the tests search the whole text for those. A member that is absent
// gives "<missing>", which shows up in the failure message.
QString valueOf(const QStringList& lines, const QString& member)
{
    for (const QString& l : lines)
        if (l.contains(QStringLiteral(".") + member + QStringLiteral("=")) || l.startsWith(member + QStringLiteral("=")))
            return l.section(QLatin1Char('='), 1).chopped(1);
    return QStringLiteral("<missing>");
}

TEST(SdkParameterExport, FlagsOffGiveZerosAndTheFirstColourSetOnly)
{
    QLMVParams stack(4);
    // All four layers are cleared so that no default value can switch a tool on.
    for (int i = 0; i < 4; ++i)
        std::memset(&stack.params[i], 0, sizeof(LMVParams));
    const QString text = getAPIStringV10(&stack, false);
    const QStringList lines = text.split(QLatin1Char('\n'));
    EXPECT_EQ(lines[0], QStringLiteral("//BEGIN C and C++ code for Image Correction Parameters"));
    // The row of v is as long as the header above it: two slashes and 52 letters make 54
    // characters.
    EXPECT_EQ(lines[1], QStringLiteral("//") + QString(52, QLatin1Char('v')));
    EXPECT_EQ(lines[1].size(), lines[0].size());
    EXPECT_EQ(valueOf(lines, "core.bEnabled"), QStringLiteral("false"));
    EXPECT_EQ(valueOf(lines, "fb.bEnabled"), QStringLiteral("false"));
    EXPECT_EQ(valueOf(lines, "core.fSharpenScale"), QStringLiteral("0.0f"));
    EXPECT_EQ(valueOf(lines, "core.fBiasScale"), QStringLiteral("0.0f"));
    EXPECT_EQ(valueOf(lines, "core.fInfrared"), QStringLiteral("0.0f"));
    EXPECT_EQ(valueOf(lines, "core.eBiasMode"), QStringLiteral("BIAS_NONE"));
    // 8 entries with 7 values each. The opening bracket in the search text keeps the names of the
    // second set out of the count.
    EXPECT_EQ(text.count(QStringLiteral("param.core.selectiveColor[")), 56);
    EXPECT_FALSE(text.contains(QStringLiteral("selectiveColor2")));
    EXPECT_TRUE(text.contains(QStringLiteral("strcpy(param.v3.lutOutput.guid,\"00000000000000000000000000000000\");")));
    EXPECT_EQ(text.count(QStringLiteral("//This layer is DISABLED.  Ignore this set of params if you wish")), 3);
    EXPECT_TRUE(text.contains(QStringLiteral("param.mask[2].type=MASK_NONE;")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n//") + QString(13, QChar(0x2227)) + QStringLiteral("\n//END OF PARAMS\n")));
}

TEST(SdkParameterExport, ValuesFlavoursAndTheDynamicNote)
{
    QLMVParams stack(4);
    LMVParams& p = stack.params[0];
    std::memset(&p, 0, sizeof p);
    p.bGroupTone = true;
    p.bContrast = true;
    // Chosen to tell cutting from rounding: -25.7 must give -25, where rounding would give -26.
    p.fContrast = -0.257f;
    p.bSharpen = true;
    p.bGroupDetails = true;
    // Sharpening is on with strength 0, to tell the "0.00f" of an active tool from the "0.0f" of
    // one that is off.
    p.shrp_scal_1 = 0.0f;
    p.bGroupColor = true;
    p.bDCF = true;
    p.iFidelity = 75;
    p.bGroupSkintone = true;
    p.bSkinDepth = true;
    p.iSkinDepth = -5;
    p.eBiasMode = 2;
    p.bDynamic = true;
    p.bSelectiveColor2 = true;
    // Stack layer 2 appears in the text as layer 1 and mask 1, because the base layer is not
    // counted there.
    stack.params[2].bGroupFinishing = true;
    stack.params[2].iFinishTemp = 12;
    stack.params[2].bFinishTemp = true;
    stack.masks[2] = LMVMask{MASK_RADIAL, 0.25f, 0.5f, 0.3f, 0.3f, 0.0f, 0.1f, 0.0f, 0.0f, true};
    const QStringList c = exportLines(stack, false), cs = exportLines(stack, true);
    EXPECT_EQ(c[0], QStringLiteral("//NOTE: exported parameters contain parameters not available in LMV SDK prior to v11"));
    EXPECT_EQ(c[1], QString());
    EXPECT_EQ(valueOf(c, "core.iContrast"), QStringLiteral("-25"));
    EXPECT_EQ(valueOf(c, "core.fSharpenScale"), QStringLiteral("0.00f")) << "a set flag with the value 0";
    EXPECT_EQ(valueOf(c, "core.fDCF"), QStringLiteral("0.75f"));
    EXPECT_EQ(valueOf(c, "core.fBiasScale"), QStringLiteral("-0.05f"));
    EXPECT_EQ(valueOf(c, "core.eBiasMode"), QStringLiteral("BIAS_AVERAGE_PREFERENCE"));
    EXPECT_EQ(valueOf(cs, "core.eBiasMode"), QStringLiteral("BIASMODE.BIAS_AVERAGE_PREFERENCE"));
    // eDCFMode is 0 after the memset, and the two flavours have different names for that one
    // value.
    EXPECT_EQ(valueOf(cs, "core.eDCFMode"), QStringLiteral("DCFMODE.FIDELITY_STANDARD"));
    EXPECT_EQ(valueOf(c, "core.eDCFMode"), QStringLiteral("DCF_STANDARD"));
    EXPECT_EQ(cs[2], QStringLiteral("//BEGIN C# and .NET code for Image Correction Parameters"));
    EXPECT_EQ(cs[3].size(), cs[2].size());
    const QString csText = cs.join(QLatin1Char('\n'));
    EXPECT_TRUE(csText.contains(QStringLiteral("Lmv.m_Param.core.selectiveColor3.r=")));
    EXPECT_TRUE(csText.contains(QStringLiteral("Lmv.m_Param.core.selectiveColor2[3].r="))) << "brackets in both";
    EXPECT_TRUE(csText.contains(QStringLiteral("Lmv.m_Param.layer1.iFinishTemp=12;")));
    EXPECT_TRUE(csText.contains(QStringLiteral("Lmv.m_Param.mask1.type=LMVCORE_MASK_TYPE.LMVCORE_MASK_RADIAL;")));
    EXPECT_TRUE(csText.contains(QStringLiteral("Lmv.m_Param.v3.lutOutput.guid = \"00000000000000000000000000000000\";")));
    const QString cText = c.join(QLatin1Char('\n'));
    EXPECT_TRUE(cText.contains(QStringLiteral("param.mask[1].centerX=0.25000000f;")));
    EXPECT_TRUE(cText.contains(QStringLiteral("param.mask[1].invert=true;")));
    EXPECT_TRUE(cText.contains(QStringLiteral("//This layer is ENABLED")));
    // Layer 3's section has no look lines; layers 1 and 2 have six each.
    EXPECT_EQ(cText.count(QStringLiteral(".lutInputSky.guid")), 3) << "v3 and layers 0 and 1";
    // A finishing layer whose mask type has no name leaves out the type line.
    stack.masks[2].type = 9;
    // The layer is still enabled, and 9 is outside the named types 0 to 5, so the type line is
    // dropped instead of naming a wrong mask.
    EXPECT_FALSE(getAPIStringV10(&stack, false).contains(QStringLiteral("param.mask[1].type=")));
    // Both lists were made before the mask type was changed to 9, so they describe the same stack
    // and can be compared line for line.
    EXPECT_EQ(c.size(), cs.size()) << "the flavours differ in their words, not in their lines";
}

} // namespace
