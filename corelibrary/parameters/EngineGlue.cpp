// The thin layer between the apply path and the engine, the red-eye library and the 3D LUT code.
#include "parameters/ApplyPipeline.h"

#include "lumivo/LumivoPro.h"
#include "parameters/FinishingTools.h"
#include "parameters/ImageHelpers.h"
#include "parameters/ParametersLV.h"
#include "parameters/PrecalcParams.h"
#include "platform/LMVPlatformImpl.h"

#include <algorithm>
#include <cstring>
#include <memory>

void setLVV7Param(LMVPARAM* out, const ParametersLV* p)
{
    // Fields not assigned below reach the engine as zero.
    std::memset(out, 0, sizeof *out);
    LMVCOREPARAM& c = out->core;
    // A layer with zero opacity is switched off here even when doLV() asks for it.
    c.bEnabled = (p->doLV() && p->lvOpacity > 0) ? 1 : 0;
    c.bAbnormalTintRemoval = p->bAbnormalTintRemoval;
    c.eTintMode = p->eTintMode;
    c.fTintScale = p->fTintScale;
    c.iBlackEnhancement = p->iBlackEnhance;
    c.bVibrancy = p->bVibrancy;
    c.iVibrancy = p->iTCC;
    // Fixed and automatic strength exclude each other. With bExposure off both are off; in
    // automatic mode iStrength goes in as 0 and the flag is 1.
    const bool automatic = p->bExposure && p->bUseAutomaticStrengthSelection;
    c.iStrength = (p->bExposure && !p->bUseAutomaticStrengthSelection) ? p->iStrength : 0;
    c.bContrast = p->bContrast;
    c.eContrastMode = p->eContrastMode;
    // The fraction becomes whole percent, truncated toward zero: 0.25 gives 25.
    c.iContrast = int32_t(p->fContrast * 100.0f);
    c.eBiasMode = p->bSkinDepth ? p->eBiasMode : 0;
    c.fBiasScale = p->bSkinDepth ? float(p->iSkinDepth) / 100.0f : 0.0f;
    c.iHighlightPreservation = p->iHighlightPreservation;
    c.bHighlightPreservation = p->bHighlightPreservation;
    c.bSharpen = 0; // sharpening follows the layers, in the stack-wide finishing
    c.fSharpenScale = p->shrp_scal_1;
    c.bUseAutomaticStrengthSelection = automatic ? 1 : 0;
    c.bUseFAE = p->bFAE;
    c.eAggressiveness = p->eAggressiveness;
    c.iMaxStrength = p->iMaxStrength;
    c.bSkinToneCorrection = p->bInfrared;
    c.fSkinToneScale = p->fSkinToneScale;
    c.bLightDiffusion = p->bLightDiffusion;
    c.fLightDiffusion = float(p->iLightDiffusion) / 100.0f;
    // Mode 2 forces this off and mode 1 ties it to exposure or contrast being active; any other
    // value turns it on.
    if (p->iDynamicRangeMode == 2)
        c.bDynamicRange = 0;
    else if (p->iDynamicRangeMode == 1)
        c.bDynamicRange = (p->bExposure || p->bContrast) ? 1 : 0;
    else
        c.bDynamicRange = 1;
    c.bDCF = p->bDCF;
    c.eDCFMode = p->eDCFMode;
    c.fDCF = float(p->iFidelity) / 100.0f;
    c.iLocalContrast = p->iLocalContrast;
    c.bLocalContrast = 0;
    c.iMinStrength = p->iMinStrength;
    c.iSkintoneType = 0;         // the skin-tone look is a LUT of the apply path
    c.iSkintoneStrengthLut = 0;
    c.iSkintoneStrengthExposure = p->iSkintoneStrengthExposure;
    c.bSkintoneAuto = 0;
    c.iSkintoneAutoStrength = 0;
    c.iSplitColorWarm = 0;       // split colour is a LUT of the apply path
    c.iSplitColorCold = 0;
    c.bSelectiveColor = p->bSelectiveColor;
    // The raw copy takes its length from the destination, so this check stops the build if the two
    // blocks ever differ in size.
    static_assert(sizeof(c.selectiveColor) == sizeof(p->selectiveColor), "same selective-colour blocks");
    std::memcpy(c.selectiveColor, p->selectiveColor, sizeof(c.selectiveColor));
    c.bSelectiveColor2 = p->bSelectiveColor2;
    std::memcpy(c.selectiveColor2, p->selectiveColor2, sizeof(c.selectiveColor2));
    out->nr.bEnabled = p->nr_bEnabled;
    out->nr.iPreset = p->nr_iPreset;
    out->nr.iStrengthOffset = p->nr_iStrengthOffset;
    out->nr.iDetailOffset = p->nr_iDetailOffset;
    out->re.bEnabled = 0; // red eye runs through DoRedEye
    out->dp2.iDensity = p->dp2_iDensity;
    out->dp2.iDeltaR = p->dp2_iDeltaR;
    out->dp2.iDeltaG = p->dp2_iDeltaG;
    out->dp2.iDeltaB = p->dp2_iDeltaB;
    out->dp2.fGamma = p->dp2_fGamma;
    out->dp2.iContrast = p->dp2_iContrast;
    out->dp2.iSaturation = p->dp2_iSaturation;
    out->dp2.mode = p->dp2_mode;
    out->dp2.bAuto = p->dp2_bAuto;
    out->dp2.bEnabled = p->dp2_bEnable;
}

// Runs one layer through the engine and returns true only for a zero result code. The profile must
// already be present in precalc; without it, a layer or the engine's apply function, nothing is
// called.
bool DoLumivo(const ParametersLV* layer, const LumivoImageTransfer& image, PrecalcParams* precalc, void*,
              bool writeBack, int* strengthOut, bool bgr, bool)
{
    if (!precalc || !precalc->getLMVProfile() || !layer)
        return false;
    LMVPlatformImpl* platform = precalc->platform();
    if (!platform || !platform->fn().LMV_Apply)
        return false;
    LMVIMAGE im;
    im.width = image.width;
    im.height = image.height;
    im.stride = image.stride;
    im.format = LMVPIXELFORMAT(getLVFmt(image, bgr));
    im.data = image.data[0];
    LMVPARAM param;
    setLVV7Param(&param, layer);
    const int32_t r = platform->fn().LMV_Apply(&im, platform->getLMV_Engine(), precalc->getLMVProfile(), &param,
                                               nullptr, 100, nullptr);
    // param was handed over by address, so this reads the strength it holds after the call.
    // strengthOut keeps its old value on failure or when writeBack is false.
    if (r == 0 && writeBack && strengthOut)
        *strengthOut = param.core.iStrength;
    return r == 0;
}

bool DoRedEye(PrecalcParams* precalc, const LumivoImageTransfer& image, bool bgr)
{
    if (!precalc || !precalc->redeyeDetected())
        return false;
    RE_IMAGE r = reImageOf(image, bgr);
    tagRE_LIST* list = precalc->getReList(image.width);
    // A missing list, or one whose head has no successor or links to itself, holds no regions.
    // Nothing to correct counts as success, unlike the undetected case above, which returns false.
    if (!list || !list->next || list->next == list)
        return true;
    // getReFmt reports 16-bit pixels with alpha as RGBA whatever bgr says, so such BGRA data is
    // put into that order for the library. The second swap restores it and must run even when the
    // correction fails. The descriptor built earlier stays valid because it points at the same
    // pixels.
    swapRBinBGRA16(image, bgr);
    const uint32_t result = precalc->platform()->fnReCorrectRegions(&r, list, nullptr, nullptr, 0);
    swapRBinBGRA16(image, bgr);
    return result == 0;
}

void DoDeltaCorrection(const LumivoImageTransfer& image, int d1, int d2, int d3, bool bgr)
{
    if ((d1 == 0 && d2 == 0 && d3 == 0) || !image.data[0])
        return;
    // The outer deltas trade places for BGR memory order, so d1 still lands on the same colour.
    const int first = bgr ? d3 : d1, third = bgr ? d1 : d3;
    const int deltas[3] = {first, d2, third};
    if (image.format != 0) {
        // The step counts 16-bit samples, not bytes: 8 bytes per pixel give 4, and 6 give 3. A
        // fourth sample is left alone.
        const int step = image.bytesPerPixel >= 7 ? 4 : 3;
        for (int y = 0; y < image.height; ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(image.data[0] + size_t(y) * size_t(image.stride));
            for (int x = 0; x < image.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    uint16_t& s = row[size_t(x) * size_t(step) + size_t(c)];
                    // Deltas are in 8-bit steps, hence the factor 256: 10 adds 2560. The sum is
                    // clamped as an int before narrowing, so 65000 becomes 65535 instead of
                    // wrapping.
                    s = uint16_t(std::clamp(int(s) + deltas[c] * 256, 0, 65535));
                }
        }
        return;
    }
    const int step = image.bytesPerPixel > 3 ? 4 : 3;
    for (int y = 0; y < image.height; ++y) {
        uint8_t* row = image.data[0] + size_t(y) * size_t(image.stride);
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) {
                uint8_t& s = row[size_t(x) * size_t(step) + size_t(c)];
                s = uint8_t(std::clamp(int(s) + deltas[c], 0, 255));
            }
    }
}

// Success is 1 for this call, while the apply_lut_lmv call in DoLUT signals it with 0.
bool CombineLuts(AVFilterContext* a, AVFilterContext* b, int strength) { return combineWithLutContext(a, b, strength) == 1; }

bool DoLUT(AVFilterContext* lut, const LumivoImageTransfer& image, bool bgr, int strength)
{
    const bool sixteen = image.format == 1;
    // Bytes are turned into samples first; otherwise a 6-byte RGB pixel would pass for one with
    // four channels.
    const bool four = (sixteen ? image.bytesPerPixel / 2 : image.bytesPerPixel) >= 4;
    return apply_lut_lmv(lut, image.data[0], image.stride, image.width, image.height, sixteen, bgr, four, 2, strength)
        == 0;
}

void applyContrastSaturationToLutContext(AVFilterContext* lut, int contrast, int saturation)
{
    if (contrast == 0 && saturation == 0)
        return;
    // With zero contrast no table is built and a null pointer is passed on. A built table is freed
    // when this function returns, so its pointer must not be used later.
    std::unique_ptr<uint8_t[]> curve(contrast != 0 ? Alloc1DLut8(kLut1DContrast, contrast, 0) : nullptr);
    modifyLutContext(lut, curve.get(), saturation);
}
