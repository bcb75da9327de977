/*
 * Checks which parameter differences count as equal, when face and colour detectors are needed,
 * and what the helpers for the strength slider, GUID text and outgoing parameters return. Equality
 * runs mainly from a table: an entry edits two default sets and one shared body compares them in
 * both directions of the operator. The other tests build their own data, from defaults() where
 * real starting values matter or from a byte fill where the fields must be known. Tests that
 * change the process-wide Environment hold a guard while they do so.
 */
#include "EnvironmentGuard.h"

#include "document/DefaultParams.h"
#include "document/QLMVParams.h"
#include "parameters/LMVParams.h"
#include "parameters/ParamUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>

namespace {

LMVParams defaults()
{
    LMVParams p;
    lmv::defaults::initializeDefaultParams(&p);
    return p;
}

// The function gets both sets, so a case can put the same mode on both sides and then let a single
// field differ; `equal` is the verdict expected from a == b.
struct EqualityCase {
    const char* what;
    std::function<void(LMVParams&, LMVParams&)> change;
    bool equal;
};

// Printed by its description: the default byte dump would put addresses into the test names.
void PrintTo(const EqualityCase& c, std::ostream* os)
{
    *os << c.what;
}

class ParamsEquality : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(ParamsEquality, ComparesWhatTakesEffect)
{
    LMVParams a = defaults();
    LMVParams b = defaults();
    GetParam().change(a, b);
    EXPECT_EQ(a == b, GetParam().equal) << GetParam().what;
    // Inequality is tested as an operator of its own, so a change to one operator that misses the
    // other fails here.
    EXPECT_EQ(a != b, !GetParam().equal) << GetParam().what;
}

// Many rows pair up: the same difference under a switch that makes it count and one that does not.
// With iStrength = 7 in b alone, the sets are equal under automatic strength and unequal under
// fixed strength. A row expecting false works only while the assigned value differs from the
// default, so a changed default can upset it.
const EqualityCase kEqualityCases[] = {
    {"defaults", [](LMVParams&, LMVParams&) {}, true},
    {"lvOpacity is not compared", [](LMVParams&, LMVParams& b) { b.lvOpacity = 3; }, true},
    {"iNoiseSensitivity", [](LMVParams&, LMVParams& b) { b.iNoiseSensitivity = 4; }, true},
    {"lvVersion", [](LMVParams&, LMVParams& b) { b.lvVersion = 2; }, true},
    {"mask keys", [](LMVParams&, LMVParams& b) { b.bgm_iMaskKey1 = 1; b.bgm_iMaskKey2 = 2; }, true},
    {"tint flag with colour group off",
        [](LMVParams& a, LMVParams& b) { a.bGroupColor = b.bGroupColor = false; b.bAbnormalTintRemoval = true; }, true},
    {"tint flag with colour group on",
        [](LMVParams& a, LMVParams& b) { a.bGroupColor = b.bGroupColor = true; b.bAbnormalTintRemoval = true; }, false},
    {"iStrength under automatic strength",
        [](LMVParams& a, LMVParams& b) { a.bUseAutomaticStrengthSelection = b.bUseAutomaticStrengthSelection = true; b.iStrength = 7; }, true},
    {"iMaxStrength under fixed strength",
        [](LMVParams& a, LMVParams& b) { a.bUseAutomaticStrengthSelection = b.bUseAutomaticStrengthSelection = false; b.iMaxStrength = 7; }, true},
    {"iStrength under fixed strength",
        [](LMVParams& a, LMVParams& b) { a.bUseAutomaticStrengthSelection = b.bUseAutomaticStrengthSelection = false; b.iStrength = 7; }, false},
    {"red eye 0 and 2 are both off",
        [](LMVParams& a, LMVParams& b) { a.bGroupEyes = b.bGroupEyes = true; a.iRedEye = 0; b.iRedEye = 2; }, true},
    {"red eye 1 against 2",
        [](LMVParams& a, LMVParams& b) { a.bGroupEyes = b.bGroupEyes = true; a.iRedEye = 1; b.iRedEye = 2; }, false},
    {"quick correct off on both sides", [](LMVParams& a, LMVParams&) { a.iDeltaR = 0; }, true},
    {"quick correct delta", [](LMVParams&, LMVParams& b) { b.iDeltaR = 5; }, false},
    {"automatic colour balance ignores its values",
        [](LMVParams& a, LMVParams& b) { a.dp2_bAuto = b.dp2_bAuto = true; b.dp2_iDeltaR = 9; }, true},
    {"manual colour balance compares its values", [](LMVParams&, LMVParams& b) { b.dp2_iDeltaR = 9; }, false},
    {"selective colour range", [](LMVParams&, LMVParams& b) { b.selectiveColor2[7].L = 1; }, false},
    {"output LUT only while looks are on",
        [](LMVParams& a, LMVParams& b) { a.boutLUT = b.boutLUT = true; b.outLUT.data[0] = 1; }, true},
    {"output LUT while looks are on",
        [](LMVParams& a, LMVParams& b) { a.boutLUT = b.boutLUT = a.bGroupLooks = b.bGroupLooks = true; b.outLUT.data[0] = 1; }, false},
    {"finishing amount", [](LMVParams&, LMVParams& b) { b.iFinishWhites = 1; }, false},
    {"background colour", [](LMVParams&, LMVParams& b) { b.bgm_iColor = 0x00ff00; }, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ParamsEquality, ::testing::ValuesIn(kEqualityCases));

TEST(Params, PluginModeIgnoresTheBackgroundTool)
{
    // Held for the whole test because setIsPhotoshopPlugin changes state shared by the process.
    paramtest::EnvironmentGuard guard;
    LMVParams a = defaults();
    LMVParams b = defaults();
    b.bgm_bEnabled = true;
    b.bgm_iBG = 40;
    // The same difference counts outside plugin mode, which shows that the equality below comes
    // from the mode alone.
    EXPECT_FALSE(a == b);
    Environment::setIsPhotoshopPlugin(true);
    EXPECT_TRUE(a == b);
    b.iFinishWhites = 1; // everything else is still compared
    EXPECT_FALSE(a == b);
}

TEST(Params, NanIsNeverEqual)
{
    LMVParams a = defaults();
    a.fContrast = std::numeric_limits<float>::quiet_NaN();
    // IEEE comparison makes NaN unequal to itself, so operator== must compare the float by value;
    // a shortcut on identical addresses or identical bytes would return true here.
    EXPECT_FALSE(a == a);
}

TEST(Params, RawEqualityDependsOnWhiteBalanceMode)
{
    LMVRAWParams a;
    // Zeroing sets the white balance mode to 0, in which a tint of 4 against 0 makes no
    // difference. Mode 129 below makes the same tints count.
    std::memset(&a, 0, sizeof(a));
    LMVRAWParams b = a;
    b.iTint = 4;
    EXPECT_TRUE(a == b);
    a.iWhiteBalance = b.iWhiteBalance = 129;
    EXPECT_FALSE(a == b);
    // Copying a levels the tints again, leaving iExtra as the one difference, which mode 129
    // ignores.
    b = a;
    b.iExtra = 1;
    EXPECT_TRUE(a == b);
    a.iWhiteBalance = b.iWhiteBalance = 128;
    b.iCustomWB2 = 3;
    EXPECT_FALSE(a == b);
}

TEST(Params, DisableAllProcessingGroupsKeepsTheLastThree)
{
    LMVParams p;
    // With every byte 1 the flags start out true, so a false one afterwards was cleared by the
    // call and a true one was left alone.
    std::memset(&p, 1, sizeof(p));
    disableAllProcessingGroups(&p);
    EXPECT_FALSE(p.bGroupTone);
    EXPECT_FALSE(p.bGroupFinishing);
    EXPECT_FALSE(p.bGroupQuickCorrect);
    EXPECT_TRUE(p.bGroupSkintone);
    EXPECT_TRUE(p.bGroupSelectiveColor);
    EXPECT_TRUE(p.bGroupBlackWhite);
}

TEST(Params, DetectorNeeds)
{
    QLMVParams stack(4);
    // A reference into the stack, so each edit below is seen by the next detector query without
    // storing it back.
    LMVParams& p = stack.params[0];
    disableAllProcessingGroups(&p);
    p.bGroupSkin = true;
    p.bSmooth = true;
    // A switched-on tool with amount 0 has no effect and must not ask for the face mesh; amount 10
    // must.
    p.iLumivosmooth = 0;
    EXPECT_FALSE(needsFacemeshDetection(stack));
    p.iLumivosmooth = 10;
    EXPECT_TRUE(needsFacemeshDetection(stack));
    // The group switch outranks its tools: smoothing is still on at 10, yet no detection is
    // needed.
    p.bGroupSkin = false;
    EXPECT_FALSE(needsFacemeshDetection(stack));
    p.bGroupFace = true;
    p.bPortraitLight = true;
    p.iPortraitLight = 1;
    EXPECT_TRUE(needsFacemeshDetection(stack));

    p.dp2_bAuto = true;
    // Automatic colour balance asks for the detector only together with its enable flag.
    p.dp2_bEnable = false;
    EXPECT_FALSE(needsAicolorDetection(stack));
    p.dp2_bEnable = true;
    EXPECT_TRUE(needsAicolorDetection(stack));
}

TEST(ParamUtils, UberWithOffset)
{
    struct Case {
        int value, offset, expected;
    };
    // The expected values fit a neutral point at 100 + offset, with a straight line on either
    // side. For offset 50 neutral is 150: 75 is half way up to it and gives 50, 175 is half way
    // from there to 200 and gives 150. At offsets 100 and -100 one side has no length, and the
    // slider's end value wins: 200 stays 200, 0 stays 0.
    const Case cases[] = {{150, 50, 100}, {0, 50, 0}, {200, 100, 200}, {200, 50, 200}, {100, 0, 100},
        {0, -100, 0}, {75, 50, 50}, {175, 50, 150}};
    for (const Case& c : cases)
        EXPECT_EQ(uberWithOffset(c.value, c.offset), c.expected) << c.value << " " << c.offset;
}

TEST(ParamUtils, UberClampsTheStrength)
{
    // Strength is a percentage of the way from the value to a limit, the lower one when negative.
    // Strength 50 moves 50 half way to 100, giving 75; 300 is held at 100 and cannot overshoot.
    EXPECT_FLOAT_EQ(uber(50, 0, 100, -100), 0.0f);
    EXPECT_FLOAT_EQ(uber(50, 0, 100, 0), 50.0f);
    EXPECT_FLOAT_EQ(uber(50, 0, 100, 100), 100.0f);
    EXPECT_FLOAT_EQ(uber(50, 0, 100, 300), 100.0f);
    EXPECT_FLOAT_EQ(uber(50, 0, 100, 50), 75.0f);
}

TEST(ParamUtils, UberParamsNeutralKeepsEverything)
{
    UberSettings s;
    s.baseParams = defaults();
    // Values other than those the slider ends write, so a neutral slider that still touched these
    // offsets would be noticed.
    s.baseParams.nr_iStrengthOffset = 7;
    s.baseParams.nr_iDetailOffset = -2;
    s.uberValue = 100;
    s.uberOffset = 0;
    LMVParams out;
    uberParams(&out, s);
    // A byte comparison also covers fields that operator== leaves out, such as lvOpacity.
    EXPECT_EQ(std::memcmp(&out, &s.baseParams, sizeof(LMVParams)), 0);
}

TEST(ParamUtils, UberParamsAtTheEnds)
{
    UberSettings s;
    s.baseParams = defaults();
    s.baseParams.bGroupTone = true;
    s.uberOffset = 0;
    LMVParams out;

    s.uberValue = 0;
    uberParams(&out, s);
    EXPECT_EQ(out.iStrength, 0);
    EXPECT_EQ(out.iSkinDepth, 0);
    EXPECT_EQ(out.iBlackEnhance, 0);
    EXPECT_EQ(out.iLumivosmooth, 0);
    // The two noise offsets run in opposite directions: strength goes from -30 to 30 while detail
    // goes from 5 to -5.
    EXPECT_EQ(out.nr_iStrengthOffset, -30);
    EXPECT_EQ(out.nr_iDetailOffset, 5);
    EXPECT_FALSE(out.bUseAutomaticStrengthSelection);

    s.uberValue = 200;
    // Even from a negative start the top of the slider must reach the full 150.
    s.baseParams.iStrength = -40;
    uberParams(&out, s);
    EXPECT_EQ(out.iStrength, 150);
    EXPECT_EQ(out.iSkinDepth, 200);
    EXPECT_EQ(out.iBlackEnhance, 25);
    EXPECT_EQ(out.iLocalContrast, 50);
    EXPECT_FLOAT_EQ(out.fTintScale, 1.5f);
    EXPECT_EQ(out.nr_iStrengthOffset, 30);
    EXPECT_EQ(out.nr_iDetailOffset, -5);
}

TEST(ParamUtils, UberParamsLeavesPortraitToolsAloneForThePartnerProduct)
{
    paramtest::EnvironmentGuard guard;
    // Slider 0 would otherwise bring skin depth and smoothing to 0, as in the test above; here
    // they keep their default amounts.
    guard.bePartnerProduct();
    UberSettings s;
    s.baseParams = defaults();
    s.uberOffset = 0;
    s.uberValue = 0;
    LMVParams out;
    uberParams(&out, s);
    EXPECT_EQ(out.iSkinDepth, 100);
    EXPECT_EQ(out.iLumivosmooth, 50);
    EXPECT_EQ(out.iTeeth, 50);
    EXPECT_EQ(out.iLipSharpen, 50);
    // The rest of the slider still applies.
    EXPECT_EQ(out.iStrength, 0);
    EXPECT_EQ(out.iBlackEnhance, 0);
}

TEST(ParamUtils, GuidText)
{
    EXPECT_EQ(stringFromGuid(zeroGuid()), std::string(32, '0'));
    const std::string text = "7215dd55be396c262099798f7d37f084";
    const LMV_GUID g = guidFromString(text);
    // Two hex digits make a byte in reading order: the leading "72" is byte 0 and the closing "84"
    // is byte 15. Upper case is accepted, but text is written in lower case.
    EXPECT_EQ(g.data[0], 0x72);
    EXPECT_EQ(g.data[15], 0x84);
    EXPECT_EQ(stringFromGuid(g), text);
    EXPECT_EQ(stringFromGuid(guidFromString("7215DD55BE396C262099798F7D37F084")), text);
    // Malformed text yields the zero GUID, so a caller cannot tell it from 32 zeros that were
    // really given.
    EXPECT_TRUE(guidFromString(text.substr(0, 31)) == zeroGuid());
    EXPECT_TRUE(guidFromString("not hex at all") == zeroGuid());
}

TEST(ParamUtils, GroupIsOn)
{
    LMVParams p;
    std::memset(&p, 0, sizeof(p));
    // The Skintone group reads this flag inverted: it is on while the flag is false, so a zeroed
    // struct would start with it on.
    p.bSkintoneAuto = true;
    EXPECT_FALSE(groupIsOn("QuickCorrect", &p));
    // Any non-zero delta turns the group on, negative ones included.
    p.iDeltaB = -1;
    EXPECT_TRUE(groupIsOn("QuickCorrect", &p));
    EXPECT_FALSE(groupIsOn("Eyes", &p));
    p.iRedEye = 1;
    EXPECT_TRUE(groupIsOn("Eyes", &p));
    EXPECT_FALSE(groupIsOn("Skintone", &p));
    p.bSkintoneAuto = false;
    EXPECT_TRUE(groupIsOn("Skintone", &p));
    EXPECT_FALSE(groupIsOn("Unknown", &p)); // bSkintone off
    p.bSkintone = true;
    EXPECT_TRUE(groupIsOn("Unknown", &p));
}

TEST(ParamUtils, GetAPIParamsClearsSwitchedOffCorrections)
{
    LMVParams in = defaults();
    in.bGroupTone = false;
    in.bExposure = true;
    in.bGroupEyes = true;
    // Red eye 2 counts as off, in line with the equality table, and is sent as 0 although its
    // group is on.
    in.iRedEye = 2;
    in.bFinishWhites = false;
    in.iFinishWhites = 40;
    in.bFinishBlacks = true;
    in.iFinishBlacks = 30;
    in.bDynamic = false;
    LMVParams out;
    // The two calls differ in bDynamic alone: the result is true with it off and false with it on.
    // The amount returns as 80 the second time, so the first call cleared it in `out` and left
    // `in` as it was.
    EXPECT_TRUE(getAPIParams(&out, &in));
    EXPECT_FALSE(out.bExposure);
    EXPECT_EQ(out.iRedEye, 0);
    EXPECT_EQ(out.iFinishWhites, 0);
    EXPECT_EQ(out.iFinishBlacks, 30);
    EXPECT_EQ(out.iDynamic, 0);
    in.bDynamic = true;
    EXPECT_FALSE(getAPIParams(&out, &in));
    EXPECT_EQ(out.iDynamic, 80);
}

TEST(ParamUtils, ParamMaxAndFacelist)
{
    // These maxima are the values that uberParams reaches for the same fields at slider 200.
    EXPECT_FLOAT_EQ(paramMax("iSkinDepth"), 200.0f);
    EXPECT_FLOAT_EQ(paramMax("iLumivosmooth"), 100.0f);
    EXPECT_FLOAT_EQ(paramMax("fTintScale"), 1.5f);
    LMVParams p;
    std::memset(&p, 0, sizeof(p));
    EXPECT_FALSE(dependsOnFacelist(&p));
    p.bLipstick = true;
    p.iLipstick = 1;
    EXPECT_TRUE(dependsOnFacelist(&p)); // makeup pairs count whatever the switches
}

} // namespace
