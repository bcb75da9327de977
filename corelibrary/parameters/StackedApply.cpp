// A whole stack over a buffer: the base layer, every masked layer blended through its mask, then the
// stack-wide finishing of the base layer (local contrast, sharpening, background colour).
#include "parameters/ApplyPipeline.h"

#include "lumivo/LumivoPro.h"
#include "parameters/BGMaskManager.h"
#include "parameters/BandedSharpen.h"
#include "parameters/CropGeometry.h"
#include "parameters/ImageHelpers.h"
#include "parameters/LayerMasks.h"
#include "parameters/ParametersLVStack.h"
#include "parameters/PrecalcParams.h"
#include "platform/LMVPlatformImpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

LMVIMAGE redFirstImage(const LumivoImageTransfer& im)
{
    LMVIMAGE out;
    out.width = im.width;
    out.height = im.height;
    out.stride = im.stride;
    out.data = im.data[0];
    const bool four = hasAlpha(im);
    if (im.format == 1)
        out.format = four ? LMV_PIXEL_RGBA64 : LMV_PIXEL_RGB48;
    else if (im.format == 0)
        out.format = four ? LMV_PIXEL_RGBA32 : LMV_PIXEL_RGB24;
    else
        out.format = LMV_PIXEL_RGB24;
    return out;
}

// Sharpening runs on the engine's four threads unless the platform works single-threaded.
int sharpenThreads(const LMVPlatformImpl* platform)
{
    return platform->isSingleThreaded() ? 1 : 4;
}

// The base layer's finishing over the whole stacked result.
void stackFinishing(const LumivoImageTransfer& image, ParametersLVStack* stack, PrecalcParams* precalc,
                    LMVDetector* detector)
{
    LMVPlatformImpl* platform = precalc->platform();
    if (!platform)
        return;
    const EngineFunctionTable& fn = platform->fn();
    ParametersLV* base = stack->layer(0);
    LMVIMAGE im = redFirstImage(image);
    const bool sharpenBound = fn.LMV_Sharpen && fn.LMV_CalcAutoSharpness;
    if (base->bLocalContrast && sharpenBound) {
        const double d = std::sqrt(double(image.width) * image.height);
        const float radius = d < 800 ? 25.0f : d >= 1360 ? 50.0f : float(int(d * 0.0357));
        sharpenInBands(fn.LMV_Sharpen, im, base->iLocalContrast, 0, radius, sharpenThreads(platform));
    }
    if (base->bSharpen && sharpenBound)
        sharpenInBands(fn.LMV_Sharpen, im, int(base->shrp_scal_1 * 100.0f), base->iSharpenThreshold,
                       base->fSharpenRadius, sharpenThreads(platform));

    const bool wantColour = detector && detector->bDoBGDetection;
    if ((!wantColour && !base->bgm_bEnabled) || !fn.LMV_CreateBGProfile || !fn.LMV_BGSyncCalc ||
        !fn.LMV_RGBFromBGProfile)
        return;
    BackgroundProfile* profile = fn.LMV_CreateBGProfile();
    if (!profile)
        return;
    fn.LMV_BGSyncCalc(&im, platform->getLMV_Engine(), profile, 1);
    double r = 0, g = 0, b = 0;
    fn.LMV_RGBFromBGProfile(profile, &r, &g, &b);
    if (wantColour) {
        detector->bDoneBGDetection = true;
        detector->rgbBG = (uint32_t(uint8_t(r)) << 16) | (uint32_t(uint8_t(g)) << 8) | uint32_t(uint8_t(b));
    }
    if (base->bgm_bEnabled && fn.LMV_BGSyncApply) {
        LMVParams p;
        base->ToLMVParams(&p);
        int fullW = 0, fullH = 0;
        const int props = platform->GetImageProperties(nullptr, nullptr, nullptr, &fullW, &fullH, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
        const uint8_t* mask = nullptr;
        std::unique_ptr<BGMaskManager> own;
        if (props == 0) {
            LMVParamsStack single{1, &p, nullptr, nullptr, nullptr, 0};
            const bool full = image.width == fullW;
            uint8_t* cached = platform->getBGMask(&single, full);
            // The cached mask serves only a buffer of its own size.
            LMVImageTransfer sized{};
            if (cached && platform->GetImage(&sized, true, full) == 0 && sized.width == image.width &&
                sized.height == image.height)
                mask = cached;
        }
        if (!mask) {
            own.reset(new BGMaskManager(platform, precalc));
            if (own->calcBGMaskFull(&p, image.data[0], image.width, image.height, image.stride, image.format == 1,
                                    false, hasAlpha(image)))
                mask = own->getBGMask(&p, true);
        }
        const uint32_t c = uint32_t(base->bgm_iColor);
        fn.LMV_BGSyncApply(&im, mask, platform->getLMV_Engine(), nullptr, base->bgm_iExposure, base->bgm_iTolerance,
                           double((c >> 16) & 0xFF), double((c >> 8) & 0xFF), double(c & 0xFF), r, g, b,
                           base->bgm_iBG, base->bgm_iFG);
    }
    if (fn.LMV_ReleaseBGProfile)
        fn.LMV_ReleaseBGProfile(profile);
}

} // namespace

bool applyCorrectionToBufferStacked(LumivoImageTransfer image, const uint8_t* before, ParametersLVStack* stack,
                                    PrecalcParams* precalc, LMVDetector* detector, int iso, const char* model,
                                    void* filterRecord, int base, int total, ApplyProgressFn progress, void* context,
                                    bool* engineFailed)
{
    if (!stack || !precalc || !image.data[0])
        return false;
    if (stack->Skip())
        return true;
    if (stack->count() < 1)
        return false;
    bool result = applyCorrectionToBuffer(image, before, stack->layer(0), precalc, detector, iso, model, filterRecord,
                                          base, total, progress, context, engineFailed);
    const int runs = stack->numStackRuns();
    const size_t bytes = size_t(image.stride) * size_t(image.height);
    std::unique_ptr<uint8_t[]> copyA, copyB;
    if (runs > 1) {
        copyA.reset(new (std::nothrow) uint8_t[bytes]);
        if (copyA)
            std::memcpy(copyA.get(), image.data[0], bytes);
    }
    if (runs > 2) {
        copyB.reset(new (std::nothrow) uint8_t[bytes]);
        if (copyB)
            std::memcpy(copyB.get(), image.data[0], bytes);
    }
    int masked = 0;
    int previousBase = base;
    for (int i = 1; i < stack->count() && copyA; ++i) {
        const LMVMask* m = stack->mask(i);
        if (m->type == MASK_NONE)
            continue;
        // Layers 1 and 2 start from the base layer's result; every later one from the image as
        // blended so far. Starting a later layer from the previous layer's unmasked result would
        // carry that layer's correction into this layer's mask, where its own mask is 0.
        if (i == 2 && copyB)
            std::memcpy(copyA.get(), copyB.get(), bytes);
        else if (i >= 3)
            std::memcpy(copyA.get(), image.data[0], bytes);
        LumivoImageTransfer a = image;
        a.data[0] = copyA.get();
        a.data[1] = a.data[0] + (image.format == 1 ? 2 : 1);
        a.data[2] = a.data[0] + (image.format == 1 ? 4 : 2);
        // The base layer is run 0, so masked layer k reports from its share (k + 1) / runs of the
        // total on; and never below the steps the layer before it reported (base + 2 .. base + 6).
        const int share = runs > 0 ? int(int64_t(masked + 1) * total / runs) : 0;
        const int layerBase = std::max(base + share, previousBase + 4);
        previousBase = layerBase;
        // A masked layer's opacity blends toward the pixels the layer starts from (copy A as it is
        // now), on the image store's road and the save's alike: the caller's "before" pixels are
        // the unstacked original, which only the base layer starts from.
        result = applyCorrectionToBuffer(a, nullptr, stack->layer(i), precalc, nullptr, iso, model, filterRecord,
                                         layerBase, total, progress, context, engineFailed);
        ++masked;

        const LMVCropSettings* crop = stack->cropSettings();
        float aspect = float(image.width) * (crop->crop_h != 0.0f ? crop->crop_w / crop->crop_h : 1.0f) /
                       float(std::max(1, image.height));
        if (needSwapWH(crop->crop_alpha) && aspect != 0.0f)
            aspect = 1.0f / aspect;
        LumivoImageTransfer maskView{};
        std::unique_ptr<uint8_t[]> maskPixels;
        if (m->type == 6) {
            LumivoImageTransfer custom{};
            if (precalc->platform() && precalc->platform()->getCustomMask(&custom, image.width, image.height)) {
                maskView = custom;
            } else {
                maskPixels.reset(new (std::nothrow) uint8_t[size_t(image.width) * size_t(image.height)]());
                maskView = {0, image.width, image.height, image.width, 1, {maskPixels.get(), nullptr, nullptr}};
            }
        } else {
            float c = 1.0f;
            std::unique_ptr<uint8_t[]> unit(allocPrimitiveMask(m, aspect, &c, 1024));
            int cw = 0, ch = 0;
            std::unique_ptr<uint8_t[]> canvas(allocUnitMask(m, unit.get(), aspect, c, crop, &cw, &ch, 1024, 2));
            int stride = 0;
            maskPixels.reset(allocFullMask(image.width, image.height, crop, m, canvas.get(), cw, ch, &stride, nullptr,
                                           true));
            maskView = {1, image.width, image.height, stride, 2, {maskPixels.get(), nullptr, nullptr}};
        }
        const bool invert = m->type == MASK_RADIAL ? !m->invert : m->invert;
        if (maskView.data[0])
            DoBlend(a, image, 100, &maskView, invert);
    }
    copyA.reset();
    copyB.reset();
    stackFinishing(image, stack, precalc, detector);
    return result;
}
