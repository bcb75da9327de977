/*
 * Checks stacks of parameter layers with their masks and crop: defaults, copying, wrapping,
 * comparison and the effect of switching graduated filters off. A stack either owns its arrays or
 * wraps those of a view, and a view points into the stack that filled it, so that stack has to
 * outlive both the view and its wrappers. Hue centres and the product id are shared by the whole
 * process. The tests that change them restore them before they end, because the other tests expect
 * the eight default ranges.
 */
#include "document/DefaultParams.h"
#include "document/QLMVParams.h"
#include "environment/Environment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(QLMVParams, FourLayerDefaults)
{
    QLMVParams s(4);
    EXPECT_EQ(s.count(), 4);
    // Only the first mask is active, and layers with MASK_NONE add no run.
    EXPECT_EQ(s.numStackRuns(), 1);
    EXPECT_FALSE(s.gradFiltersEnabled());
    EXPECT_EQ(s.masks[0].type, MASK_ALL);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(s.masks[i].type, MASK_NONE);
        EXPECT_FLOAT_EQ(s.masks[i].feather, 0.5f);
    }
    EXPECT_FLOAT_EQ(s.cropSettings->crop_w, 1.0f);
    EXPECT_EQ(s.params[0].iMaxStrength, 50);
    EXPECT_EQ(s.params[0].lvVersion, 6);
}

TEST(QLMVParams, DefaultRamps)
{
    // Each ramp spans its centre with range 15 and feather 15, halves rounded down. Centre 60
    // gives 52 and 67 for the range and 37 and 82 for the feather; centre 0 gives -23 and -8,
    // which wrap to 337 and 352.
    const int expected[8][4] = {{337, 352, 7, 22}, {357, 12, 27, 42}, {37, 52, 67, 82}, {97, 112, 127, 142},
        {157, 172, 187, 202}, {217, 232, 247, 262}, {257, 272, 287, 302}, {297, 312, 327, 342}};
    LMVParams p;
    lmv::defaults::initializeDefaultParams(&p);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(p.selectiveColor[i].r, expected[i][0]);
        EXPECT_EQ(p.selectiveColor[i].a, expected[i][1]);
        EXPECT_EQ(p.selectiveColor[i].m, expected[i][2]);
        EXPECT_EQ(p.selectiveColor[i].p, expected[i][3]);
        EXPECT_EQ(p.selectiveColor2[i].S, -100);
        EXPECT_EQ(p.selectiveColor[i].S, 0);
    }
    int r, a, m, q;
    // Without range and feather the whole ramp collapses onto the centre of range 3, which is 120.
    lmv::defaults::rangefeather2ramp(&r, &a, &m, &q, 3, 0, 0);
    EXPECT_EQ(r, 120);
    EXPECT_EQ(q, 120);
    // Index 12 is limited to the last range, 7, whose centre is 320: 320 - 8 - 15 = 297.
    lmv::defaults::rangefeather2ramp(&r, &a, &m, &q, 12, 15, 15);
    EXPECT_EQ(r, 297);
}

TEST(QLMVParams, DefaultRampsFollowAMovedHueCentreUntilTheReset)
{
    lmv::defaults::setHueRangeCenter(2, 200);
    EXPECT_EQ(lmv::defaults::hueRangeCenter(2), 200);
    // The ramps are worked out when a stack is built, so the centre has to be moved first: 200 -
    // 23 = 177 and 200 + 22 = 222.
    QLMVParams moved(4);
    EXPECT_EQ(moved.params[0].selectiveColor[2].r, 177);
    EXPECT_EQ(moved.params[0].selectiveColor[2].p, 222);
    EXPECT_EQ(moved.params[0].selectiveColor[3].r, 97); // other ranges keep their centres
    lmv::defaults::setHueRangeCenter(8, 10);            // outside the table: ignored
    lmv::defaults::setHueRangeCenter(-1, 10);
    EXPECT_EQ(lmv::defaults::hueRangeCenter(0), 0);
    // The centres outlive this test, so without the reset later default ramps would be built
    // around 200.
    lmv::defaults::resetHueRangeCenters();
    QLMVParams reset(4);
    EXPECT_EQ(reset.params[0].selectiveColor[2].r, 37);
}

TEST(QLMVParams, PartnerEditionHasSixWiderRanges)
{
    // The product id selects the table of hue ranges, so it is set before any defaults are made.
    Environment::setProductId("Halcyra Photo");
    EXPECT_EQ(lmv::defaults::hueRangeCount(), 6);
    EXPECT_EQ(lmv::defaults::hueRangeCenter(5), 300);
    LMVParams p;
    lmv::defaults::initializeDefaultParams(&p);
    // Range 1 (centre 60) with range and feather 30: ramp 15, 45, 75, 105.
    EXPECT_EQ(p.selectiveColor[1].r, 15);
    EXPECT_EQ(p.selectiveColor[1].a, 45);
    EXPECT_EQ(p.selectiveColor[1].m, 75);
    EXPECT_EQ(p.selectiveColor[1].p, 105);
    // Entries 6 and 7 have no range of their own: index limited to 5, range and feather 15.
    EXPECT_EQ(p.selectiveColor[7].r, 277);
    lmv::defaults::setHueRangeCenter(5, 310);
    EXPECT_EQ(lmv::defaults::hueRangeCenter(5), 310);
    // The reset goes back to the centres of the current edition: 300 here, not the 240 that range
    // 5 has among eight ranges.
    lmv::defaults::resetHueRangeCenters();
    EXPECT_EQ(lmv::defaults::hueRangeCenter(5), 300);
    // Shared state: leaving the id set would give the following tests six ranges instead of eight.
    Environment::setProductId(nullptr);
    EXPECT_EQ(lmv::defaults::hueRangeCount(), 8);
    EXPECT_EQ(lmv::defaults::hueRangeCenter(5), 240);
}

TEST(QLMVParams, GraduatedFilterViewSwitchesMasksOff)
{
    QLMVParams s(4);
    s.masks[1].type = MASK_TOP;
    EXPECT_EQ(s.numStackRuns(), 2);
    // An active mask behind the first layer is what turns the switch on.
    EXPECT_TRUE(s.initializeGradFiltersEnabled());
    s.setGradFiltersEnabled(false);
    s.params[0].lvVersion = 2;
    LMVParamsStack view;
    // Filling the view also edits the stack itself: with the switch off, the mask of layer 1 is
    // cleared for good, which takes the runs from 2 to 1, and lvVersion goes from 2 to 6.
    s.ToLMVParamsStack(&view);
    EXPECT_EQ(view.params, s.params);
    EXPECT_EQ(view.faces, nullptr);
    EXPECT_EQ(s.masks[1].type, MASK_NONE);
    EXPECT_EQ(s.numStackRuns(), 1);
    EXPECT_EQ(s.params[0].lvVersion, 6);

    // With three layers the last mask is at index 2, so the clearing has to follow the real layer
    // count.
    QLMVParams three(3);
    three.masks[2].type = MASK_BOTTOM;
    three.setGradFiltersEnabled(false);
    three.ToLMVParamsStack(&view);
    EXPECT_EQ(three.masks[2].type, MASK_NONE);
}

// What is compared depends on the number of runs. The crop counts only from two runs on, a mask's
// details only when the mask is active, and the fine angle is left out in both situations.
TEST(QLMVParams, Equality)
{
    QLMVParams a(4), b(4);
    b.cropSettings->angle45 = 3;
    EXPECT_TRUE(a.IsEqual(&b));
    b.cropSettings->crop_w = 0.5f;
    EXPECT_TRUE(a.IsEqual(&b)); // one run: crop not compared
    // A second run on both sides brings the crop into the comparison, so the width 0.5 set earlier
    // now matters.
    a.masks[1].type = b.masks[1].type = MASK_RADIAL;
    EXPECT_FALSE(a.IsEqual(&b));
    b.cropSettings->crop_w = 1.0f;
    EXPECT_TRUE(a.IsEqual(&b));
    a.masks[2].feather = 0.1f; // both none: not compared
    EXPECT_TRUE(a.IsEqual(&b));
    // The switch itself is part of equality, even with the same masks and parameters.
    a.setGradFiltersEnabled(true);
    EXPECT_FALSE(a.IsEqual(&b));
}

TEST(QLMVParams, CopyAssignAndWrap)
{
    QLMVParams a(4);
    a.params[2].iFinishWhites = 33;
    a.masks[3].type = MASK_TOP;
    a.setGradFiltersEnabled(true);
    QLMVParams b(&a);
    EXPECT_TRUE(b.IsEqual(&a));
    QLMVParams c(2);
    // Assignment takes over the layer count too, so the two layers of c are replaced by four.
    c = a;
    EXPECT_EQ(c.count(), 4);
    EXPECT_TRUE(c.IsEqual(&a));
    // Self-assignment must not release the arrays before they are copied.
    c = c;
    EXPECT_TRUE(c.IsEqual(&a));
    LMVParamsStack view;
    a.ToLMVParamsStack(&view);
    {
        // A wrapper borrows the arrays, as the equal pointers show. The inner block destroys it
        // while the stack is still in use.
        QLMVParams wrap(&view);
        EXPECT_EQ(wrap.params, a.params);
    }
    EXPECT_EQ(a.params[2].iFinishWhites, 33); // the wrapper freed nothing
    QLMVParams small(2);
    // Unlike assignment, CopyParams leaves the target's own layer count alone, even when the
    // source has more layers.
    small.CopyParams(&a);
    EXPECT_EQ(small.count(), 2);
    a.swapParams(0, 2);
    EXPECT_EQ(a.params[0].iFinishWhites, 33);
    a.params[3].bGroupFinishing = true;
    EXPECT_TRUE(a.finishingToolsEnabled());
}

TEST(QLMVParams, BlockConstructorWrapFlagAndSmallOperations)
{
    LMVParams block;
    lmv::defaults::initializeDefaultParams(&block);
    block.iFinishTint = -12;
    // The block becomes layer 0 and the layers above it get defaults, hence tint -12 followed by
    // 0.
    QLMVParams s(&block);
    EXPECT_EQ(s.count(), 4);
    EXPECT_EQ(s.params[0].iFinishTint, -12);
    EXPECT_EQ(s.params[1].iFinishTint, 0);
    EXPECT_EQ(s.masks[0].type, MASK_ALL);
    EXPECT_FLOAT_EQ(s.masks[2].centerX, 0.5f);
    EXPECT_FLOAT_EQ(s.masks[2].width, 0.0f);
    EXPECT_FLOAT_EQ(s.cropSettings->crop_center_y, 0.5f);
    EXPECT_FLOAT_EQ(s.cropSettings->crop_h, 1.0f);
    EXPECT_FLOAT_EQ(s.cropSettings->crop_alpha, 0.0f);

    // Wrapping computes the graduated-filter switch from the wrapped masks.
    s.masks[2].type = MASK_RADIAL;
    LMVParamsStack view{4, s.params, s.masks, s.cropSettings, nullptr, 0};
    QLMVParams wrap(&view);
    EXPECT_TRUE(wrap.gradFiltersEnabled());
    EXPECT_EQ(wrap.numStackRuns(), 2);

    // Only the tolerance, the first mask key, the exposure and the second mask key travel.
    QLMVParams job(4);
    // Six different values, so a field copied into the wrong place would show.
    s.params[0].bgm_iTolerance = 31;
    s.params[0].bgm_iMaskKey1 = 32;
    s.params[0].bgm_iExposure = 33;
    s.params[0].bgm_iMaskKey2 = 34;
    s.params[0].bgm_iFG = 35;
    s.params[0].bgm_iBG = 36;
    job.CopyJobBGMaskParams(&s);
    // A null source is accepted and leaves the values copied before untouched.
    job.CopyJobBGMaskParams(nullptr);
    EXPECT_EQ(job.params[0].bgm_iTolerance, 31);
    EXPECT_EQ(job.params[0].bgm_iMaskKey1, 32);
    EXPECT_EQ(job.params[0].bgm_iExposure, 33);
    EXPECT_EQ(job.params[0].bgm_iMaskKey2, 34);
    // The foreground and background fields keep the defaults 20 and 90 in place of 35 and 36.
    EXPECT_EQ(job.params[0].bgm_iFG, 20);
    EXPECT_EQ(job.params[0].bgm_iBG, 90);

    s.swapMasks(0, 2);
    EXPECT_EQ(s.masks[0].type, MASK_RADIAL);
    EXPECT_EQ(s.masks[2].type, MASK_ALL);
}

TEST(QLMVParams, CropAndMaskComparisonWithTwoRuns)
{
    struct Case {
        void (*change)(QLMVParams&);
        bool equal;
    };
    // The lambdas capture nothing, so they convert to the plain function pointer. A NaN equals no
    // value, so it makes the crops differ. The last row changes a layer whose mask is off and is
    // still unequal: parameters are compared without regard to masks.
    const Case cases[] = {
        {[](QLMVParams& s) { s.cropSettings->angle45 = 1.0f; }, true},
        {[](QLMVParams& s) { s.cropSettings->crop_alpha = 90.0f; }, false},
        {[](QLMVParams& s) { s.cropSettings->bFlipX = true; }, false},
        {[](QLMVParams& s) { s.cropSettings->crop_center_x = std::nanf(""); }, false},
        {[](QLMVParams& s) { s.masks[1].transparency = 0.5f; }, false},
        {[](QLMVParams& s) { s.masks[1].invert = true; }, false},
        {[](QLMVParams& s) { s.masks[3].type = MASK_BOTTOM; }, false},
        {[](QLMVParams& s) { s.params[3].iFinishWhites = 4; }, false},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        QLMVParams a(4);
        // Gives both sides two runs; with one run the crop rows would compare as equal.
        a.masks[1].type = MASK_TOP;
        QLMVParams b(&a);
        cases[i].change(b);
        EXPECT_EQ(a.IsEqual(&b), cases[i].equal) << "case " << i;
    }
    // Different layer counts are unequal even when both stacks hold nothing but defaults.
    QLMVParams three(3), four(4);
    EXPECT_FALSE(three.IsEqual(&four));
}

} // namespace
