/*
 * Checks how settings travel from the public LMVParams block into the internal ParametersLV record
 * and back, and how a ParametersLVStack does the same for several masked layers. Most block tests
 * start from defaults(), change a few fields, convert, and look at which values were kept, cleared
 * or derived. Records begin with a fresh mark that makes them unequal as the left operand, so
 * tests that expect equality run CopyParams first, often from a record to itself. Other tests
 * cover scaling by a master strength, the stage queries, and the fields that comparison ignores.
 */
#include "document/DefaultParams.h"
#include "parameters/ParamUtils.h"
#include "parameters/ParametersLV.h"
#include "parameters/ParametersLVStack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Returns the block by value, so each caller edits its own copy and no change leaks from one test
// to another.
LMVParams defaults()
{
    LMVParams p;
    lmv::defaults::initializeDefaultParams(&p);
    return p;
}

TEST(ParametersLV, FreshRecordIsNeverEqual)
{
    ParametersLV fresh;
    ParametersLV copy;
    // The copy takes the values but not the mark: the destination ends up settled although its
    // source is still fresh. That is why the two comparisons below give different answers for the
    // same pair of records.
    copy.CopyParams(&fresh);
    EXPECT_FALSE(fresh.IsEqual(&copy));
    EXPECT_TRUE(copy.IsEqual(&fresh)); // the right operand's mark is not looked at
    ParametersLV untouched;
    // A null source leaves the record as it was, including its mark.
    untouched.CopyParams(nullptr);
    EXPECT_TRUE(untouched.bFresh);
}

TEST(ParametersLV, FromLMVParamsClearsSwitchedOffGroups)
{
    LMVParams p = defaults();
    p.bGroupColor = false;
    p.bAbnormalTintRemoval = true;
    p.bVibrancy = true;
    ParametersLV lv;
    lv.FromLMVParams(&p);
    EXPECT_EQ(lv.bAbnormalTintRemoval, 0);
    EXPECT_EQ(lv.bVibrancy, 0);

    p.bGroupColor = true;
    // The color group is on and bVibrancy is still true, yet an iTCC of -1 keeps vibrancy off in
    // the record. Abnormal tint removal does not depend on that value and comes through as 1.
    p.iTCC = -1;
    lv.FromLMVParams(&p);
    EXPECT_EQ(lv.bVibrancy, 0);
    EXPECT_EQ(lv.bAbnormalTintRemoval, 1);

    // A closed group wins over the values inside it: iFinishWhites goes from 30 to 0 and iDeltaG
    // from 4 to 0, and the bFinishWhites switch is dropped too. Code after this conversion need
    // not look at the group flags for these fields.
    p.bGroupFinishing = false;
    p.bFinishWhites = true;
    p.iFinishWhites = 30;
    p.bGroupQuickCorrect = false;
    p.iDeltaG = 4;
    lv.FromLMVParams(&p);
    EXPECT_EQ(lv.iFinishWhites, 0);
    EXPECT_FALSE(lv.bFinishWhites);
    EXPECT_EQ(lv.iDeltaG, 0);
}

TEST(ParametersLV, LutIdentifiersFollowTheirSwitches)
{
    LMVParams p = defaults();
    p.inLUT = guidFromString("a6a3452137ae3e0e5bb2bbf6baacce92");
    // The group is opened so that binLUT alone decides the outcome. With the switch off the
    // identifier is replaced by the zero one, although the block still holds a real identifier.
    p.bGroupPreprocess = true;
    p.binLUT = false;
    ParametersLV lv;
    lv.FromLMVParams(&p);
    EXPECT_TRUE(lv.inLUT == zeroGuid());
    LMVParams back = defaults();
    lv.ToLMVParams(&back);
    EXPECT_FALSE(back.binLUT);
    p.binLUT = true;
    lv.FromLMVParams(&p);
    lv.ToLMVParams(&back);
    EXPECT_TRUE(back.binLUT);
    EXPECT_TRUE(back.bGroupTone);
    EXPECT_TRUE(back.bGroupFinishing);
}

TEST(ParametersLV, IntFlagTwoIsFalseInThePublicBlock)
{
    ParametersLV lv;
    // The conversion does not follow the C++ rule that a nonzero int is true: 2 comes out as
    // false. Integer flags in the record therefore have to be stored as 0 or 1 to survive the way
    // back.
    lv.bExposure = 2;
    LMVParams p = defaults();
    lv.ToLMVParams(&p);
    EXPECT_FALSE(p.bExposure);
}

TEST(ParametersLV, StageTests)
{
    ParametersLV lv;
    lv.bSmooth = true;
    lv.iLumivosmooth = 10;
    EXPECT_TRUE(lv.doFB());
    // The smoothing values stay in place; the disable flag alone overrides them.
    lv.setDoFB(false);
    EXPECT_FALSE(lv.doFB());
    lv.SetToDummy();
    EXPECT_FALSE(lv.doLV());
    // A negative shift counts as work to do, so the test has to be for nonzero and not for greater
    // than zero.
    lv.iDeltaB = -3;
    EXPECT_TRUE(lv.doLMVPlatform());
}

TEST(ParametersLV, CopyWithUberStrength)
{
    ParametersLV src;
    src.CopyParams(&src); // clears the fresh mark
    src.nr_iStrengthOffset = 3;
    src.nr_iDetailOffset = -1;
    src.nr_iPreset = 2;
    src.lvOpacity = 60;
    src.iStrength = 80;
    ParametersLV out;
    // Strength 0 is the neutral point: the copy keeps the source's numbers, including the opacity
    // of 60, which both ends of the scale replace with 100.
    out.CopyWithUberStrength(&src, 0);
    EXPECT_EQ(out.nr_iStrengthOffset, 3);
    EXPECT_EQ(out.nr_iDetailOffset, -1);
    EXPECT_EQ(out.nr_iPreset, 2);
    EXPECT_EQ(out.lvOpacity, 60);
    EXPECT_EQ(out.iStrength, 80);

    // At 100 each scaled value lands on its maximum whatever the source held, so 80 becomes 150
    // and the strength offset 3 becomes 30. The detail offset runs the other way and ends at -5.
    out.CopyWithUberStrength(&src, 100);
    EXPECT_EQ(out.iStrength, 150);
    EXPECT_EQ(out.iTCC, 200);
    EXPECT_EQ(out.nr_iStrengthOffset, 30);
    EXPECT_EQ(out.nr_iDetailOffset, -5);
    EXPECT_EQ(out.nr_iPreset, 4);
    EXPECT_EQ(out.lvOpacity, 100);
    EXPECT_EQ(out.bUseAutomaticStrengthSelection, 0);

    // Uber moves its first argument toward the minimum for negative strengths and toward the
    // maximum for positive ones, in proportion to the strength divided by 100. At 0 the value is
    // returned as it is.
    EXPECT_FLOAT_EQ(Uber(50, 0, 100, -100), 0.0f);
    EXPECT_FLOAT_EQ(Uber(50, 0, 100, 0), 50.0f);
    EXPECT_FLOAT_EQ(Uber(50, 0, 100, 100), 100.0f);
}

TEST(ParametersLV, BuiltInIdentifierTable)
{
    struct Case {
        // A plain function pointer can hold these getters because they are static members; no
        // record has to exist to ask for a built-in identifier.
        std::string (*getter)();
        const char* text;
    };
    const Case cases[] = {
        {&ParametersLV::GetVibrancyLutGuid, "a6a3452137ae3e0e5bb2bbf6baacce92"},
        {&ParametersLV::GetSkinToneLutGuid, "64ee352e66c75c1cc76fdd4a17c54db4"},
        {&ParametersLV::GetNeutralDensityLutGuid, "9797fcf45953921075dfb2d373c1e8fd"},
        {&ParametersLV::GetFinishingSaturationMinusLutGuid, "ce27d4546def1065c939f91a3f50f939"},
        {&ParametersLV::GetFinishingSaturationPlusLutGuid, "c9349a16c36319d67d3e379f87b1bd75"},
        {&ParametersLV::GetFinishingTempMinusLutGuid, "8e3a0b3100c52d0fd831ecc197cc1d31"},
        {&ParametersLV::GetFinishingTempPlusLutGuid, "a41b6ff52b78417c80598886fb483013"},
        {&ParametersLV::GetFinishingTintMinusLutGuid, "dfc07639510386f5efe7d0820184f2ab"},
        {&ParametersLV::GetFinishingTintPlusLutGuid, "aad5d9869cf2ad59c079e375cc4f8231"},
        {&ParametersLV::GetFinishingVibranceMinusLutGuid, "ef0f6b5a6499e293fd67902dff4ccbd0"},
        {&ParametersLV::GetFinishingVibrancePlusLutGuid, "184b5ad4e50a0ef7fcbe7b0de53a1905"},
        {&ParametersLV::GetSplitColorColdMinusGuid, "85eaba65db43927fe36c2f8738025564"},
        {&ParametersLV::GetSplitColorColdPlusGuid, "0b0ad70beb9a981c0904925b7054203e"},
        {&ParametersLV::GetSplitColorWarmMinusGuid, "fad5875b958e9128f5428970bbb23ac7"},
        {&ParametersLV::GetSplitColorWarmPlusGuid, "0d767528652b0cc648f7a37a8cd24238"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.getter(), c.text);
        // The LUT store looks them up as identifiers, so the text must read back unchanged.
        EXPECT_EQ(ParametersLV::stringFromGuid(ParametersLV::guidFromString(c.getter())), c.text);
    }
}

TEST(ParametersLV, MasterStrengthMaxima)
{
    // Names are matched exactly, including case: iStrength gives 150, while the lower-case
    // istrength at the end gets 100. A misspelled name therefore yields a plausible maximum and no
    // error. CopyWithUberStrength reaches the 150 and 200 listed here when its strength is 100.
    const std::pair<const char*, float> cases[] = {{"iStrength", 150.0f}, {"iTCC", 200.0f},
        {"fTintScale", 1.5f}, {"iNoiseSensitivity", 6.0f}, {"fSkinToneScale", 1.0f}, {"fContrast", 1.0f},
        {"iSkinDepth", 100.0f}, {"shrp_scal_1", 2.0f}, {"iBlackEnhance", 100.0f}, {"iLumivosmooth", 100.0f},
        {"istrength", 100.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ParametersLV::GetMax(c.first), c.second) << c.first;
}

TEST(ParametersLV, DefaultAndDummyValues)
{
    ParametersLV lv;
    EXPECT_TRUE(lv.bFresh);
    EXPECT_EQ(lv.eTintMode, 1);
    EXPECT_FLOAT_EQ(lv.fTintScale, 1.0f);
    EXPECT_EQ(lv.iTCC, 5);
    EXPECT_EQ(lv.eAggressiveness, 1);
    EXPECT_EQ(lv.iMaxStrength, 100);
    EXPECT_EQ(lv.iNoiseSensitivity, -1);
    EXPECT_EQ(lv.lvOpacity, 100);
    EXPECT_EQ(lv.iSkinDepth, 50);
    EXPECT_EQ(lv.eBiasMode, 2);
    EXPECT_EQ(lv.eSmoothType, 2);
    EXPECT_EQ(lv.iDeflash, 50);
    EXPECT_EQ(lv.iSkinToning, 20);
    EXPECT_EQ(lv.eSkinToningType, 2);
    EXPECT_EQ(lv.eLipSharpenType, 1);
    EXPECT_EQ(lv.iLipliner, 50);
    EXPECT_EQ(lv.iMakeupMode4, 1);
    EXPECT_EQ(lv.colorMakeup1, 0xFFFACBACu);
    EXPECT_EQ(lv.colorMakeup2, 0xFFFF8284u);
    EXPECT_EQ(lv.colorMakeup3, 0xFF401F1Au);
    EXPECT_EQ(lv.colorMakeup4, 0xFFFF5655u);
    EXPECT_EQ(lv.colorMakeup5, 0xFF960000u);
    EXPECT_EQ(lv.colorSkinToning, 0xFFF5BCA9u);
    EXPECT_EQ(lv.colorBlush, 0xFFFD7171u);
    EXPECT_EQ(lv.iBlackEnhance, 12);
    EXPECT_EQ(lv.bgm_iBG, 100);
    EXPECT_EQ(lv.bgm_iMaskKey1, 32);
    EXPECT_EQ(lv.bgm_iMaskKey2, 100);
    EXPECT_EQ(lv.iDynamicWB, 100);
    EXPECT_FLOAT_EQ(lv.fSharpenRadius, 1.0f);
    EXPECT_FLOAT_EQ(lv.dp2_fGamma, 1.0f);
    EXPECT_EQ(lv.bgm_iFG, 0);
    EXPECT_EQ(lv.lutIn, nullptr);
    EXPECT_TRUE(lv.inLUT == zeroGuid());
    EXPECT_EQ(lv.selectiveColor[7].S, 0);
    // The array copies the flag values as they are now. It would not see later changes, so the
    // same list is built again after SetToDummy.
    const int32_t onByDefault[] = {lv.bVibrancy, lv.bExposure, lv.bContrast, lv.bSharpen, lv.bInfrared,
        lv.nr_bEnabled, lv.iRedEye};
    for (int32_t flag : onByDefault)
        EXPECT_EQ(flag, 1);

    // The dummy switches the core stages off and keeps the dynamic model, dark skin, automatic
    // skin tone, depth volume and portrait light it had.
    lv.CopyParams(&lv);
    // The self-copy above lowered the fresh mark, so finding it set after SetToDummy shows that
    // the dummy raises it again. The test values differ from known defaults where it matters:
    // iDynamicWB keeps 40 and not 100, while iBlackEnhance goes from 3 back to 12.
    lv.bDynamic = true;
    lv.iDynamicWB = 40;
    lv.iDarkSkin = 7;
    lv.iSkintoneStrengthExposure = 9;
    lv.iDepthVolume = 11;
    lv.iPortraitLightFeather = 13;
    lv.iBlackEnhance = 3;
    lv.SetToDummy();
    EXPECT_TRUE(lv.bFresh);
    const int32_t offInDummy[] = {lv.bVibrancy, lv.bExposure, lv.bContrast, lv.bSharpen, lv.bInfrared,
        lv.nr_bEnabled, lv.iRedEye};
    for (int32_t flag : offInDummy)
        EXPECT_EQ(flag, 0);
    EXPECT_TRUE(lv.bDynamic);
    EXPECT_EQ(lv.iDynamicWB, 40);
    EXPECT_EQ(lv.iDarkSkin, 7);
    EXPECT_EQ(lv.iSkintoneStrengthExposure, 9);
    EXPECT_EQ(lv.iDepthVolume, 11);
    EXPECT_EQ(lv.iPortraitLightFeather, 13);
    EXPECT_EQ(lv.iBlackEnhance, 12);
}

TEST(ParametersLV, SkinToneAndSkinDepthFollowTheBlockVersion)
{
    struct Case {
        int version;
        bool tone, skin, skintone;
        int32_t infrared;
        bool skinDepth;
    };
    // In version 5 infrared follows the skin group and skin depth follows the tone group, so one
    // can be on without the other. In versions 6 and 7 both follow the skintone group. The first
    // and fourth rows have the same groups and opposite results, so the version alone makes the
    // difference.
    const Case cases[] = {
        {5, true, true, false, 1, true},
        {5, false, true, true, 1, false},
        {5, true, false, true, 0, true},
        {6, true, true, false, 0, false},
        {6, false, false, true, 1, true},
        {7, false, false, true, 1, true},
    };
    for (const Case& c : cases) {
        LMVParams p = defaults();
        p.lvVersion = c.version;
        p.bGroupTone = c.tone;
        p.bGroupSkin = c.skin;
        p.bGroupSkintone = c.skintone;
        p.bInfrared = true;
        p.bSkinDepth = true;
        ParametersLV lv;
        lv.FromLMVParams(&p);
        EXPECT_EQ(lv.bInfrared, c.infrared) << c.version << c.tone << c.skin << c.skintone;
        EXPECT_EQ(lv.bSkinDepth, c.skinDepth) << c.version << c.tone << c.skin << c.skintone;
        EXPECT_TRUE(lv.bFresh); // filling from a block keeps the fresh mark
    }
}

TEST(ParametersLV, ToLMVParamsKeepsWhatTheCallerPrepared)
{
    LMVParams p = defaults();
    p.bSkintone = true;
    p.bGroupSkintone = true;
    p.iSkintoneStrengthLut = 21;
    p.iSkintoneStrengthExposure = 22;
    p.bSkintoneAuto = true;
    p.iSkintoneAutoStrength = 30;
    p.bGroupEyes = true;
    p.iRedEye = 1;
    p.bGroupQuickCorrect = true;
    p.iDeltaR = -4;
    ParametersLV lv;
    lv.FromLMVParams(&p);
    EXPECT_EQ(lv.iSkintoneStrengthLut, 21);

    LMVParams back = defaults();
    // These fields belong to the caller. bGroupSkintone and bSkintone are set against what p held,
    // so a conversion that wrote them from the record would show up in the checks below.
    back.bGroupSkintone = false;
    back.bGroupSelectiveColor = false;
    back.bGroupBlackWhite = true;
    back.bSkip = true;
    back.lvVersion = 4;
    back.bSkintone = false;
    back.bGroupTone = back.bGroupQuickCorrect = back.bGroupFinishing = false;
    lv.ToLMVParams(&back);
    EXPECT_FALSE(back.bGroupSkintone);
    EXPECT_FALSE(back.bGroupSelectiveColor);
    EXPECT_TRUE(back.bGroupBlackWhite);
    EXPECT_TRUE(back.bSkip);
    EXPECT_EQ(back.lvVersion, 4);
    EXPECT_FALSE(back.bSkintone);
    // These three groups were switched off just before the call, so the conversion itself must
    // have opened them. Without that, a later FromLMVParams on the same block would clear values
    // that had just been written, such as the iDeltaR of -4.
    EXPECT_TRUE(back.bGroupTone && back.bGroupQuickCorrect && back.bGroupFinishing);
    // Automatic skin tone does not make the round trip: p had it on with a strength of 30, and
    // neither value arrives. The lut and exposure strengths, 21 and 22, do.
    EXPECT_FALSE(back.bSkintoneAuto);
    EXPECT_EQ(back.iSkintoneAutoStrength, 0);
    EXPECT_EQ(back.iSkintoneStrengthLut, 21);
    EXPECT_EQ(back.iSkintoneStrengthExposure, 22);
    EXPECT_EQ(back.iRedEye, 1);
    EXPECT_EQ(back.iDeltaR, -4);

    // Without the Skintone switch (or bSkintone) the automatic skin-tone strengths are cleared.
    p.bSkintone = false;
    lv.FromLMVParams(&p);
    EXPECT_EQ(lv.iSkintoneStrengthLut, 0);
    EXPECT_EQ(lv.iSkintoneStrengthExposure, 0);
}

TEST(ParametersLV, EqualityFollowsStrengthSelectionAndAutomaticBalance)
{
    ParametersLV a;
    // Needed because a is the left operand below; while fresh it would compare unequal in each
    // case, whatever was changed.
    a.CopyParams(&a);
    struct Case {
        bool automatic;
        bool balanceAuto;
        void (*change)(ParametersLV&);
        bool equal;
    };
    // With automatic selection the aggressiveness is compared and iStrength and iMaxStrength are
    // ignored; with manual selection aggressiveness is ignored and the strengths count. In the
    // same way dp2_bAuto hides iDeltaG and fGamma of the dp2 group but not its enable switch. The
    // last two rows hold state that is not compared at all: the disable flag and the filter
    // pointer.
    const Case cases[] = {
        {true, false, [](ParametersLV& r) { r.iStrength += 5; }, true},
        {true, false, [](ParametersLV& r) { r.iMaxStrength += 5; }, true},
        {true, false, [](ParametersLV& r) { r.eAggressiveness = 2; }, false},
        {false, false, [](ParametersLV& r) { r.eAggressiveness = 2; }, true},
        {false, false, [](ParametersLV& r) { r.iStrength += 5; }, false},
        {false, false, [](ParametersLV& r) { r.iMinStrength += 5; }, false},
        {false, true, [](ParametersLV& r) { r.dp2_iDeltaG = 9; }, true},
        {false, true, [](ParametersLV& r) { r.dp2_fGamma = 2.0f; }, true},
        {false, false, [](ParametersLV& r) { r.dp2_iDeltaG = 9; }, false},
        {false, true, [](ParametersLV& r) { r.dp2_bEnable = true; }, false},
        {false, false, [](ParametersLV& r) { r.selectiveColor2[7].L = 3; }, false},
        {false, false, [](ParametersLV& r) { r.bgm_iMaskKey2 = 1; }, false},
        {false, false, [](ParametersLV& r) { r.guidBuiltinInlutFoliageBrown.data[15] = 1; }, false},
        {false, false, [](ParametersLV& r) { r.bFBDisabled = true; }, true},
        {false, false, [](ParametersLV& r) { r.lutOut = reinterpret_cast<AVFilterContext*>(&r); }, true},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        const Case& c = cases[i];
        a.bUseAutomaticStrengthSelection = c.automatic ? 1 : 0;
        a.dp2_bAuto = c.balanceAuto;
        // The copy is taken after a's two mode flags are set, so both sides agree on the mode and
        // differ just by the one change applied next.
        ParametersLV b(&a);
        c.change(b);
        EXPECT_EQ(a.IsEqual(&b), c.equal) << "case " << i;
    }
    ParametersLV nan(&a);
    // NaN is unequal to itself, so a record holding one differs even from itself. A shortcut on
    // equal pointers or a memcmp would turn this result into true.
    nan.fContrast = std::nanf("");
    EXPECT_FALSE(nan.IsEqual(&nan));
}

TEST(ParametersLV, CopyWithUberStrengthDown)
{
    ParametersLV src;
    src.CopyParams(&src);
    src.nr_iStrengthOffset = 3;
    src.nr_iDetailOffset = -1;
    src.nr_iPreset = 2;
    src.lvOpacity = 60;
    src.iStrength = 80;
    src.bUseAutomaticStrengthSelection = 1;
    src.fTintScale = 1.2f;

    ParametersLV out;
    // The other end of the scale: values fall to 0 and the offsets swap sides, from 3 to -30 and
    // from -1 to 5. The opacity is 100 here as well, so it does not follow the sign of the
    // strength.
    out.CopyWithUberStrength(&src, -100);
    EXPECT_FALSE(out.bFresh);
    EXPECT_EQ(out.iStrength, 0);
    EXPECT_EQ(out.iTCC, 0);
    EXPECT_EQ(out.iLipliner, 0);
    EXPECT_FLOAT_EQ(out.fTintScale, 0.0f);
    EXPECT_EQ(out.nr_iStrengthOffset, -30);
    EXPECT_EQ(out.nr_iDetailOffset, 5);
    EXPECT_EQ(out.nr_iPreset, 0);
    EXPECT_EQ(out.lvOpacity, 100);
    EXPECT_EQ(out.bUseAutomaticStrengthSelection, 0);

    // Half way down: values halve (truncated toward zero) and the preset only drops below -25.
    out.CopyWithUberStrength(&src, -25);
    // A strength of -25 covers a quarter of the way to the minimum: 80 - 20 = 60, and the default
    // skin depth 50 - 12.5 = 37.5 is stored as 37.
    EXPECT_EQ(out.iStrength, 60);
    EXPECT_EQ(out.iSkinDepth, 37);
    EXPECT_EQ(out.nr_iStrengthOffset, -5); // 33 x 0.75 - 30 = -5.25
    EXPECT_EQ(out.nr_iDetailOffset, 0); // -1 + 6 x 0.25 = 0.5
    EXPECT_EQ(out.nr_iPreset, 2);
    out.CopyWithUberStrength(&src, 75);
    // The preset moves in steps and not in proportion: still 2 at 75, but 4 at 100 in the test
    // above.
    EXPECT_EQ(out.nr_iPreset, 2);
    EXPECT_EQ(out.iSkinDepth, 87); // GetMax gives 100 for skin depth here, not 200
    src.bExposure = 0;
    // With exposure off in the source, automatic strength selection stays at 1; the copy made at
    // -100 with exposure on had it reset to 0.
    out.CopyWithUberStrength(&src, 50);
    EXPECT_EQ(out.bUseAutomaticStrengthSelection, 1);
    ParametersLV untouched;
    untouched.CopyWithUberStrength(nullptr, 50);
    EXPECT_TRUE(untouched.bFresh);

    // Uber does not clamp its strength.
    EXPECT_FLOAT_EQ(Uber(50, 0, 100, 200), 150.0f);
    EXPECT_FLOAT_EQ(Uber(50, 10, 100, -200), -30.0f);
}

// The result only points into the caller's vectors and crop. They must outlive it and must not be
// resized, while edits to their elements are seen by the next fill. The count comes from layers
// alone, so masks needs at least as many entries. No faces are passed.
LMVParamsStack publicStack(std::vector<LMVParams>& layers, std::vector<LMVMask>& masks, LMVCropSettings& crop)
{
    return LMVParamsStack{static_cast<int32_t>(layers.size()), layers.data(), masks.data(), &crop, nullptr, 0};
}

TEST(ParametersLVStack, PartialFillKeepsDefaultLayers)
{
    std::vector<LMVParams> layers(2, defaults());
    std::vector<LMVMask> masks(2);
    std::memset(masks.data(), 0, sizeof(LMVMask) * 2);
    masks[0].type = MASK_ALL;
    masks[1].type = MASK_TOP;
    LMVCropSettings crop{};
    LMVParamsStack pub = publicStack(layers, masks, crop);

    ParametersLVStack stack(4);
    SFB_FACE face{};
    // A face is put in first so that the fill has something to remove: the public stack carries
    // none, and the old one must not linger.
    stack.CopyFaces(&face, 1);
    int32_t rejection = 3;
    stack.FromLMVParamsStack(&pub, &rejection);
    EXPECT_EQ(stack.numStackRuns(), 2);
    EXPECT_EQ(stack.mask(2)->type, MASK_NONE);
    EXPECT_EQ(stack.faceCount(), 0);
    EXPECT_EQ(stack.faces(), nullptr);
    EXPECT_EQ(stack.contentRejection(), 3);
    // Without a rejection pointer the earlier value 3 stays; it is not reset to 0.
    stack.FromLMVParamsStack(&pub, nullptr);
    EXPECT_EQ(stack.contentRejection(), 3);

    // The skip flag of the first layer counts for the whole stack: the run count drops from 2 to 1
    // although both masks are still set, and the stage queries answer false.
    layers[0].bSkip = true;
    stack.FromLMVParamsStack(&pub);
    EXPECT_EQ(stack.numStackRuns(), 1);
    EXPECT_FALSE(stack.doLV());
    EXPECT_FALSE(stack.doFB());
    EXPECT_FALSE(stack.doNoise());
    EXPECT_FALSE(stack.doRedEye());
}

TEST(ParametersLVStack, Equality)
{
    std::vector<LMVParams> layers(4, defaults());
    std::vector<LMVMask> masks(4);
    std::memset(masks.data(), 0, sizeof(LMVMask) * 4);
    masks[0].type = MASK_ALL;
    LMVCropSettings crop{};
    crop.crop_w = crop.crop_h = 1.0f;
    LMVParamsStack pub = publicStack(layers, masks, crop);

    ParametersLVStack fresh(4);
    ParametersLVStack a(4);
    ParametersLVStack b(4);
    a.FromLMVParamsStack(&pub);
    EXPECT_FALSE(fresh.IsEqual(&a));
    EXPECT_FALSE(a.IsEqual(&a)); // filled from a public stack, its records are still fresh
    ParametersLVStack c(4);
    // The detour through CopyParams settles the layers. Filling from a public stack alone leaves
    // them fresh, and then not even a stack and itself are equal.
    c.CopyParams(&a);
    b.CopyParams(&a);
    EXPECT_TRUE(c.IsEqual(&b));

    // One run: the crop is not compared; masks of type none are not compared.
    b.cropSettings()->crop_w = 0.5f;
    b.mask(3)->feather = 0.9f;
    EXPECT_TRUE(c.IsEqual(&b));
    // A second active mask makes two runs, and from then on the crop matters: the crop_w of 0.5
    // set earlier, ignored until now, makes the stacks differ. Mask 3 is still of type none and
    // its feather stays out of it.
    c.mask(1)->type = MASK_RADIAL;
    b.mask(1)->type = MASK_RADIAL;
    EXPECT_FALSE(c.IsEqual(&b));
}

TEST(ParametersLVStack, ConstructionDefaults)
{
    ParametersLVStack stack(3);
    EXPECT_EQ(stack.count(), 3);
    // Layer 0 covers the whole picture and the others start switched off, which is why a new stack
    // of three reports a single run.
    EXPECT_EQ(stack.mask(0)->type, MASK_ALL);
    for (int i = 0; i < 3; ++i) {
        const LMVMask& m = *stack.mask(i);
        EXPECT_EQ(m.type, i == 0 ? MASK_ALL : MASK_NONE);
        EXPECT_FLOAT_EQ(m.centerX, 0.5f);
        EXPECT_FLOAT_EQ(m.centerY, 0.5f);
        EXPECT_FLOAT_EQ(m.feather, 0.0f);
        EXPECT_FALSE(m.invert);
        EXPECT_TRUE(stack.layer(i)->bFresh);
    }
    const LMVCropSettings& c = *stack.cropSettings();
    EXPECT_FALSE(c.bFlipX || c.bFlipY);
    EXPECT_FLOAT_EQ(c.crop_center_x, 0.5f);
    EXPECT_FLOAT_EQ(c.crop_center_y, 0.5f);
    EXPECT_FLOAT_EQ(c.crop_w, 1.0f);
    EXPECT_FLOAT_EQ(c.crop_h, 1.0f);
    EXPECT_FLOAT_EQ(c.angle45, 0.0f);
    EXPECT_EQ(stack.faces(), nullptr);
    EXPECT_EQ(stack.faceCount(), 0);
    EXPECT_EQ(stack.contentRejection(), 0);
    EXPECT_FALSE(stack.Skip());
    EXPECT_EQ(stack.numStackRuns(), 1);
}

TEST(ParametersLVStack, CopyCarriesFacesSkipAndRejection)
{
    std::vector<LMVParams> layers(2, defaults());
    std::vector<LMVMask> masks(2);
    std::memset(masks.data(), 0, sizeof(LMVMask) * 2);
    masks[0].type = MASK_ALL;
    LMVCropSettings crop{};
    SFB_FACE faces[2] = {};
    // The marker sits in the second face and well inside the record, so a copy that stopped after
    // one face or a few words would miss it.
    faces[1].words[21] = 77;
    // Built by hand because publicStack passes no faces.
    LMVParamsStack pub{2, layers.data(), masks.data(), &crop, faces, 2};
    layers[0].bSkip = true;
    ParametersLVStack a(2);
    int32_t rejection = 5;
    a.FromLMVParamsStack(&pub, &rejection);
    // An assertion that ends the test, since the next line indexes the second face and must not
    // run when fewer were copied.
    ASSERT_EQ(a.faceCount(), 2);
    EXPECT_EQ(a.faces()[1].words[21], 77);
    EXPECT_NE(a.faces(), faces); // a copy, not the caller's array

    ParametersLVStack b(4);
    b.CopyParams(&a);
    EXPECT_EQ(b.faceCount(), 2);
    EXPECT_EQ(b.faces()[1].words[21], 77);
    EXPECT_NE(b.faces(), a.faces());
    EXPECT_TRUE(b.Skip());
    EXPECT_EQ(b.contentRejection(), 5);
    EXPECT_FALSE(b.layer(1)->bFresh);
    EXPECT_TRUE(b.layer(2)->bFresh); // beyond the source's layers

    // A null array wins over the count: 3 is ignored and the stack ends up with no faces.
    b.CopyFaces(nullptr, 3);
    EXPECT_EQ(b.faces(), nullptr);
    EXPECT_EQ(b.faceCount(), 0);
}

TEST(ParametersLVStack, StagesAndMaskedLayers)
{
    ParametersLVStack s(3);
    for (int i = 0; i < 3; ++i) {
        // The order matters: SetToDummy raises the fresh mark and the self-copy then lowers it,
        // leaving settled layers with their core stages off.
        s.layer(i)->SetToDummy();
        s.layer(i)->CopyParams(s.layer(i));
    }
    EXPECT_FALSE(s.doLV());
    // A layer whose mask is off does not count, one with a mask does.
    s.layer(2)->bSharpen = 1;
    EXPECT_FALSE(s.doLV());
    s.mask(2)->type = MASK_RADIAL;
    EXPECT_TRUE(s.doLV());
    EXPECT_EQ(s.numStackRuns(), 2);
    s.mask(2)->type = MASK_NONE;
    // Mask 2 is off again, so the sharpening there no longer counts and this switch on layer 0 has
    // to be what makes doLV true.
    s.layer(0)->dp2_bEnable = true;
    EXPECT_TRUE(s.doLV());

    s.layer(0)->iRedEye = 1;
    s.layer(0)->nr_bEnabled = 1;
    s.layer(0)->bBlush = true;
    s.layer(0)->iBlush = 1;
    EXPECT_TRUE(s.doRedEye());
    EXPECT_TRUE(s.doNoise());
    EXPECT_TRUE(s.doFB());
    s.setDoFB(false);
    EXPECT_FALSE(s.doFB());
    // Disabling reaches each layer checked here, even one whose mask is none, so turning its mask
    // on later does not bring the stage back by itself.
    EXPECT_TRUE(s.layer(2)->bFBDisabled);
}

TEST(ParametersLVStack, MaskAndCropComparison)
{
    ParametersLVStack proto(3);
    proto.layer(0)->CopyParams(proto.layer(0));
    proto.layer(1)->CopyParams(proto.layer(1));
    proto.layer(2)->CopyParams(proto.layer(2));
    // Gives the stack two runs; with one run the crop would be ignored and the crop rows below
    // would prove nothing.
    proto.mask(1)->type = MASK_TOP;
    struct Case {
        void (*change)(ParametersLVStack&);
        bool equal;
    };
    // angle45 is left out of the comparison while crop_alpha and the flips are in it. Settings of
    // a mask of type none are skipped, but the layer under such a mask is still compared, as the
    // iTeeth row shows.
    const Case cases[] = {
        {[](ParametersLVStack& s) { s.cropSettings()->angle45 = 2.0f; }, true},
        {[](ParametersLVStack& s) { s.cropSettings()->crop_alpha = 2.0f; }, false},
        {[](ParametersLVStack& s) { s.cropSettings()->bFlipY = true; }, false},
        {[](ParametersLVStack& s) { s.mask(1)->transparency = 0.25f; }, false},
        {[](ParametersLVStack& s) { s.mask(1)->invert = true; }, false},
        {[](ParametersLVStack& s) { s.mask(1)->feather = std::nanf(""); }, false},
        {[](ParametersLVStack& s) { s.mask(2)->angle = 9.0f; }, true},
        {[](ParametersLVStack& s) { s.CopyFaces(nullptr, 0); }, true},
        {[](ParametersLVStack& s) { s.layer(2)->iTeeth = 1; }, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        ParametersLVStack a(3), b(3);
        a.CopyParams(&proto);
        b.CopyParams(&proto);
        SFB_FACE face{};
        // Only a gets a face, so the two sides differ in faces in each case; the rows that expect
        // equality also show that faces are not compared.
        a.CopyFaces(&face, 1);
        cases[i].change(b);
        EXPECT_EQ(a.IsEqual(&b), cases[i].equal) << "case " << i;
    }
    ParametersLVStack other(4);
    // The copy brings over the three layers, masks and crop, so the size of 4 against 3 is what
    // decides.
    other.CopyParams(&proto);
    EXPECT_FALSE(proto.IsEqual(&other)); // layer counts differ
}

} // namespace
