/*
 * Builds the default parameter block of a layer and works out the four ramp hues of a colour range
 * from a table of hue centres. There is one table of eight centres and one of six, and the edition
 * in force is asked for at each access rather than remembered. The block builder runs the ramp
 * function for its eight colour slots, so a moved centre shows in blocks built afterwards and not
 * in those that exist already.
 */
#include "document/DefaultParams.h"

#include "environment/Environment.h"
#include "parameters/ParamUtils.h"

#include <atomic>
#include <cstring>

namespace lmv::defaults {

namespace {
// Initial hue centres of the colour ranges, in degrees; the reset restores them.
const int kInitialHueRangeCenters[8] = {0, 20, 60, 120, 180, 240, 280, 320};
const int kInitialHalcyraHueRangeCenters[6] = {0, 60, 120, 180, 240, 300};

// The start values repeat the constant tables above; change both together, or a reset gives other
// centres than program start.
std::atomic<int> kHueRangeCenters[8] = {0, 20, 60, 120, 180, 240, 280, 320};
std::atomic<int> kHalcyraHueRangeCenters[6] = {0, 60, 120, 180, 240, 300};

// Check an index against hueRangeCount() before using it on this pointer: the six-entry table has
// no elements 6 and 7.
std::atomic<int>* activeTable() { return Environment::isHalcyra() ? kHalcyraHueRangeCenters : kHueRangeCenters; }
} // namespace

int hueRangeCount() { return Environment::isHalcyra() ? 6 : 8; }

int hueRangeCenter(int index)
{
    if (index < 0 || index >= hueRangeCount())
        index = 0;
    // Relaxed order is enough because no other data is published through a centre; a thread
    // building a block during a reset may see old and new centres mixed.
    return activeTable()[index].load(std::memory_order_relaxed);
}

void setHueRangeCenter(int index, int hue)
{
    if (index < 0 || index >= hueRangeCount())
        return;
    activeTable()[index].store(hue, std::memory_order_relaxed);
}

void resetHueRangeCenters()
{
    if (Environment::isHalcyra()) {
        for (int i = 0; i < 6; ++i)
            kHalcyraHueRangeCenters[i].store(kInitialHalcyraHueRangeCenters[i], std::memory_order_relaxed);
    } else {
        for (int i = 0; i < 8; ++i)
            kHueRangeCenters[i].store(kInitialHueRangeCenters[i], std::memory_order_relaxed);
    }
}

void rangefeather2ramp(int* r, int* a, int* m, int* p, int index, int range, int feather)
{
    const int last = hueRangeCount() - 1;
    if (index > last)
        index = last;
    if (index < 0)
        index = 0; // callers pass valid indexes; keep a stray value inside the table
    const int c = hueRangeCenter(index);
    // Half the range is rounded up, and adding 360 keeps the remainder from going negative. Centre
    // 0 with range 15 and feather 15 gives r = (0 - 15 - 8 + 360) % 360 = 337, then a = 352, m = 7
    // and p = 22, so the ramp runs across 0 degrees.
    const int rr = (c - feather - (range + 1) / 2 + 360) % 360;
    const int aa = (feather + rr + 360) % 360;
    // Each output is optional; a null pointer is skipped.
    if (r) *r = rr;
    if (a) *a = aa;
    if (m) *m = (range + aa + 360) % 360;
    if (p) *p = (range + 2 * feather + rr + 360) % 360;
}

void initializeDefaultParams(LMVParams* p)
{
    if (!p)
        return;
    // Fields not assigned below stay 0 or false, so a new field needs a line here only if its
    // default differs.
    std::memset(p, 0, sizeof(LMVParams));
    p->bUseAutomaticStrengthSelection = true;
    p->eTintMode = 1;
    p->bExposure = true;
    p->iMaxStrength = 50;
    p->iStrength = 100;
    p->bContrast = true;
    p->fContrast = 0.5f;
    p->bSharpen = true;
    p->shrp_scal_1 = 0.5f;
    p->fSkinToneScale = 1.0f;
    p->nr_bEnabled = true;
    p->iNoiseSensitivity = -1;
    p->iRedEye = 1;
    p->lvOpacity = 100;
    p->iSkinDepth = 100;
    p->eBiasMode = 2;
    p->bSmooth = true;
    p->iLumivosmooth = 50;
    p->eSmoothMode = 1;
    p->iTeeth = p->iFaceslim = p->iEyeenh = p->iEyeenl = p->iEyecirc = p->iCatchlight = 50;
    p->iBlemish = p->iDeflash = p->iSkinToning = p->iBlush = p->iLipSharpen = 50;
    p->iCatchLightMode = 1;
    p->eSmoothType = 1;
    p->eSkinToningMode = 1;
    p->eSkinToningType = 2;
    p->eLipSharpenType = 1;
    p->iDynamicRangeMode = 1;
    p->iOutLUTstrength = 100;
    p->iInLUTstrength = 100;
    p->colorSkinToning = 0xFFF5BCA9u;
    p->colorBlush = 0xFFFD7171u;
    p->iBlackEnhance = 12;
    p->iMascara = p->iEyeshadow = p->iEyeliner = p->iLipstick = p->iLipliner = 50;
    p->iMakeupMode1 = p->iMakeupMode2 = p->iMakeupMode3 = p->iMakeupMode4 = 1;
    p->colorMakeup1 = 0xFFFACBACu;
    p->colorMakeup2 = 0xFFFF8284u;
    p->colorMakeup3 = 0xFF401F1Au;
    p->colorMakeup4 = 0xFFFF5655u;
    p->colorMakeup5 = 0xFF960000u;
    p->bFAE = true;
    p->iBuiltinOutLutVibrancy = 10;
    p->iBuiltinInLutSky = 50;
    p->iNeutralDensity = 70;
    p->guidBuiltinInlutFoliageGreen = guidFromString("7215dd55be396c262099798f7d37f084");
    p->iBuiltinInLutFoliageGreen = 10;
    p->guidBuiltinInlutFoliageBrown = guidFromString("a5dc5b180d3e730407cdf780dd7e3a8c");
    p->iBuiltinInLutFoliageBrown = 10;
    p->iLightDiffusion = 50;
    p->iFidelity = 50;
    p->bgm_iBG = 90;
    p->bgm_iFG = 20;
    p->bgm_iTolerance = 8;
    p->bgm_iMaskKey1 = 32;
    p->bgm_iMaskKey2 = 100;
    p->iHighlightPreservation = 50;
    p->iLocalContrast = 20;
    p->iDynamic = 80;
    p->iDynamicWB = 100;
    p->fSharpenRadius = 1.0f;
    p->lvVersion = Environment::lvversion();
    p->dp2_fGamma = 1.0f;
    p->iPortraitLightFeather = 25;
    // The partner edition's six ranges are wider; its last two entries repeat range 5.
    const bool partner = Environment::isHalcyra();
    for (int i = 0; i < 8; ++i) {
        LMVP_SELECTIVECOLOR& s1 = p->selectiveColor[i];
        // In the partner edition slots 6 and 7 share range 5's centre but keep the width 15:
        // around centre 300 they get 277, 292, 307, 322, where slot 5 gets 255, 285, 315, 345.
        const int width = partner && i < 6 ? 30 : 15;
        rangefeather2ramp(&s1.r, &s1.a, &s1.m, &s1.p, i, width, width);
        s1.H = s1.S = s1.L = 0;
        LMVP_SELECTIVECOLOR& s2 = p->selectiveColor2[i];
        // Copied after the ramp and the zeros are in place, so both sets share their hues and
        // differ only in S.
        s2 = s1;
        s2.S = -100; // the black-and-white set starts fully desaturated
    }
}

} // namespace lmv::defaults
