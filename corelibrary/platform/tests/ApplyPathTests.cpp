// The apply path against the recording engine: what the per-image analysis asks the engine for,
// the engine's parameter record filled from a layer, the order of the stages of one layer and
// where a cancelling callback stops them, the stack-wide finishing of the base layer, and the
// geometry and image helpers that the path and the platform share.
#include "RecordingPlatform.h"

#include "PlatformTestSupport.h"

#include "parameters/ApplyPipeline.h"
#include "parameters/CropGeometry.h"
#include "parameters/ImageHelpers.h"
#include "parameters/LayerMasks.h"
#include "parameters/ParametersLV.h"
#include "parameters/ParametersLVStack.h"
#include "parameters/PrecalcParams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace platformtest;

namespace {

// An 8-bit three-channel buffer with a diagonal gradient.
struct Buffer {
    int width, height, channels;
    std::vector<uint8_t> pixels;
    // The size is widened to size_t before it is multiplied, so the product is not computed in
    // int. Samples run from 40 to 209 because the modulus keeps the added part below 170. Pixel
    // (0, 0) is 40, 70, 100. A small shift in either direction therefore shows up without being
    // clamped.
    Buffer(int w, int h, int c = 3) : width(w), height(h), channels(c), pixels(size_t(w) * h * c)
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < c; ++k)
                    pixels[(size_t(y) * w + x) * c + k] = uint8_t(40 + (x + y + 30 * k) % 170);
    }
    // The view borrows the vector's memory, so the Buffer must outlive it and must not be resized
    // meanwhile. Rows are packed without padding, and the three plane pointers are neighbouring
    // samples of the first pixel. Corrections written through the view land in `pixels`, which is
    // where the tests read them back.
    LumivoImageTransfer view()
    {
        uint8_t* p = pixels.data();
        return {0, width, height, width * channels, channels, {p, p + 1, p + 2}};
    }
};

// A layer with the engine's core correction on and nothing else.
ParametersLV coreLayer()
{
    // Loading the layer from an all-zero record means a feature is on only where a test switches
    // it on, whatever a newly built layer holds.
    LMVParams zero;
    std::memset(&zero, 0, sizeof zero);
    ParametersLV layer;
    layer.FromLMVParams(&zero);
    layer.bExposure = 1;
    layer.iStrength = 60;
    // The zeroed record leaves opacity at 0, and opacity 0 turns the core correction off, so it
    // has to be raised here for the core pass to run.
    layer.lvOpacity = 100;
    return layer;
}

// Each test gets a fresh fixture and so a recording engine of its own. Within one test the record
// keeps growing until `engine.reset()`, so most tests analyse first, reset, and then apply: the
// log then holds the calls of the apply alone.
class ApplyPath : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against an
    // engine that is not ready.
    void SetUp() override { ASSERT_TRUE(engine.ready()); }
    // Analysis of `buffer` with the core analysis only.
    int analyse(PrecalcParams& precalc, Buffer& buffer)
    {
        // One view serves as both images of the analysis. Red eye, noise and beautification are
        // not requested, the ISO is passed as -1, and the flash counts as not fired. The result is
        // 0 on success, which callers assert before they apply anything with `precalc`.
        LumivoImageTransfer v = buffer.view();
        return precalc.precalculateParams(v, v, nullptr, -1, std::string(), true, nullptr, true, false, false, false,
                                          false, false, false, 0, nullptr, 0, nullptr, nullptr);
    }
    RecordingPlatform engine;
};

// ---- Per-image analysis ----------------------------------------------------------------------

struct AnalysisCase {
    const char* what;
    int width, height;
    bool noise, redEye, beautify;
    // These two values are put into the engine's record before the analysis, so that the recording
    // engine reports the failure that the row is about.
    int coreStatus, failedFeatures;
    int result;
    // Zero calls means that the image was refused before the engine was asked, as opposed to a
    // refusal made from the engine's own status.
    int calls;            // analyses the engine saw
    uint32_t mask;        // the feature mask of the analysis
    bool redEyeEnabled, beautifyEnabled;
};

// Each row sets up the engine's answer, runs one analysis and compares the result, the number of
// engine calls and the feature mask. The base mask is 0x1081; a noise request adds 0x2, giving
// 0x1083, and an aspect ratio above 20:1 adds 0x20, giving 0x10a1.
TEST_F(ApplyPath, AnalysisRequestsFollowTheImageAndTheStack)
{
    // The rows sit on both sides of each limit. A side of 32 passes and 31 is refused with -1;
    // 2000 / 100 = 20 still counts as normal while 2100 / 100 = 21 does not. Core status 5 becomes
    // -9, 7 becomes -10, and the other failure tried, 3, becomes the general -1.
    const AnalysisCase cases[] = {
        {"32 x 32 is analysed", 32, 32, false, false, false, 0, 0, 0, 1, 0x1081, false, false},
        {"31 x 100 is refused", 31, 100, false, false, false, 0, 0, -1, 0, 0, false, false},
        {"noise adds its feature", 64, 64, true, false, false, 0, 0, 0, 1, 0x1083, false, false},
        {"20:1 is not extreme", 2000, 100, false, false, true, 0, 0, 0, 1, 0x1081, false, true},
        {"21:1 is analysed fast without red eye or beautification", 2100, 100, false, true, true, 0, 0, 0, 1,
         0x10a1, false, false},
        {"flat image refused", 64, 64, false, false, false, 5, 1, -9, 1, 0x1081, false, false},
        {"clip art refused", 64, 64, false, false, false, 7, 1, -10, 1, 0x1081, false, false},
        {"other core failure", 64, 64, false, false, false, 3, 1, -1, 1, 0x1081, false, false},
    };
    for (const AnalysisCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset comes before the row's own settings, so that the call count starts from zero
        // and `calcs[0]` belongs to this row.
        engine.reset();
        engine.record->coreStatus = c.coreStatus;
        engine.record->failedFeatures = c.failedFeatures;
        Buffer image(c.width, c.height);
        PrecalcParams precalc(engine.impl());
        LumivoImageTransfer v = image.view();
        // The flash did not fire, so a red-eye request never reaches the red-eye library.
        EXPECT_EQ(precalc.precalculateParams(v, v, nullptr, 200, "Camera", true, nullptr, true, c.noise, c.redEye,
                                             c.beautify, false, false, false, 0, nullptr, 0, nullptr, nullptr),
                  c.result);
        // This has to be a fatal check: the entry read below is filled only if the engine was
        // called, and a wrong count would otherwise lead to comparing a stale or empty record.
        ASSERT_EQ(engine.record->calcCount, c.calls);
        if (c.calls > 0) {
            EXPECT_EQ(engine.record->calcs[0].mask, c.mask);
            EXPECT_EQ(engine.record->calcs[0].iso, 200);
        }
        EXPECT_EQ(precalc.IsRedEyeEnabled(), c.redEyeEnabled);
        EXPECT_EQ(precalc.IsSFBEnabled(), c.beautifyEnabled);
        EXPECT_FALSE(precalc.redeyeDetected());
    }
}

// The two levels are given opposite verdicts so that each preset reveals which one it goes by.
// Presets 0, 1, 2 and 5 answer yes like level 0, while 3 and 4 answer no like level 5.
TEST_F(ApplyPath, NoiseVerdictsAreReadPerDetectionLevel)
{
    engine.record->noiseAtLevel0 = 1;
    engine.record->noiseAtLevel5 = 0;
    Buffer image(64, 64);
    PrecalcParams precalc(engine.impl());
    LumivoImageTransfer v = image.view();
    ASSERT_EQ(precalc.precalculateParams(v, v, nullptr, -1, "", false, nullptr, true, true, false, false, false, false,
                                         false, 0, nullptr, 0, nullptr, nullptr),
              0);
    EXPECT_TRUE(precalc.noiseDetected(0));
    EXPECT_FALSE(precalc.noiseDetected(5));
    for (int preset : {0, 1, 2, 5})
        EXPECT_TRUE(precalc.noiseDetectedForPreset(preset)) << preset;
    for (int preset : {3, 4})
        EXPECT_FALSE(precalc.noiseDetectedForPreset(preset)) << preset;
}

// "Enabled" and "detected" are separate answers. The request alone makes `IsRedEyeEnabled` true in
// both rounds, whereas `redeyeDetected` turns true only in the round where the not-fired flag is
// false.
TEST_F(ApplyPath, RedEyeIsDetectedOnlyWhenTheFlashFired)
{
    for (const bool notFired : {true, false}) {
        Buffer image(64, 64);
        PrecalcParams precalc(engine.impl());
        LumivoImageTransfer v = image.view();
        ASSERT_EQ(precalc.precalculateParams(v, v, nullptr, -1, "", notFired, nullptr, true, false, true, false,
                                             false, false, false, 0, nullptr, 0, nullptr, nullptr),
                  0);
        EXPECT_TRUE(precalc.IsRedEyeEnabled());
        EXPECT_EQ(precalc.redeyeDetected(), !notFired) << "flash not fired: " << notFired;
    }
}

TEST_F(ApplyPath, WithoutCartoonDescriptorsTheDefaultsAreReported)
{
    // The recording engine has no descriptor function, as an older engine library.
    Buffer image(64, 64);
    PrecalcParams precalc(engine.impl());
    ASSERT_EQ(analyse(precalc, image), 0);
    // Every output starts with a value that differs from its expected default: 5.0 for the
    // descriptors, -1 for the numbers, false for the flags. An output that the call left untouched
    // would therefore fail the checks below.
    std::vector<float> descriptors(90, 5.0f);
    float score1 = -1, score2 = -1;
    int present = -1;
    bool secondAboveFirst = false, flagIsOne = false;
    precalc.getCartoonDetection(descriptors.data(), &score1, &score2, &present, &secondAboveFirst, &flagIsOne);
    EXPECT_EQ(score1, 0.0f);
    EXPECT_EQ(score2, 0.0f);
    EXPECT_EQ(present, 0);
    EXPECT_TRUE(secondAboveFirst);
    EXPECT_TRUE(flagIsOne);
    EXPECT_TRUE(std::all_of(descriptors.begin(), descriptors.end(), [](float d) { return d == 0.0f; }));
}

// The fingerprint is 32 characters of text: width and height as eight hex digits each, then the
// 64-bit hash in sixteen columns. 64 x 48 gives 00000040 and 00000030. The hash is padded with
// spaces, not zeros, so a hash of 0 prints as fifteen spaces and one 0, and changing the padding
// would change the text.
TEST_F(ApplyPath, FingerprintOfABlackImageAndItsComparisons)
{
    Buffer black(64, 48);
    std::fill(black.pixels.begin(), black.pixels.end(), 0);
    PrecalcParams precalc(engine.impl());
    precalc.calcImageFingerprint(black.view());
    EXPECT_EQ(precalc.imageFingerprint(), "0000004000000030               0");
    EXPECT_TRUE(precalc.compareToImageFingerprint(precalc.imageFingerprint()));
    EXPECT_FALSE(precalc.compareToImageFingerprint("000000400000003000000000000000"));

    // Only the corner pixel lit: the first hash bit, nothing else.
    black.pixels[0] = black.pixels[1] = black.pixels[2] = 3;
    // Lighting the corner sets the highest of the 64 bits, hence a hash that starts with 8. With
    // all sixteen digits in use, no padding spaces appear this time.
    precalc.calcImageFingerprint(black.view());
    EXPECT_EQ(precalc.imageFingerprint(), "00000040000000308000000000000000");

    // Builds a fingerprint in the same layout, including the space padding of `%16llx`. The text
    // takes 32 characters and its terminator, which fit in the 40-byte buffer.
    auto text = [](unsigned w, unsigned h, unsigned long long hash) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%08x%08x%16llx", w, h, hash);
        return std::string(buffer);
    };
    EXPECT_TRUE(precalc.compareToImageFingerprint(text(64, 48, 0x8000000000000003ull)));  // 2 bits apart
    EXPECT_FALSE(precalc.compareToImageFingerprint(text(64, 48, 0x8000000000000007ull))); // 3 bits apart
    // The tolerance of two bits covers the hash alone. Here the hash is identical, yet a width of
    // 65 instead of 64 is enough for a mismatch.
    EXPECT_FALSE(precalc.compareToImageFingerprint(text(65, 48, 0x8000000000000000ull)));
    // Dropping the first character leaves 31, and text of the wrong length is answered with false.
    EXPECT_FALSE(precalc.compareToImageFingerprint(text(64, 48, 0x8000000000000000ull).substr(1)));
}

// ---- The engine's parameter record -----------------------------------------------------------

TEST(EngineRecord, IsFilledFromTheLayerAsTheEngineExpects)
{
    struct Case {
        const char* what;
        // Plain function pointers are enough because the lambdas in the table capture nothing.
        // `set` changes a fresh core layer, and `check` reads the engine record filled from it.
        void (*set)(ParametersLV&);
        void (*check)(const LMVPARAM&);
    };
    // Each row starts from `coreLayer()`, so exposure is on, strength is 60 and opacity is 100
    // unless the row changes them. The contrast row tells truncation from rounding: 0.555 in
    // hundredths is 55.5, which must arrive as 55 and not 56.
    const Case cases[] = {
        {"automatic strength under exposure",
         [](ParametersLV& l) { l.bUseAutomaticStrengthSelection = 1; },
         [](const LMVPARAM& p) {
             // The layer still holds strength 60, but the record must carry 0 once the automatic
             // choice is on, so that the two are not both in force.
             EXPECT_EQ(p.core.iStrength, 0);
             EXPECT_EQ(p.core.bUseAutomaticStrengthSelection, 1);
         }},
        {"exposure off ignores the automatic flag",
         [](ParametersLV& l) {
             l.bExposure = 0;
             l.bContrast = 1;
             l.bUseAutomaticStrengthSelection = 1;
         },
         [](const LMVPARAM& p) {
             // The automatic flag counts only together with exposure. With contrast alone the core
             // still gets strength 0, and the flag is cleared in the record although the layer has
             // it set.
             EXPECT_EQ(p.core.iStrength, 0);
             EXPECT_EQ(p.core.bUseAutomaticStrengthSelection, 0);
         }},
        {"fixed strength", [](ParametersLV&) {},
         [](const LMVPARAM& p) {
             EXPECT_EQ(p.core.iStrength, 60);
             EXPECT_EQ(p.core.bEnabled, 1);
         }},
        {"contrast truncated", [](ParametersLV& l) { l.fContrast = 0.555f; },
         [](const LMVPARAM& p) { EXPECT_EQ(p.core.iContrast, 55); }},
        {"skin depth off",
         [](ParametersLV& l) {
             l.bSkinDepth = false;
             l.eBiasMode = 2;
             l.iSkinDepth = 40;
         },
         [](const LMVPARAM& p) {
             // The switch wins over the stored settings: mode 2 and depth 40 remain in the layer
             // but reach the engine as 0 and 0. With the switch on, the next row expects the mode
             // unchanged and 40 / 100 = 0.4 as the scale.
             EXPECT_EQ(p.core.eBiasMode, 0);
             EXPECT_EQ(p.core.fBiasScale, 0.0f);
         }},
        {"skin depth on",
         [](ParametersLV& l) {
             l.bSkinDepth = true;
             l.eBiasMode = 2;
             l.iSkinDepth = 40;
         },
         [](const LMVPARAM& p) {
             EXPECT_EQ(p.core.eBiasMode, 2);
             EXPECT_FLOAT_EQ(p.core.fBiasScale, 0.4f);
         }},
        {"dynamic range mode 1 without exposure or contrast",
         [](ParametersLV& l) {
             // In mode 1 the dynamic range flag depends on the other corrections: off here with
             // neither exposure nor contrast, on in the next row where contrast is enabled. Modes
             // 0 and 2 are fixed at on and off in the rows after that, both with exposure enabled.
             l.iDynamicRangeMode = 1;
             l.bExposure = 0;
             l.bContrast = 0;
         },
         [](const LMVPARAM& p) { EXPECT_EQ(p.core.bDynamicRange, 0); }},
        {"dynamic range mode 1 with contrast",
         [](ParametersLV& l) {
             l.iDynamicRangeMode = 1;
             l.bExposure = 0;
             l.bContrast = 1;
         },
         [](const LMVPARAM& p) { EXPECT_EQ(p.core.bDynamicRange, 1); }},
        {"dynamic range mode 0", [](ParametersLV& l) { l.iDynamicRangeMode = 0; },
         [](const LMVPARAM& p) { EXPECT_EQ(p.core.bDynamicRange, 1); }},
        {"dynamic range mode 2", [](ParametersLV& l) { l.iDynamicRangeMode = 2; },
         [](const LMVPARAM& p) { EXPECT_EQ(p.core.bDynamicRange, 0); }},
        {"opacity 0 turns the core off", [](ParametersLV& l) { l.lvOpacity = 0; },
         [](const LMVPARAM& p) { EXPECT_EQ(p.core.bEnabled, 0); }},
        {"sharpening, local contrast, red eye and beautification stay with the apply path",
         [](ParametersLV& l) {
             l.bSharpen = 1;
             l.bLocalContrast = 1;
             l.iLocalContrast = 30;
             l.shrp_scal_1 = 0.5f;
             l.iRedEye = 1;
             l.bSmooth = 1;
             l.iLumivosmooth = 50;
         },
         [](const LMVPARAM& p) {
             // The enable flags of these stages are cleared while their amounts are still copied,
             // here 0.5 and 30. If a flag went through, the engine's core pass would run a stage
             // that the apply path also runs itself.
             EXPECT_EQ(p.core.bSharpen, 0);
             EXPECT_FLOAT_EQ(p.core.fSharpenScale, 0.5f);
             EXPECT_EQ(p.core.bLocalContrast, 0);
             EXPECT_EQ(p.core.iLocalContrast, 30);
             EXPECT_EQ(p.re.bEnabled, 0);
             // The comparison covers the whole block byte by byte, padding included, so this part
             // of the record has to be cleared as a block and not just have its enable flag set to
             // 0.
             LMVFBPARAM zero;
             std::memset(&zero, 0, sizeof zero);
             EXPECT_EQ(std::memcmp(&p.fb, &zero, sizeof zero), 0);
         }},
        {"light diffusion and fidelity in hundredths",
         [](ParametersLV& l) {
             l.iLightDiffusion = 25;
             l.iFidelity = 80;
         },
         [](const LMVPARAM& p) {
             EXPECT_FLOAT_EQ(p.core.fLightDiffusion, 0.25f);
             EXPECT_FLOAT_EQ(p.core.fDCF, 0.8f);
         }},
        {"noise and density fields copied",
         [](ParametersLV& l) {
             l.nr_bEnabled = 1;
             l.nr_iPreset = 4;
             l.dp2_bEnable = true;
             l.dp2_iDensity = 12;
             l.dp2_mode = 3;
         },
         [](const LMVPARAM& p) {
             EXPECT_EQ(p.nr.bEnabled, 1);
             EXPECT_EQ(p.nr.iPreset, 4);
             EXPECT_EQ(p.dp2.bEnabled, 1);
             EXPECT_EQ(p.dp2.iDensity, 12);
             EXPECT_EQ(p.dp2.mode, 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParametersLV layer = coreLayer();
        c.set(layer);
        LMVPARAM out;
        // Filling the record with a non-zero pattern exposes any field that `setLVV7Param` forgets
        // to write; over zeroed memory such a field would pass as switched off.
        std::memset(&out, 0x5a, sizeof out);
        setLVV7Param(&out, &layer);
        c.check(out);
    }
}

// In RGB order the first pixel gives 250 + 10 = 260, clamped to 255, then 10 - 20 clamped to 0,
// and 128 unchanged. With the BGR flag the outer deltas change places, so 250 - 50 = 200 and 128 +
// 10 = 138. The middle sample takes the second delta either way.
TEST(DeltaCorrection, ShiftsAndClampsEachSample)
{
    struct Case {
        bool bgr;
        uint8_t expected[3];
    };
    // Without the BGR flag the first sample takes the first delta; with it, the third delta.
    for (const Case& c : {Case{false, {255, 0, 128}}, Case{true, {200, 0, 138}}}) {
        uint8_t px[3] = {250, 10, 128};
        LumivoImageTransfer v{0, 1, 1, 3, 3, {px, px + 1, px + 2}};
        DoDeltaCorrection(v, 10, -20, c.bgr ? -50 : 0, c.bgr);
        EXPECT_EQ(px[0], c.expected[0]) << c.bgr;
        EXPECT_EQ(px[1], c.expected[1]) << c.bgr;
        EXPECT_EQ(px[2], c.expected[2]) << c.bgr;
    }
    // Two 16-bit four-channel pixels: the deltas count in 8-bit steps, the fourth samples stay.
    uint16_t wide[8] = {65000, 300, 1000, 4242, 65000, 300, 1000, 4343};
    // Only the first plane pointer is set, so the other samples must be reached from it through
    // the pixel stride of 8 bytes.
    LumivoImageTransfer v{1, 2, 1, 16, 8, {reinterpret_cast<uint8_t*>(wide), nullptr, nullptr}};
    DoDeltaCorrection(v, 10, -2, 1, false);
    // One 8-bit step is 256 in 16-bit samples: 65000 + 2560 clamps to 65535, 300 - 512 clamps to
    // 0, and 1000 + 256 = 1256. Checking the second pixel as well shows that the step from pixel
    // to pixel is right.
    for (int i : {0, 4}) {
        EXPECT_EQ(wide[i], 65535);
        EXPECT_EQ(wide[i + 1], 0);
        EXPECT_EQ(wide[i + 2], 1256);
    }
    EXPECT_EQ(wide[3], 4242);
    EXPECT_EQ(wide[7], 4343);
}

// ---- Stage order and cancellation of one layer -----------------------------------------------

struct Progress {
    const RecordingPlatform* engine;
    int cancelAt; // the step whose call returns true; -1 never
};

// Writes each progress report into the same log as the engine's own calls, so a single string
// shows how the two interleave. Returning true is the request to cancel.
bool noteStep(int step, int total, void* context)
{
    Progress* p = static_cast<Progress*>(context);
    const std::string text = "step" + std::to_string(step) + "/" + std::to_string(total);
    p->engine->note(text.c_str());
    return step == p->cancelAt;
}

// Progress starts at 10 of 20 and the reports run from 12 to 16, whichever stages are on. Density
// comes before the first report. It changes the pixels, so the image is analysed again ("calc"),
// and noise removal then gets a pass of its own ahead of the core. Without density, noise stays
// inside the core pass.
TEST_F(ApplyPath, StagesRunInTheirOrderAndRestoreTheLayer)
{
    struct Case {
        const char* what;
        void (*set)(ParametersLV&);
        const char* log;
    };
    const Case cases[] = {
        {"core only", [](ParametersLV&) {}, "step12/20 apply:core step13/20 step14/20 step15/20 step16/20 "},
        {"density, re-analysis, noise on the image's analysis, then the core",
         [](ParametersLV& l) {
             l.dp2_bEnable = true;
             l.nr_bEnabled = 1;
         },
         "apply:density step12/20 calc apply:noise apply:core step13/20 step14/20 step15/20 step16/20 "},
        {"noise stays in the core pass without a re-analysis", [](ParametersLV& l) { l.nr_bEnabled = 1; },
         "step12/20 apply:core step13/20 step14/20 step15/20 step16/20 "},
        {"opacity 0 turns the core off", [](ParametersLV& l) { l.lvOpacity = 0; },
         "step12/20 step13/20 step14/20 step15/20 step16/20 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Buffer image(48, 40);
        PrecalcParams precalc(engine.impl());
        ASSERT_EQ(analyse(precalc, image), 0);
        // Without this reset the log would begin with the "calc" of the analysis just made and
        // could not match the expected strings.
        engine.reset();
        ParametersLV layer = coreLayer();
        c.set(layer);
        // The expected flags are taken before the call, because the apply works on the caller's
        // own layer and must hand it back with the same switches.
        const bool density = layer.dp2_bEnable;
        const int noise = layer.nr_bEnabled;
        Progress progress{&engine, -1};
        EXPECT_TRUE(applyCorrectionToBuffer(image.view(), nullptr, &layer, &precalc, nullptr, 0, nullptr, nullptr, 10,
                                            20, noteStep, &progress));
        EXPECT_EQ(engine.log(), c.log);
        EXPECT_EQ(layer.dp2_bEnable, density);
        EXPECT_EQ(layer.nr_bEnabled, noise);
        // The opacity 0 row has no core pass to look at. In the others the core is the last engine
        // pass, so its record is the final entry. Its noise flag must be 0 when density already
        // caused a separate noise pass, and equal to the layer's flag otherwise.
        if (std::string(c.log).find("apply:core") != std::string::npos) {
            const LMVPARAM& core = engine.record->applied[engine.record->applyCount - 1];
            EXPECT_EQ(core.nr.bEnabled, density ? 0 : noise) << "noise removal runs once";
            EXPECT_EQ(core.dp2.bEnabled, 0) << "density runs once";
        }
    }
}

TEST_F(ApplyPath, AutomaticStrengthReachesTheDetector)
{
    Buffer image(48, 40);
    PrecalcParams precalc(engine.impl());
    ASSERT_EQ(analyse(precalc, image), 0);
    engine.record->automaticStrength = 42;
    ParametersLV layer = coreLayer();
    layer.bUseAutomaticStrengthSelection = 1;
    LMVDetector detector;
    std::memset(&detector, 0, sizeof detector);
    EXPECT_TRUE(applyCorrectionToBuffer(image.view(), nullptr, &layer, &precalc, &detector, 0, nullptr, nullptr, 0, 0,
                                        nullptr, nullptr));
    EXPECT_TRUE(detector.bAutoExposureDone);
    EXPECT_EQ(detector.iAutoexposure, 42);

    // A failed engine pass reports strength 0.
    engine.record->applyResult = -3;
    // The stale 7 makes the later 0 meaningful: the failed pass has to overwrite the strength, not
    // leave the old one in place. The function still returns true, and the failure is reported
    // only through `engineFailed`.
    detector.iAutoexposure = 7;
    bool engineFailed = false;
    EXPECT_TRUE(applyCorrectionToBuffer(image.view(), nullptr, &layer, &precalc, &detector, 0, nullptr, nullptr, 0, 0,
                                        nullptr, nullptr, &engineFailed));
    EXPECT_TRUE(engineFailed);
    EXPECT_EQ(detector.iAutoexposure, 0);
}

// Cancelling does not stop the reports: steps 3 to 6 still arrive after step 2 asked to stop, but
// no engine pass or finishing stage runs between them. The call returns false, and the layer's
// density and noise flags must be restored on this way out too.
TEST_F(ApplyPath, CancellingAtTheFirstStepLeavesTheEarlyStagesOnly)
{
    Buffer image(48, 40);
    PrecalcParams precalc(engine.impl());
    ASSERT_EQ(analyse(precalc, image), 0);
    engine.reset();
    ParametersLV layer = coreLayer();
    layer.dp2_bEnable = true;
    layer.nr_bEnabled = 1;
    layer.bFinishExposure = 1; // a later stage that would change every pixel
    layer.iFinishExposure = 20;
    layer.iDeltaG = 30;
    // A copy is needed because the apply writes into `image.pixels` in place.
    const std::vector<uint8_t> original = image.pixels;
    Progress progress{&engine, 2};
    EXPECT_FALSE(applyCorrectionToBuffer(image.view(), nullptr, &layer, &precalc, nullptr, 0, nullptr, nullptr, 0, 10,
                                         noteStep, &progress));
    EXPECT_EQ(engine.log(), "apply:density step2/10 step3/10 step4/10 step5/10 step6/10 ");
    EXPECT_TRUE(layer.dp2_bEnable);
    EXPECT_EQ(layer.nr_bEnabled, 1);
    // The density pass marked the first sample; nothing else changed.
    EXPECT_EQ(image.pixels[0], uint8_t(original[0] + 1));
    EXPECT_TRUE(std::equal(image.pixels.begin() + 1, image.pixels.end(), original.begin() + 1));

    // The same layer uncancelled runs the finishing stages over the pixels.
    engine.reset();
    EXPECT_TRUE(applyCorrectionToBuffer(image.view(), nullptr, &layer, &precalc, nullptr, 0, nullptr, nullptr, 0, 10,
                                        nullptr, nullptr));
    // Sample 4 is the green of the second pixel, which both the green shift and the finishing
    // exposure affect. Sample 0 would prove nothing, as the recording engine's density pass
    // changes it by itself.
    EXPECT_NE(image.pixels[4], original[4]);
}

// For a grey of 128 and setting 10, the curve gives 255 - 255 * (127 / 255)^1.5. The power is
// about 0.351, so the result is about 165. Setting 0 must return exactly the grey that went in,
// within the tolerance of 1 used below.
TEST_F(ApplyPath, PreprocessExposureRunsBeforeTheEngineAndKeepsItsNeutralValue)
{
    struct Case {
        int ev;
        int expected; // entry 128 of the exposure table
    };
    // 10 brightens with p = 1.5; 0 is the slider's neutral position and changes nothing.
    for (const Case& c : {Case{10, int(255.0f - 255.0f * std::pow(127.0f / 255.0f, 1.5f))}, Case{0, 128}}) {
        Buffer image(40, 40);
        std::fill(image.pixels.begin(), image.pixels.end(), 128);
        PrecalcParams precalc(engine.impl());
        ASSERT_EQ(analyse(precalc, image), 0);
        ParametersLV layer = coreLayer();
        // Opacity 0 keeps the engine's core out of the way, so the change seen comes from the
        // exposure table alone. It also shows that this stage runs regardless of the layer's
        // opacity when a single layer is applied.
        layer.lvOpacity = 0; // no engine pass
        layer.bPreprocessEV = 1;
        layer.iPreprocessEV = c.ev;
        EXPECT_TRUE(applyCorrectionToBuffer(image.view(), nullptr, &layer, &precalc, nullptr, 0, nullptr, nullptr, 0,
                                            0, nullptr, nullptr));
        EXPECT_NEAR(image.pixels[5], c.expected, 1) << c.ev;
    }
}

// ---- The stack -------------------------------------------------------------------------------

TEST_F(ApplyPath, ASkippedStackLeavesThePixelsAndTheEngineAlone)
{
    Buffer image(48, 40);
    PrecalcParams precalc(engine.impl());
    ASSERT_EQ(analyse(precalc, image), 0);
    engine.reset();
    std::vector<LMVParams> params(3, defaultCorrection());
    // Only the base layer carries the skip flag, and that is enough to skip the whole stack of
    // three. The call still returns true: skipping is not an error.
    params[0].bSkip = true;
    std::vector<LMVMask> masks(3);
    std::memset(masks.data(), 0, sizeof(LMVMask) * masks.size());
    LMVCropSettings crop;
    CropSettings_Init(&crop);
    // The source only points to the parameters, masks and crop settings, so these locals must stay
    // alive until the stack has been filled from it.
    LMVParamsStack source{3, params.data(), masks.data(), &crop, nullptr, 0};
    ParametersLVStack stack(3);
    stack.FromLMVParamsStack(&source);
    const std::vector<uint8_t> original = image.pixels;
    EXPECT_TRUE(applyCorrectionToBufferStacked(image.view(), nullptr, &stack, &precalc, nullptr, 0, nullptr, nullptr,
                                               0, 0, nullptr, nullptr));
    EXPECT_EQ(image.pixels, original);
    EXPECT_EQ(engine.log(), "");
}

// The second layer has the core on and a finishing exposure of 30 against the base's 10, so it
// would be visible if it took part. With no mask it must leave both the pixels and the engine log
// as they are for the base layer alone.
TEST_F(ApplyPath, ALayerWithoutMaskAddsNothingToTheBaseLayer)
{
    std::vector<uint8_t> single;
    for (const int layers : {1, 2}) {
        Buffer image(48, 40);
        PrecalcParams precalc(engine.impl());
        ASSERT_EQ(analyse(precalc, image), 0);
        engine.reset();
        ParametersLVStack stack(layers);
        for (int i = 0; i < layers; ++i) {
            *stack.layer(i) = coreLayer();
            stack.layer(i)->bFinishExposure = 1;
            stack.layer(i)->iFinishExposure = 10 + 20 * i;
            stack.mask(i)->type = MASK_NONE;
        }
        stack.layer(0)->bSharpen = 1;
        stack.layer(0)->shrp_scal_1 = 0.4f;
        EXPECT_TRUE(applyCorrectionToBufferStacked(image.view(), nullptr, &stack, &precalc, nullptr, 0, nullptr,
                                                   nullptr, 0, 0, nullptr, nullptr));
        // One core pass and one sharpening for either stack size: sharpening belongs to the base
        // layer and runs once, after the layers are done. The first round stores its pixels as the
        // reference for the second.
        EXPECT_EQ(engine.log(), "apply:core sharpen ") << layers;
        if (layers == 1)
            single = image.pixels;
        else
            EXPECT_EQ(image.pixels, single);
    }
}

// ---- Masked layers ----------------------------------------------------------------------------

namespace {

// A flat mid-grey image, so that every colour delta shows unclamped.
Buffer flatGrey(int w, int h)
{
    Buffer b(w, h);
    std::fill(b.pixels.begin(), b.pixels.end(), uint8_t(100));
    return b;
}

// A layer that only shifts the colour by (r, g, b) in the quick-correct stage.
ParametersLV deltaLayer(int r, int g, int b, int opacity = 100)
{
    LMVParams zero;
    std::memset(&zero, 0, sizeof zero);
    ParametersLV layer;
    layer.FromLMVParams(&zero);
    // The zeroed record would leave opacity at 0, so it has to be set explicitly. The core stays
    // off, since neither exposure nor contrast is enabled.
    layer.lvOpacity = opacity;
    layer.iDeltaR = r;
    layer.iDeltaG = g;
    layer.iDeltaB = b;
    return layer;
}

// A hard-edged disc of a fifth of the image around (x, y), fractions of the image with y upward.
LMVMask disc(float x, float y)
{
    LMVMask m;
    std::memset(&m, 0, sizeof m);
    m.type = MASK_RADIAL;
    m.centerX = x;
    m.centerY = y;
    m.width = m.height = 0.3f;
    m.feather = 0.0f;
    return m;
}

// The weight (0 .. 65535) with which the stacked apply takes layer i's pixels, rendered with the
// same calls it makes.
std::vector<int> layerWeights(const LMVMask& m, const LMVCropSettings* crop, int width, int height)
{
    // The crop's shape changes the aspect ratio in which the mask is drawn; a crop height of 0
    // would divide by zero and counts as a ratio of 1. For a 96 x 96 image with a square crop the
    // aspect is 1.
    const float aspect = float(width) * (crop->crop_h != 0.0f ? crop->crop_w / crop->crop_h : 1.0f) / float(height);
    float c = 1.0f;
    // The three calls build on each other: the first sets `c` for the second, and the second sets
    // the canvas size for the third. Each returned array is handed to a unique_ptr, which releases
    // it with delete[].
    std::unique_ptr<uint8_t[]> unit(allocPrimitiveMask(&m, aspect, &c, 1024));
    int cw = 0, ch = 0;
    std::unique_ptr<uint8_t[]> canvas(allocUnitMask(&m, unit.get(), aspect, c, crop, &cw, &ch, 1024, 2));
    int stride = 0;
    std::unique_ptr<uint8_t[]> full(allocFullMask(width, height, crop, &m, canvas.get(), cw, ch, &stride, nullptr, true));
    // A radial mask is rendered with its inside low, so its invert flag works the other way round.
    // For an uninverted disc a rendered 0 becomes weight 65535, meaning full effect inside the
    // disc.
    const bool invert = m.type == MASK_RADIAL ? !m.invert : m.invert;
    std::vector<int> w(size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint16_t v;
            // Each weight takes two bytes and the stride is counted in bytes. Copying with memcpy
            // reads the value without assuming that the byte buffer is aligned for 16-bit access.
            std::memcpy(&v, full.get() + size_t(y) * stride + size_t(x) * 2, 2);
            w[size_t(y) * width + x] = invert ? 65535 - v : v;
        }
    return w;
}

struct StepLog {
    std::vector<int> steps;
};

// Collects the step numbers for the order check and returns false each time, so the run is never
// cancelled by it.
bool keepStep(int step, int, void* context)
{
    static_cast<StepLog*>(context)->steps.push_back(step);
    return false;
}

} // namespace

// The expected image is worked out from separately rendered weights. A pixel covered by one layer
// at full weight must show exactly that layer's shift, so one inside disc 2 alone is 100, 120,
// 100. A shift leaking from another layer would break the equality.
TEST_F(ApplyPath, EveryMaskedLayerCorrectsOnlyInsideItsOwnMask)
{
    const int W = 96, H = 96;
    // Four layers over four separate discs, each with a colour shift of its own.
    const int deltas[5][3] = {{0, 0, 0}, {10, 0, 0}, {0, 20, 0}, {0, 0, 30}, {40, 0, 0}};
    const LMVMask masks[5] = {LMVMask{}, disc(0.25f, 0.75f), disc(0.75f, 0.75f), disc(0.25f, 0.25f),
                              disc(0.75f, 0.25f)};
    ParametersLVStack stack(5);
    for (int i = 0; i < 5; ++i) {
        *stack.layer(i) = deltaLayer(deltas[i][0], deltas[i][1], deltas[i][2]);
        *stack.mask(i) = masks[i];
    }
    stack.mask(0)->type = MASK_NONE;
    ASSERT_EQ(stack.numStackRuns(), 5);

    std::vector<std::vector<int>> weights(5);
    for (int i = 1; i < 5; ++i)
        weights[i] = layerWeights(masks[i], stack.cropSettings(), W, H);

    Buffer image = flatGrey(W, H);
    const std::vector<uint8_t> original = image.pixels;
    PrecalcParams precalc(engine.impl());
    ASSERT_EQ(analyse(precalc, image), 0);
    StepLog log;
    // The progress total is sized at 11 steps for each run, 55 for the five here, and the apply
    // starts at step 2.
    const int total = 11 * stack.numStackRuns();
    applyCorrectionToBufferStacked(image.view(), original.data(), &stack, &precalc, nullptr, 0, nullptr, nullptr, 2,
                                   total, keepStep, &log);

    int inside[5] = {}, outside = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t p = size_t(y) * W + x;
            // `covered` counts the layers with any weight at this pixel, and `full` remembers one
            // that has the whole weight. Exact values are expected only for no coverage, or for a
            // single layer at full weight; partial weights and overlaps are left out.
            int full = 0, covered = 0;
            for (int i = 1; i < 5; ++i) {
                if (weights[i][p] == 65535)
                    full = i;
                if (weights[i][p] != 0)
                    ++covered;
            }
            int expected[3] = {100, 100, 100};
            if (covered == 0) {
                ++outside;
            } else if (covered == 1 && full != 0) {
                ++inside[full];
                for (int k = 0; k < 3; ++k)
                    expected[k] += deltas[full][k];
            } else {
                continue; // a disc's edge, blended
            }
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(image.pixels[p * 3 + k], expected[k]) << "pixel " << x << "," << y << " sample " << k;
        }
    // These counts keep the test from passing on nothing: if the discs were empty or covered the
    // whole image, the pixel checks above would hardly run.
    for (int i = 1; i < 5; ++i)
        EXPECT_GT(inside[i], 100) << "layer " << i << " has no pixels of its own";
    EXPECT_GT(outside, 1000);

    // Progress never steps back across the layers and stays within the total.
    ASSERT_FALSE(log.steps.empty());
    for (size_t i = 1; i < log.steps.size(); ++i)
        EXPECT_GE(log.steps[i], log.steps[i - 1]) << "report " << i;
    EXPECT_LE(log.steps.back(), total);
    // Each of the five layers makes five progress reports, so a layer that was left out or run
    // twice changes the count.
    EXPECT_EQ(log.steps.size(), size_t(5 * 5));
}

TEST_F(ApplyPath, AMaskedLayersOpacityGivesOneAnswerOnBothRoads)
{
    const int W = 64, H = 64;
    // The base layer shifts green; the masked layer brightens (exposure comes before the opacity
    // stage) at the given opacity inside a disc.
    auto stackWith = [](int opacity) {
        auto stack = std::make_unique<ParametersLVStack>(2);
        *stack->layer(0) = deltaLayer(0, 20, 0);
        stack->mask(0)->type = MASK_NONE;
        *stack->layer(1) = deltaLayer(0, 0, 0, opacity);
        stack->layer(1)->bPreprocessEV = 1;
        stack->layer(1)->iPreprocessEV = 10;
        *stack->mask(1) = disc(0.5f, 0.5f);
        return stack;
    };
    // The checks in here are EXPECT and not ASSERT because the lambda returns a value, and a fatal
    // GoogleTest assertion needs a function returning void.
    auto run = [&](ParametersLVStack* stack, bool store) {
        Buffer image = flatGrey(W, H);
        const std::vector<uint8_t> original = image.pixels;
        PrecalcParams precalc(engine.impl());
        EXPECT_EQ(analyse(precalc, image), 0);
        // The image store hands the original pixels in as "before"; the save hands none.
        applyCorrectionToBufferStacked(image.view(), store ? original.data() : nullptr, stack, &precalc, nullptr, 0,
                                       nullptr, nullptr, 0, 0, nullptr, nullptr);
        return image.pixels;
    };
    auto half = stackWith(50), whole = stackWith(100);
    const std::vector<uint8_t> onScreen = run(half.get(), true), inFile = run(half.get(), false);
    const std::vector<uint8_t> full = run(whole.get(), false);
    EXPECT_EQ(onScreen, inFile) << "the image store and the save disagree";
    const std::vector<int> weights = layerWeights(*half->mask(1), half->cropSettings(), W, H);
    const size_t centre = size_t(H / 2) * W + W / 2;
    // The centre must lie fully inside the disc; with a partial weight the halfway calculation
    // below would not hold.
    ASSERT_EQ(weights[centre], 65535);
    // Inside the disc: halfway from the layer's own start (the base layer's result) to its full
    // correction.
    const int start[3] = {100, 120, 100};
    for (int k = 0; k < 3; ++k) {
        // The full correction must move the sample by more than 4, so that half of it is clearly
        // apart from both ends at a tolerance of 1. By the curve used for the preprocessing
        // exposure above, 100 goes to about 134, so half opacity should give about 117.
        ASSERT_GT(int(full[centre * 3 + k]), start[k] + 4) << k;
        EXPECT_NEAR(int(onScreen[centre * 3 + k]), (start[k] + int(full[centre * 3 + k])) / 2, 1) << k;
    }
    // Outside it: the base layer's result.
    EXPECT_EQ(onScreen[0], 100);
    EXPECT_EQ(onScreen[1], 120);
}

// Local contrast is done as sharpening with a wide radius, which grows with the image but not in
// proportion: 25, 35 and 50 for sides of 500, 1000 and 2000. It takes its amount from the layer
// and uses threshold 0. Ordinary sharpening takes radius and threshold as they are, and its scale
// of 0.5 becomes amount 50.
TEST_F(ApplyPath, StackFinishingSharpensWithTheBaseLayersSettings)
{
    struct Case {
        int side;
        bool local;
        float expectedRadius;
        int expectedAmount, expectedThreshold;
    };
    for (const Case& c : {Case{1000, true, 35.0f, 30, 0}, Case{500, true, 25.0f, 30, 0},
                          Case{2000, true, 50.0f, 30, 0}, Case{600, false, 1.5f, 50, 4}}) {
        SCOPED_TRACE(c.side);
        Buffer image(c.side, c.side);
        PrecalcParams precalc(engine.impl());
        ASSERT_EQ(analyse(precalc, image), 0);
        engine.reset();
        ParametersLVStack stack(1);
        ParametersLV* base = stack.layer(0);
        *base = coreLayer();
        // With the core off, the finishing of the stack must still run, since it does not depend
        // on the base layer's opacity.
        base->lvOpacity = 0;
        base->bLocalContrast = c.local;
        base->iLocalContrast = 30;
        base->bSharpen = !c.local;
        base->shrp_scal_1 = 0.5f;
        base->iSharpenThreshold = 4;
        base->fSharpenRadius = 1.5f;
        EXPECT_TRUE(applyCorrectionToBufferStacked(image.view(), nullptr, &stack, &precalc, nullptr, 0, nullptr,
                                                   nullptr, 0, 0, nullptr, nullptr));
        ASSERT_GE(engine.record->sharpenCount, 1);
        // The number of calls is left open, but each one must carry the same settings. The loop is
        // capped at `kLmvRecordMax` so that a larger count cannot read past the recorded entries.
        for (int i = 0; i < std::min<int>(engine.record->sharpenCount, kLmvRecordMax); ++i) {
            EXPECT_EQ(engine.record->sharpens[i].amount, c.expectedAmount);
            EXPECT_EQ(engine.record->sharpens[i].threshold, c.expectedThreshold);
            EXPECT_FLOAT_EQ(engine.record->sharpens[i].radius, c.expectedRadius);
            EXPECT_EQ(engine.record->sharpens[i].format, LMV_PIXEL_RGB24);
        }
    }
}

// The fractions show that the components are truncated: 200.7 becomes 200 (C8), 10.2 becomes 10
// (0A) and 0.9 becomes 0. Red lands in the highest of the three used bytes, and the top byte stays
// 0. The log places the background measurement after the core pass.
TEST_F(ApplyPath, BackgroundColourIsPackedRedFirstForTheDetector)
{
    Buffer image(64, 48);
    PrecalcParams precalc(engine.impl());
    ASSERT_EQ(analyse(precalc, image), 0);
    engine.reset();
    engine.record->background[0] = 200.7;
    engine.record->background[1] = 10.2;
    engine.record->background[2] = 0.9;
    ParametersLVStack stack(1);
    *stack.layer(0) = coreLayer();
    LMVDetector detector;
    std::memset(&detector, 0, sizeof detector);
    // The detector is both request and answer: this flag asks for the background colour, and
    // `bDoneBGDetection` reports that it was filled in.
    detector.bDoBGDetection = true;
    EXPECT_TRUE(applyCorrectionToBufferStacked(image.view(), nullptr, &stack, &precalc, &detector, 0, nullptr,
                                               nullptr, 0, 0, nullptr, nullptr));
    EXPECT_TRUE(detector.bDoneBGDetection);
    EXPECT_EQ(detector.rgbBG, 0x00C80A00u);
    EXPECT_EQ(engine.log(), "apply:core bgcalc ");
}

// ---- Geometry and image helpers --------------------------------------------------------------

TEST(GeometryHelpers, QuarterTurnsAndCropRectangles)
{
    // A full turn gives 4 and not 0, so callers cannot use the result directly as an index from 0
    // to 3. Negative angles wrap upward, -90 to 3, and 450 wraps down to 1. Width and height swap
    // for odd counts, as with 270 degrees.
    EXPECT_EQ(getNum90Rotations(-90.0f), 3);
    EXPECT_EQ(getNum90Rotations(360.0f), 4);
    EXPECT_EQ(getNum90Rotations(450.0f), 1);
    EXPECT_TRUE(needSwapWH(270.0f));
    EXPECT_FALSE(needSwapWH(360.0f));

    LMVCropSettings crop;
    CropSettings_Init(&crop);
    CropRectPixels r = CropSettings_GetBoundingRect(&crop, 640, 480);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.height, 480);
    // The centre is at 0.875 * 640 = 560 and the width is 0.625 * 640 = 400, so the crop spans 360
    // to 760. Cutting it at the right edge, 640, leaves a width of 280 and does not move the left
    // edge.
    crop.crop_center_x = 0.875f; // reaches 120 pixels past the right edge
    crop.crop_w = 0.625f;
    r = CropSettings_GetBoundingRect(&crop, 640, 480);
    EXPECT_EQ(r.x, 360);
    EXPECT_EQ(r.width, 280);
    crop.crop_alpha = -90.0f;
    EXPECT_EQ(CropSettings_GetNumberOf90Rotations(&crop), 3);

    CropSettings_Init(&crop);
    float bw = 0, bh = 0;
    EXPECT_FLOAT_EQ(getFitScaleAndBoundRect(crop, 1.5f, &bw, &bh), 1.0f);
    EXPECT_FLOAT_EQ(bw, 1.0f);
    EXPECT_FLOAT_EQ(bh, 1.0f);

    crop.crop_alpha = 90.0f;
    crop.crop_w = 0.5f;
    crop.crop_h = 0.8f;
    // The quarter turn is folded into the rectangle: width and height change places and the
    // remaining angle is 0, so the result must not be turned by 90 degrees again.
    const LMVCropSettings turned = getFlipRotated90(crop, 1.5f);
    EXPECT_FLOAT_EQ(turned.crop_w, 0.8f);
    EXPECT_FLOAT_EQ(turned.crop_h, 0.5f);
    EXPECT_EQ(turned.crop_alpha, 0.0f);
}

// The weights are divided by their sum, 4, and the end samples are repeated past the border. The
// middle gives (0 + 0 + 4) / 4 = 1, and the last gives (0 + 2 * 4 + 4) / 4 = 3. Treating the
// outside as zero would give 2 there.
TEST(ImageHelpers, ConvolutionWithClampedEdges)
{
    const float in[3] = {0, 0, 4}, kernel[3] = {1, 2, 1};
    float out[3] = {-1, -1, -1};
    convolve_naive(in, out, 3, kernel, 3, true);
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[1], 1.0f);
    EXPECT_FLOAT_EQ(out[2], 3.0f);
}

TEST(ImageHelpers, FormatCodesOfBuffers)
{
    struct Case {
        int depth, stridePerPixel;
        bool bgr;
        int lv, re;
    };
    // Depth 0 stands for 8-bit samples and 1 for 16-bit, so 3 and 4 or 6 and 8 bytes a pixel mean
    // three and four channels. The last row has an unknown depth of 7 and gets the codes of plain
    // 8-bit RGB, 1 and 5, despite its four bytes a pixel.
    const Case cases[] = {{0, 3, false, 1, 5},  {0, 3, true, 0, 2},   {0, 4, false, 2, 21}, {0, 4, true, 5, 3},
                          {1, 6, false, 6, 7},  {1, 6, true, 3, 15},  {1, 8, false, 7, 22}, {1, 8, true, 4, 22},
                          {7, 4, false, 1, 5}};
    for (const Case& c : cases) {
        // The plane pointers can be null because the codes follow from the layout and the BGR flag
        // alone, without reading a pixel.
        LumivoImageTransfer v{c.depth, 10, 2, 10 * c.stridePerPixel, c.stridePerPixel, {nullptr, nullptr, nullptr}};
        EXPECT_EQ(getLVFmt(v, c.bgr), c.lv) << c.depth << " " << c.stridePerPixel << " " << c.bgr;
        EXPECT_EQ(getReFmt(v, c.bgr), c.re) << c.depth << " " << c.stridePerPixel << " " << c.bgr;
    }
}

// In automatic mode the amount is a percentage of the way from the engine's estimate, 70 here, to
// an end of the range. Positive amounts move toward 150: 70 + 0.5 * 80 = 110. Negative ones move
// toward 0: 70 - 0.5 * 70 = 35. Without automatic mode the amount goes through as given.
TEST_F(ApplyPath, AutomaticSharpeningMovesTheEstimateTowardItsEnds)
{
    Buffer image(32, 32);
    LMVIMAGE im{};
    im.width = 32;
    im.height = 32;
    im.stride = 96;
    im.format = LMV_PIXEL_RGB24;
    im.data = image.pixels.data();
    struct Case {
        int amount;
        bool automatic;
        int expected;
    };
    for (const Case& c : {Case{50, true, 110}, Case{-50, true, 35}, Case{0, true, 70}, Case{100, true, 150},
                          Case{-100, true, 0}, Case{50, false, 50}}) {
        engine.reset();
        EXPECT_TRUE(lmvSharpen(im, true, c.automatic, c.amount, engine.impl(), 1.0f, 0));
        ASSERT_EQ(engine.record->sharpenCount, 1);
        EXPECT_EQ(engine.record->sharpens[0].amount, c.expected) << c.amount;
    }
    engine.reset();
    // Sharpening that is switched off counts as success and makes no engine call, even with
    // automatic mode on.
    EXPECT_TRUE(lmvSharpen(im, false, true, 50, engine.impl(), 1.0f, 0));
    EXPECT_EQ(engine.record->sharpenCount, 0);
    engine.record->autoSharpnessResult = -1;
    // When the estimate fails there is no amount to sharpen with, so the call reports failure and
    // must not go on to the sharpening itself.
    EXPECT_FALSE(lmvSharpen(im, true, true, 50, engine.impl(), 1.0f, 0));
    EXPECT_EQ(engine.record->sharpenCount, 0);
    engine.record->autoSharpnessResult = 0;
    // The estimate is healthy again and automatic mode is off below, so the failure reported can
    // only come from the sharpening call.
    engine.record->sharpenResult = -2;
    EXPECT_FALSE(lmvSharpen(im, true, false, 50, engine.impl(), 1.0f, 0));
}

} // namespace
