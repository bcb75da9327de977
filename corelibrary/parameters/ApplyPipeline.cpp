// One layer over a buffer: the only place where the order of the corrections is decided.
#include "parameters/ApplyPipeline.h"

#include "LMVRetouch/lmvretouch.h"
#include "parameters/FinishingTools.h"
#include "parameters/ImageHelpers.h"
#include "parameters/LayerMasks.h"
#include "parameters/ParametersLV.h"
#include "parameters/PrecalcParams.h"
#include "platform/ILMVProcessingDelegate.h"
#include "platform/LMVPlatformImpl.h"

#include <QDebug>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Applies one layer of corrections to a pixel buffer in place. applyCorrectionToBuffer runs the
// passes in a fixed order: density, exposure, input looks, dynamic range, core correction,
// opacity, red eye, retouching, output looks and finishing. Later passes see the pixels left by
// earlier ones, so some need a new analysis of the buffer before they run. Two flags on the
// caller's layer are switched off along the way so that a pass does not run twice, and are set
// again before the function returns. The dynamic range and portrait light passes are also defined
// here; the first works on the samples directly, the second blends in a lit copy through face
// masks.
struct LutDeleter {
    void operator()(AVFilterContext* c) const { deleteLutContext(c); }
};
using LutPtr = std::unique_ptr<AVFilterContext, LutDeleter>;

// Borrows the table without owning it; whoever builds the pair must keep the table alive until
// applyLutGroup returns. A null table or a strength of 0 or less marks the entry as inactive.
struct LutPair {
    AVFilterContext* lut;
    int strength;
};

// Format 1 stores two bytes per sample, so bytes per pixel are halved first: 8 bytes at 16 bits
// and 4 bytes at 8 bits both mean four channels, while 6 and 3 mean three.
bool fourChannels(const LumivoImageTransfer& im)
{
    return (im.format == 1 ? im.bytesPerPixel / 2 : im.bytesPerPixel) >= 4;
}

// A group of looks: composed into one table and applied once when every composition works,
// otherwise applied one by one in the same order. Answers whether the buffer was touched.
bool applyLutGroup(const LutPair* pairs, int count, const LumivoImageTransfer& image)
{
    LutPtr combined(createLutContext(nullptr));
    // Without a context to compose into, the group goes straight to the one-by-one path.
    bool allComposed = combined != nullptr;
    bool any = false;
    // The loop runs to its end even after composing has failed, because it also has to find out
    // whether any entry is active.
    for (int i = 0; i < count; ++i) {
        if (pairs[i].lut && pairs[i].strength > 0)
            any = true;
        // Inactive entries are passed to CombineLuts too, so its answer for them also decides
        // whether the composed path is used.
        if (allComposed && !CombineLuts(combined.get(), pairs[i].lut, pairs[i].strength))
            allComposed = false;
    }
    if (!any)
        return false;
    // The strengths were already worked into the composed table, so it is applied at a full 100;
    // passing a strength again would weaken the looks twice.
    if (allComposed)
        return DoLUT(combined.get(), image, false, 100);
    for (int i = 0; i < count; ++i)
        if (pairs[i].lut && pairs[i].strength > 0)
            DoLUT(pairs[i].lut, image, false, pairs[i].strength);
    return true;
}

// The analysis-free record a single engine pass is run with.
ParametersLV emptyLayer()
{
    // Starting from zeroed memory means every correction is off and every amount is 0 until a pass
    // sets its own fields. This keeps a single-purpose engine run from picking up anything else
    // from the layer.
    LMVParams zero;
    std::memset(&zero, 0, sizeof zero);
    ParametersLV p;
    p.FromLMVParams(&zero);
    return p;
}

} // namespace

// The image is passed by value but its data pointer is shared, so the caller's pixels change.
// False means missing input or a cancelled run; an engine failure does not stop the layer and is
// reported through engineFailed alone. That flag is set to true and not cleared here, so the
// caller must initialise it. When given, before must have the same size, stride and format as the
// image.
bool applyCorrectionToBuffer(LumivoImageTransfer image, const uint8_t* before, ParametersLV* layer,
                             PrecalcParams* precalc, LMVDetector* detector, int, const char*, void* filterRecord,
                             int base, int total, ApplyProgressFn progress, void* context, bool* engineFailed)
{
    if (!layer || !precalc || !image.data[0])
        return false;
    LMVPlatformImpl* platform = precalc->platform();
    bool cancelled = false;
    // The callback receives base + 2 up to base + 6, and a non-zero answer cancels. The flag stays
    // set from then on, even if a later call answers 0, and the passes that follow check it before
    // they start.
    auto step = [&](int n) {
        if (progress && progress(base + n, total, context))
            cancelled = true;
    };
    auto failed = [&]() {
        if (engineFailed)
            *engineFailed = true;
    };
    const bool sixteen = image.format == 1;
    const bool four = fourChannels(image);
    // Both factors are widened before multiplying: a stride of 60000 and a height of 40000 give
    // 2400000000 bytes, more than a 32-bit int can hold.
    const size_t bytes = size_t(image.stride) * size_t(image.height);

    // 1, 2: flags and the copy the opacity blend needs.
    const bool redEye = layer->iRedEye != 0 && layer->lvOpacity > 0;
    // These decisions are taken while the layer still has its original flags, since later steps
    // switch some of them off.
    const bool core = layer->doLV() && layer->lvOpacity > 0;
    const bool retouch = layer->doFB();
    std::unique_ptr<uint8_t[]> opacityCopy;
    // Opacity 100 needs no blend, and at 0 the core correction and red eye are already off, so a
    // copy is made just for 1 to 99. The copy has to be taken before the first pass changes a
    // pixel. If the allocation fails, the blend further down is skipped and the corrections stay
    // at full strength.
    if (!before && layer->lvOpacity >= 1 && layer->lvOpacity <= 99) {
        opacityCopy.reset(new (std::nothrow) uint8_t[bytes]);
        if (opacityCopy)
            std::memcpy(opacityCopy.get(), image.data[0], bytes);
    }
    // Both flags are changed on the caller's own layer during the run, so their values are kept
    // here for restoring on the normal and the cancelled exit.
    const bool dp2Saved = layer->dp2_bEnable;
    const int32_t nrSaved = layer->nr_bEnabled;

    // 3: density and colour balance.
    const bool densityRan = layer->dp2_bEnable;
    // Density runs as an engine pass of its own, ahead of exposure and input looks, with the
    // analysis supplied by the caller.
    if (densityRan) {
        ParametersLV d = emptyLayer();
        d.dp2_bEnable = true;
        d.dp2_bAuto = layer->dp2_bAuto;
        d.dp2_iDensity = layer->dp2_iDensity;
        d.dp2_iDeltaR = layer->dp2_iDeltaR;
        d.dp2_iDeltaG = layer->dp2_iDeltaG;
        d.dp2_iDeltaB = layer->dp2_iDeltaB;
        d.dp2_fGamma = layer->dp2_fGamma;
        d.dp2_iContrast = layer->dp2_iContrast;
        d.dp2_iSaturation = layer->dp2_iSaturation;
        d.dp2_mode = 0;
        if (!DoLumivo(&d, image, precalc, nullptr, false, nullptr, false, false))
            failed();
        // Cleared so that the core pass, which receives this same layer, does not apply density a
        // second time. This happens even when the engine reported a failure.
        layer->dp2_bEnable = false;
    }

    // 4: pre-processing exposure.
    bool changed = false;
    if (layer->bPreprocessEV && layer->iPreprocessEV != 0) {
        applyEV(image.data[0], image.stride, image.width, image.height, sixteen, false, four, layer->iPreprocessEV);
        changed = true;
    }

    // 5: input looks.
    {
        const LutPair pairs[6] = {{layer->lutNeutralDensity, layer->iNeutralDensity},
                                  {layer->lutIn, layer->iInLUTstrength},
                                  {layer->lutSky, layer->iBuiltinInLutSky},
                                  {layer->lutFoliageGreen, layer->iBuiltinInLutFoliageGreen},
                                  {layer->lutFoliageBrown, layer->iBuiltinInLutFoliageBrown},
                                  {layer->lutSkintoneType, layer->iSkintoneStrengthLut}};
        // The group reports whether it touched the buffer, so a layer whose looks are all inactive
        // does not cause a needless new analysis.
        if (applyLutGroup(pairs, 6, image))
            changed = true;
    }
    step(2);

    // 7: dynamic range.
    bool dynamicRan = false;
    if (!cancelled && layer->bDynamic && layer->iDynamic > 0) {
        PrecalcParams* dyn = precalc;
        std::unique_ptr<PrecalcParams> own;
        // The dynamic curves, grid and map are derived from pixels. Once exposure or a look has
        // altered those, a private analysis is made from the current buffer, provided the caller's
        // analysis has a dynamic engine to lend. The unique_ptr owns it until the end of this
        // block, which covers both uses of dyn below.
        if (changed && precalc->dynamicEngine()) {
            own.reset(new PrecalcParams(platform));
            own->precalculateParams(image, image, nullptr, -1, std::string(), false, filterRecord, false, false,
                                    false, false, false, false, false, 0, nullptr, 0, nullptr,
                                    precalc->dynamicEngine());
            dyn = own.get();
        }
        bool done = false;
        ILMVProcessingDelegate* delegate = platform ? platform->processingDelegateObject() : nullptr;
        // The platform delegate gets the first try. With no delegate, no curves or a negative
        // answer, DoDynamic does the work on the CPU; if the curves are missing there too it
        // returns false, and the pass counts as not run.
        if (delegate && dyn->dynamicCurves())
            done = delegate->processDynamic(image.data[0], sixteen, false, four, image.width, image.height,
                                            image.stride, dyn->dynamicCurves(), dyn->dynamicGrid(),
                                            dyn->dynamicMap(), layer->iDynamic, layer->iDynamicWB);
        if (!done)
            done = DoDynamic(image, dyn, layer->iDynamic, false, layer->iDynamicWB);
        dynamicRan = done;
    }

    // 8: re-analysis of a changed buffer, a separate noise pass, the core correction.
    if (!cancelled) {
        std::unique_ptr<PrecalcParams> reanalysis;
        // Density and dynamic range shift tones enough to call for a new analysis for the core
        // pass. Exposure or input looks on their own keep the caller's analysis.
        if (densityRan || dynamicRan) {
            reanalysis.reset(new PrecalcParams(platform));
            reanalysis->precalculateParams(image, image, nullptr, -1, std::string(), false, filterRecord, true, false,
                                           false, false, false, false, false, 0, nullptr, 0, nullptr, nullptr);
            // Noise reduction is split off here so that it can use the original analysis while the
            // core pass uses the new one. When nothing was re-analysed, the flag is left on and
            // the layer goes to the core pass with it.
            if (layer->nr_bEnabled) {
                ParametersLV n = emptyLayer();
                n.nr_bEnabled = layer->nr_bEnabled;
                n.nr_iPreset = layer->nr_iPreset;
                n.nr_iStrengthOffset = layer->nr_iStrengthOffset;
                n.nr_iDetailOffset = layer->nr_iDetailOffset;
                n.iNoiseSensitivity = layer->iNoiseSensitivity;
                if (!DoLumivo(&n, image, precalc, nullptr, false, nullptr, false, false))
                    failed();
                // Off for the core pass that follows, otherwise noise reduction would be applied
                // twice.
                layer->nr_bEnabled = 0;
            }
        }
        if (core) {
            PrecalcParams* analysis = reanalysis ? reanalysis.get() : precalc;
            // In automatic mode the strength starts at 0 and the engine may write its choice back.
            // In manual mode the layer's value is passed: with exposure on, automatic off and
            // iStrength 120, strength is 120, writeBack is false and the detector stays untouched.
            const bool writeBack = layer->bExposure && layer->bUseAutomaticStrengthSelection;
            int strength = (layer->bExposure && !layer->bUseAutomaticStrengthSelection) ? layer->iStrength : 0;
            const bool ok = DoLumivo(layer, image, analysis, nullptr, writeBack, &strength, false, false);
            if (!ok) {
                failed();
                // A failed run must not report a half-written automatic strength to the detector,
                // so it falls back to 0.
                strength = 0;
            }
            // Runs after the core correction but before the opacity blend, so the layer's opacity
            // weakens the light as well.
            if (layer->bPortraitLight)
                DoPortraitLight(image, false, analysis, layer->iPortraitLight, layer->iPortraitLightDepth,
                                layer->iPortraitLightFeather, false, false);
            if (detector && writeBack) {
                detector->bAutoExposureDone = true;
                detector->iAutoexposure = strength;
            }
        }
        // The core pass is done, so the flag switched off for it can be set again.
        layer->nr_bEnabled = nrSaved ? 1 : 0;
    }
    step(3);

    // 10: opacity.
    const uint8_t* beforePixels = before ? before : opacityCopy.get();
    // Mixes the corrected pixels with those from before the layer. Red eye, retouching, output
    // looks and finishing come later and are therefore not weakened by the opacity.
    if (!cancelled && layer->lvOpacity >= 1 && layer->lvOpacity <= 99 && beforePixels) {
        LumivoImageTransfer a = image;
        // The cast is needed because the transfer struct holds a writable pointer. The rest of the
        // struct is copied from image, which is why both buffers must share one geometry.
        a.data[0] = const_cast<uint8_t*>(beforePixels);
        DoBlend(a, image, layer->lvOpacity, nullptr, false);
    }
    // No later pass needs the copy, so a full image's worth of memory is released before
    // retouching. beforePixels may point into it and must not be used after this line.
    opacityCopy.reset();
    step(4);

    // 12: red eye, with the regions found on the unchanged image.
    if (!cancelled && redEye)
        DoRedEye(precalc, image, false);
    step(5);

    // 13: retouching.
    if (!cancelled && retouch && precalc->retouchProfile()) {
        DetectionData* faces = platform ? platform->detectionData() : nullptr;
        int fullW = 0, fullH = 0;
        if (platform)
            platform->GetImageProperties(nullptr, nullptr, nullptr, &fullW, &fullH, nullptr, nullptr, nullptr,
                                         nullptr, nullptr);
        // The face data refers to the full image, whose size comes from the platform. With no
        // platform, or a size of 0 in either direction, the buffer itself is taken as the full
        // image.
        if (fullW == 0 || fullH == 0) {
            fullW = image.width;
            fullH = image.height;
        }
        const int faceCount = faces ? faces->faceMeshFaceCount() : 0;
        // The channel count is derived from the stride here: 1000 pixels at 8 bits give 3 for a
        // stride of 3000 and 4 for 4000. The max keeps a width of 0 from dividing by zero.
        const bool fourForRetouch = sixteen ? image.stride / std::max(1, image.width) >= 8
                                            : image.stride / std::max(1, image.width) >= 4;
        // Must come before lmvretouch_apply, which works with the same profile. It is given the
        // pixels as they are now, after all the earlier passes, together with the face data, where
        // missing faces become a count of 0 and null pointers.
        lmvretouch_precalc(precalc->retouchProfile(), platform ? platform->getAiengineSkinsegm() : nullptr, 0, 0, 0,
                           nullptr, false, nullptr, fullW, fullH, faceCount, faces ? faces->landmarks() : nullptr,
                           faces ? faces->blendshapes() : nullptr, faces ? faces->skintypes() : nullptr,
                           image.data[0], image.width, image.height, image.stride, sixteen ? 1 : 0, 0,
                           fourForRetouch ? 1 : 0);
        LMVFBPARAM fb;
        // Fields that are not copied from the layer below stay 0.
        std::memset(&fb, 0, sizeof fb);
        fb.bSmooth = layer->bSmooth;
        fb.iSmoothLevel = layer->iLumivosmooth;
        fb.bEnlarge = layer->bEnlarge;
        fb.iEnlargeLevel = layer->iEyeenl;
        fb.bEnhance = layer->bEnhance;
        fb.iEnhanceLevel = layer->iEyeenh;
        fb.bEyeCirc = layer->bEyeCirc;
        fb.iEyeCirc = layer->iEyecirc;
        fb.bTeeth = layer->bTeeth;
        fb.iTeethLevel = layer->iTeeth;
        fb.bBlemish = layer->bBlemish;
        fb.iBlemish = layer->iBlemish;
        fb.bDeFlash = layer->bDeFlash;
        fb.iDeFlash = layer->iDeflash;
        fb.bDepthVolume = layer->bDepthVolume;
        fb.iDepthVolume = layer->iDepthVolume;
        fb.iBlush = layer->iBlush;
        const int retouched = lmvretouch_apply(precalc->retouchProfile(), image.data[0], image.width, image.height,
                                               image.stride, sixteen ? 1 : 0, 0, fourForRetouch ? 1 : 0, &fb,
                                               platform && platform->isSingleThreaded() ? 1 : 0);
        // The faces it could not retouch keep their pixels and the rest of the layer goes on; the
        // log says so, since the output then lacks retouching its preset asked for.
        if (retouched < 0)
            qWarning().noquote() << QStringLiteral("Retouching failed (%1): faces left unretouched").arg(retouched);
    }
    step(6);
    // Last point at which cancelling has an effect. The pixels keep whatever the finished passes
    // did to them, so a caller that wants the old image back has to hold its own copy; the layer's
    // flags, however, are restored.
    if (cancelled) {
        layer->dp2_bEnable = dp2Saved;
        layer->nr_bEnabled = nrSaved;
        return false;
    }

    // 15: output looks.
    {
        // Contrast and saturation are written into the table itself, so they go into a private
        // copy; changing the layer's own table would add them again on the next run. The copy has
        // to outlive applyLutGroup, because the pair holds just a raw pointer to it.
        LutPtr outCopy(layer->lutOut ? createLutContext(layer->lutOut) : nullptr);
        if (outCopy && (layer->iOutLUTcontrast != 0 || layer->iOutLUTsaturation != 0))
            applyContrastSaturationToLutContext(outCopy.get(), layer->iOutLUTcontrast, layer->iOutLUTsaturation);
        // The split tones may be stored as negative amounts, and applyLutGroup skips anything not
        // above 0, so the absolute value is passed: -30 gives the same strength as 30.
        const LutPair pairs[5] = {{layer->lutVibrancy, layer->iBuiltinOutLutVibrancy},
                                  {layer->lutDarkSkin, layer->iDarkSkin},
                                  {outCopy.get(), layer->iOutLUTstrength},
                                  {layer->lutSplitWarm, std::abs(layer->iSplitColorWarm)},
                                  {layer->lutSplitCold, std::abs(layer->iSplitColorCold)}};
        applyLutGroup(pairs, 5, image);
    }

    // 16: quick-correct colour shift.
    DoDeltaCorrection(image, layer->iDeltaR, layer->iDeltaG, layer->iDeltaB, false);

    // 17: finishing curves.
    if (layer->bFinishExposure || layer->bFinishContrast || layer->bFinishShadows || layer->bFinishBlacks ||
        layer->bFinishWhites || layer->bFinishHighlights || layer->bFinishPositiveContrast || layer->bToneWhitePoint ||
        layer->bToneBlackPoint) {
        LMVParams p;
        layer->ToLMVParams(&p);
        // An amount whose flag is off counts as 0, so a value left behind in the layer has no
        // effect.
        const int exposure = p.bFinishExposure ? p.iFinishExposure : 0;
        const int contrast = p.bFinishContrast ? p.iFinishContrast : 0;
        const int shadows = p.bFinishShadows ? p.iFinishShadows : 0;
        int blacks = p.bFinishBlacks ? p.iFinishBlacks : 0;
        int whites = p.bFinishWhites ? p.iFinishWhites : 0;
        const int highlights = p.bFinishHighlights ? p.iFinishHighlights : 0;
        const int positive = p.bFinishPositiveContrast ? p.iFinishPositiveContrast : 0;
        // The tone points are folded into the same two curve inputs with opposite signs. Whites of
        // 10 with a white point of 4 become 6, and blacks of 10 with a black point of 4 become 14.
        // This also works with the finishing flag off, starting from 0.
        if (layer->bToneWhitePoint)
            whites -= layer->iToneWhitePoint;
        if (layer->bToneBlackPoint)
            blacks += layer->iToneBlackPoint;
        applyFinishingCurves(image.data[0], image.stride, image.width, image.height, sixteen, false, four, exposure,
                             contrast, shadows, blacks, whites, highlights, positive);
    }

    // 18: finishing looks; a value above 0 takes the plus table, otherwise the minus table.
    {
        // The minus table gets the negated amount, so -30 becomes strength 30. A value of 0 gives
        // the minus table with strength 0, which applyLutGroup treats as inactive.
        auto pick = [](int v, AVFilterContext* minus, AVFilterContext* plus) -> LutPair {
            return v > 0 ? LutPair{plus, v} : LutPair{minus, -v};
        };
        const LutPair pairs[4] = {
            pick(layer->iFinishSaturation, layer->lutFinishSaturationMinus, layer->lutFinishSaturationPlus),
            pick(layer->iFinishTemp, layer->lutFinishTempMinus, layer->lutFinishTempPlus),
            pick(layer->iFinishTint, layer->lutFinishTintMinus, layer->lutFinishTintPlus),
            pick(layer->iFinishVibrancy, layer->lutFinishVibranceMinus, layer->lutFinishVibrancePlus)};
        applyLutGroup(pairs, 4, image);
    }

    // The noise flag needs no attention here: this line is reached only when nothing was
    // cancelled, and then it was already set after the core pass.
    layer->dp2_bEnable = dp2Saved;
    return true;
}

// Takes the three tables from the analysis and hands them to DoDynamicCurves. Tables that were not
// computed are null there and lead to false with the pixels untouched.
bool DoDynamic(const LumivoImageTransfer& image, PrecalcParams* precalc, int strength, bool bgr, int whiteBalance)
{
    if (!precalc)
        return false;
    return DoDynamicCurves(image, precalc->dynamicCurves(), precalc->dynamicGrid(), precalc->dynamicMap(), strength,
                           bgr, whiteBalance);
}

// Gives each sample a global curve result and a local one, the latter blended from the four
// nearest cells of a 16 by 16 grid, then mixes the two by the weight in map. Each curve set holds
// 9 knots of 6 numbers, a slope and an offset for each of three channels, or 54 in all. So curves
// needs 54 ints, grid 16 * 16 * 54 and map 16 * 16; the sizes are not checked.
bool DoDynamicCurves(const LumivoImageTransfer& image, const int* curves, const int* grid, const int* map,
                     int strength, bool bgr, int whiteBalance)
{
    if (!curves || !grid || !map || !image.data[0] || image.width <= 0 || image.height <= 0)
        return false;
    // Fixed point with 65025 for 1.0, divided exactly: a factor just under 1/65025 would truncate an
    // identity curve's v to v - 1, and the delegate's shader divides exactly too.
    const double one = 65025.0;
    const bool sixteen = image.format == 1;
    const int maxv = sixteen ? 65535 : 255;
    // Counted in samples, not bytes, so the 16-bit paths below multiply by 2 when they address a
    // sample.
    const int step = sixteen ? (image.bytesPerPixel >= 8 ? 4 : 3) : (image.bytesPerPixel >= 4 ? 4 : 3);
    const double s = strength / 100.0;
    const double b = whiteBalance / 100.0;
    // Maps the rows onto grid positions 0 to just under 15. The factor keeps the last row at
    // 14.9999985, so it blends cells 14 and 15 with nearly all the weight on 15. A single row or
    // column would divide by zero and uses position 0 instead.
    const double sy = image.height > 1 ? 15.0 / (image.height - 1) * 0.9999999 : 0.0;
    const double sx = image.width > 1 ? 15.0 / (image.width - 1) * 0.9999999 : 0.0;
    // Interpolates slope and offset between two neighbouring knots and returns slope * v + offset
    // * maxv. A slope of 65025 with offset 0 returns v itself; an offset of 13005 is 0.2, which
    // adds 51 to an 8-bit sample.
    auto curve = [&](const int* set, int channel, int v, double x) {
        // The upper limit of 7 keeps m + 1 within the 9 knots of a set.
        const int m = std::min(7, int(std::floor(x)));
        const double f = x - m;
        const double slope =
            (set[m * 6 + channel * 2] + (set[(m + 1) * 6 + channel * 2] - set[m * 6 + channel * 2]) * f) / one;
        const double offset =
            (set[m * 6 + channel * 2 + 1] + (set[(m + 1) * 6 + channel * 2 + 1] - set[m * 6 + channel * 2 + 1]) * f) /
            one;
        return slope * v + offset * maxv;
    };
    for (int y = 0; y < image.height; ++y) {
        const double gy = y * sy;
        // Both indices stop at 15, the last row of the grid, so the lookups stay inside the
        // tables.
        const int y0 = std::min(15, int(gy)), y1 = std::min(15, y0 + 1);
        const double fy = gy - y0;
        uint8_t* row = image.data[0] + size_t(y) * size_t(image.stride);
        for (int x = 0; x < image.width; ++x) {
            const double gx = x * sx;
            const int x0 = std::min(15, int(gx)), x1 = std::min(15, x0 + 1);
            const double fx = gx - x0;
            // The weight is blended between the same four cells as the local curves. A map value
            // of 65025 gives the local result alone, and 0 the global one.
            const double w = ((map[y0 * 16 + x0] * (1 - fx) + map[y0 * 16 + x1] * fx) * (1 - fy) +
                              (map[y1 * 16 + x0] * (1 - fx) + map[y1 * 16 + x1] * fx) * fy) / one;
            int in[3], out[3];
            for (int c = 0; c < 3; ++c) {
                if (sixteen) {
                    uint16_t v;
                    // Copying the two bytes avoids reading a uint16_t through a byte pointer that
                    // may not be aligned for it.
                    std::memcpy(&v, row + (size_t(x) * step + size_t(c)) * 2, 2);
                    in[c] = v;
                } else {
                    in[c] = row[size_t(x) * step + size_t(c)];
                }
            }
            for (int sIdx = 0; sIdx < 3; ++sIdx) {
                // With bgr the first sample uses the curves of channel 2 and the third those of
                // channel 0. The samples themselves keep their places in the pixel.
                const int channel = bgr ? 2 - sIdx : sIdx;
                const int v = in[sIdx];
                // The factor spreads 0 to 255 over the knots and stays just below 8 at the top:
                // 100 lands at about 3.14, between knots 3 and 4. At 16 bits the high byte picks
                // the position, while the curve still multiplies the full 16-bit value, so no
                // precision is lost in the sample.
                const double xk = (sixteen ? (v >> 8) : v) * 0.031372543;
                const double g = std::trunc(curve(curves, channel, v, xk));
                const double l00 = curve(grid + (y0 * 16 + x0) * 54, channel, v, xk);
                const double l01 = curve(grid + (y0 * 16 + x1) * 54, channel, v, xk);
                const double l10 = curve(grid + (y1 * 16 + x0) * 54, channel, v, xk);
                const double l11 = curve(grid + (y1 * 16 + x1) * 54, channel, v, xk);
                // Each blend is written a + (b - a) * t, so that equal ends give exactly that value:
                // identity curves keep every sample whatever the weights.
                const double l0 = l00 + (l01 - l00) * fx, l1 = l10 + (l11 - l10) * fx;
                const double l = std::trunc(l0 + (l1 - l0) * fy);
                // With a global result of 120, a local one of 140 and a weight of 0.25, r is 120 +
                // 20 * 0.25 = 125.
                double r = std::trunc(g + (l - g) * w);
                // Strengths below 100 move back towards the input: from v = 100 and r = 140, a
                // strength of 50 gives 120. From 100 upwards the result is taken as it is.
                if (strength <= 99)
                    r = std::trunc(v + (r - v) * s);
                out[sIdx] = std::clamp(int(r), 0, maxv);
            }
            if (whiteBalance < 100) {
                // Ratio of the new brightness to the old; adding 1 to both sums avoids dividing by
                // zero on a black pixel. At whiteBalance 0 the input's colour is kept and only
                // scaled: 100, 100, 100 turned into 120, 110, 100 has a ratio of 331 / 301 and
                // ends as 109 in all three channels. At 100 the curve's own colours stay.
                const double ratio = double(out[0] + out[1] + out[2] + 1) / double(in[0] + in[1] + in[2] + 1);
                for (int c = 0; c < 3; ++c)
                    out[c] = std::clamp(int(out[c] * b + in[c] * ratio * (1 - b)), 0, maxv);
            }
            // Three samples are written back, so a fourth one in the pixel keeps its value.
            for (int c = 0; c < 3; ++c) {
                if (sixteen) {
                    const uint16_t v = uint16_t(out[c]);
                    std::memcpy(row + (size_t(x) * step + size_t(c)) * 2, &v, 2);
                } else {
                    row[size_t(x) * step + size_t(c)] = uint8_t(out[c]);
                }
            }
        }
    }
    return true;
}

// Corrects a brightened copy of the image and blends it in through a mask merged from the faces.
// Having nothing to do, through no faces, zero strength or missing data, counts as success and
// leaves the pixels as they were.
bool DoPortraitLight(const LumivoImageTransfer& image, bool bgr, PrecalcParams* precalc, int strength, int depth,
                     int feather, bool, bool)
{
    LMVPlatformImpl* platform = precalc ? precalc->platform() : nullptr;
    DetectionData* faces = platform ? platform->detectionData() : nullptr;
    if (!faces || faces->faceMeshFaceCount() < 1 || strength <= 0 || !image.data[0])
        return true;
    const float aspect = float(image.width) / float(std::max(1, image.height));
    std::unique_ptr<uint8_t[]> merged;
    int mergedStride = image.width;
    for (int f = 0; f < faces->faceMeshFaceCount(); ++f) {
        LMVMask m;
        // Each face gets a mask of its own, built in three stages from its landmarks: a primitive,
        // a unit canvas and a mask at image size.
        lmvmaskFromFaceFeacemesh(&m, faces->facemeshLandmarks(f), float(feather));
        float c = 1.0f;
        std::unique_ptr<uint8_t[]> unit(allocPrimitiveMask(&m, aspect, &c, 1024));
        int cw = 0, ch = 0;
        std::unique_ptr<uint8_t[]> canvas(allocUnitMask(&m, unit.get(), aspect, c, nullptr, &cw, &ch, 1024, 2));
        int stride = 0;
        std::unique_ptr<uint8_t[]> full(
            allocFullMask(image.width, image.height, nullptr, &m, canvas.get(), cw, ch, &stride, nullptr, false));
        // The first face's mask becomes the accumulator, and the later ones are merged into it.
        if (!merged) {
            merged = std::move(full);
            mergedStride = stride;
            continue;
        }
        const size_t n = size_t(stride) * size_t(image.height);
        // In this sum 255 is neutral: 255 and 80 leave 80. Lower values add up their distance from
        // 255, so 100 and 200 give 45, while 100 and 100 would fall below zero and stop at 0.
        for (size_t i = 0; i < n; ++i)
            merged[i] = uint8_t(std::max(0, int(merged[i]) + int(full[i]) - 255));
    }
    const size_t bytes = size_t(image.stride) * size_t(image.height);
    // Without memory for the copy the light is skipped, and the rest of the layer can go on.
    std::unique_ptr<uint8_t[]> lit(new (std::nothrow) uint8_t[bytes]);
    if (!lit)
        return true;
    std::memcpy(lit.get(), image.data[0], bytes);
    LMVParams p;
    std::memset(&p, 0, sizeof p);
    p.bGroupTone = true;
    p.bExposure = true;
    p.lvOpacity = 100;
    // The light is a plain exposure correction at one and a half times the slider, cut to a whole
    // number: 40 becomes 60 and 33 becomes 49.
    p.iStrength = int(strength * 1.5);
    if (depth > 0) {
        p.bContrast = true;
        // Depth is a percentage, so 50 gives a contrast of 0.5. At 0 or below, contrast stays off.
        p.fContrast = float(depth) / 100.0f;
    }
    ParametersLV light;
    light.FromLMVParams(&p);
    LumivoImageTransfer copy = image;
    // The engine must work on the copy, since the untouched pixels in image are still needed for
    // the masked blend.
    copy.data[0] = lit.get();
    DoLumivo(&light, copy, precalc, nullptr, false, nullptr, bgr, false);
    // Describes the merged mask as an 8-bit image with one byte per pixel; all three data pointers
    // refer to the same plane.
    LumivoImageTransfer mask{0, image.width, image.height, mergedStride, 1, {merged.get(), merged.get(), merged.get()}};
    // Opacity is a full 100 because the strength is already in the lit copy, which leaves the mask
    // alone to decide where it shows.
    DoBlend(copy, image, 100, &mask, true);
    return true;
}
