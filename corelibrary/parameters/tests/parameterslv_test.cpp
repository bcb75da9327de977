#include "document/DefaultParams.h"
#include "parameters/ParamUtils.h"
#include "parameters/ParametersLV.h"
#include "parameters/ParametersLVStack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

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
    copy.CopyParams(&fresh);
    EXPECT_FALSE(fresh.IsEqual(&copy));
    EXPECT_TRUE(copy.IsEqual(&fresh)); // the right operand's mark is not looked at
    ParametersLV untouched;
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
    p.iTCC = -1;
    lv.FromLMVParams(&p);
    EXPECT_EQ(lv.bVibrancy, 0);
    EXPECT_EQ(lv.bAbnormalTintRemoval, 1);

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
    lv.setDoFB(false);
    EXPECT_FALSE(lv.doFB());
    lv.SetToDummy();
    EXPECT_FALSE(lv.doLV());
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
    out.CopyWithUberStrength(&src, 0);
    EXPECT_EQ(out.nr_iStrengthOffset, 3);
    EXPECT_EQ(out.nr_iDetailOffset, -1);
    EXPECT_EQ(out.nr_iPreset, 2);
    EXPECT_EQ(out.lvOpacity, 60);
    EXPECT_EQ(out.iStrength, 80);

    out.CopyWithUberStrength(&src, 100);
    EXPECT_EQ(out.iStrength, 150);
    EXPECT_EQ(out.iTCC, 200);
    EXPECT_EQ(out.nr_iStrengthOffset, 30);
    EXPECT_EQ(out.nr_iDetailOffset, -5);
    EXPECT_EQ(out.nr_iPreset, 4);
    EXPECT_EQ(out.lvOpacity, 100);
    EXPECT_EQ(out.bUseAutomaticStrengthSelection, 0);

    EXPECT_FLOAT_EQ(Uber(50, 0, 100, -100), 0.0f);
    EXPECT_FLOAT_EQ(Uber(50, 0, 100, 0), 50.0f);
    EXPECT_FLOAT_EQ(Uber(50, 0, 100, 100), 100.0f);
}

TEST(ParametersLV, BuiltInIdentifiersAreMd5Text)
{
    EXPECT_EQ(ParametersLV::GetVibrancyLutGuid(), "a6a3452137ae3e0e5bb2bbf6baacce92");
    EXPECT_EQ(ParametersLV::GetSplitColorWarmPlusGuid(), "0d767528652b0cc648f7a37a8cd24238");
    EXPECT_FLOAT_EQ(ParametersLV::GetMax("iSkinDepth"), 100.0f);
    EXPECT_FLOAT_EQ(ParametersLV::GetMax("iStrength"), 150.0f);
}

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
    stack.CopyFaces(&face, 1);
    int32_t rejection = 3;
    stack.FromLMVParamsStack(&pub, &rejection);
    EXPECT_EQ(stack.numStackRuns(), 2);
    EXPECT_EQ(stack.mask(2)->type, MASK_NONE);
    EXPECT_EQ(stack.faceCount(), 0);
    EXPECT_EQ(stack.faces(), nullptr);
    EXPECT_EQ(stack.contentRejection(), 3);
    stack.FromLMVParamsStack(&pub, nullptr);
    EXPECT_EQ(stack.contentRejection(), 3);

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
    c.CopyParams(&a);
    b.CopyParams(&a);
    EXPECT_TRUE(c.IsEqual(&b));

    // One run: the crop is not compared; masks of type none are not compared.
    b.cropSettings()->crop_w = 0.5f;
    b.mask(3)->feather = 0.9f;
    EXPECT_TRUE(c.IsEqual(&b));
    c.mask(1)->type = MASK_RADIAL;
    b.mask(1)->type = MASK_RADIAL;
    EXPECT_FALSE(c.IsEqual(&b));
}

} // namespace
