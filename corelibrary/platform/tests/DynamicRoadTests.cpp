// The dynamic-range model's curves along their whole road: a real network run by the AI library,
// reordered by the per-image precalculation, applied by the processor's dynamic stage. A model
// that predicts identity curves must leave the image as it was, whatever order each side of the
// road believes the curves are in.
#include "PlatformTestSupport.h"

#include "ILMVAIEngine.h"
#include "containercheck/ContainerCheck.h"
#include "platform/AIEngineWrappers.h"
#include "platform/ILMVPlatform.h"
#include "platform/LMVPlatformImpl.h"
#include "parameters/ApplyPipeline.h"
#include "parameters/PrecalcParams.h"
#include "testsupport/OnnxTestModels.h"
#include "lumivo/LumivoPro.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace platformtest;

namespace {

struct PlatformDeleter {
    void operator()(ILMVPlatform* p) const { p->Release(); }
};

// Identity curves in curve order (slope 1.0 and intercept 0 for every point and channel).
std::vector<float> identityCurves()
{
    std::vector<float> set(54, 0.0f);
    for (int p = 0; p < 9; ++p)
        for (int c = 0; c < 3; ++c)
            set[6 * p + 2 * c] = 1.0f;
    return set;
}

// Every sample of column x is the same grey; 8-bit: x % 256, 16-bit: x * 257 % 65536.
struct Ramp {
    int width, height;
    bool sixteen;
    std::vector<uint8_t> pixels;
    Ramp(int w, int h, bool deep) : width(w), height(h), sixteen(deep), pixels(size_t(w) * h * 3 * (deep ? 2 : 1))
    {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k)
                    set(x, y, k, sixteen ? (x * 257) % 65536 : x % 256);
    }
    int at(int x, int y, int k) const
    {
        const size_t i = (size_t(y) * width + x) * 3 + k;
        if (!sixteen)
            return pixels[i];
        uint16_t v;
        std::memcpy(&v, &pixels[i * 2], 2);
        return v;
    }
    void set(int x, int y, int k, int v)
    {
        const size_t i = (size_t(y) * width + x) * 3 + k;
        if (!sixteen) {
            pixels[i] = uint8_t(v);
            return;
        }
        const uint16_t s = uint16_t(v);
        std::memcpy(&pixels[i * 2], &s, 2);
    }
    LumivoImageTransfer view()
    {
        uint8_t* p = pixels.data();
        const int b = sixteen ? 2 : 1;
        return {sixteen ? 1 : 0, width, height, width * 3 * b, 3 * b, {p, p + b, p + 2 * b}};
    }
};

int largestChange(const Ramp& before, const Ramp& after)
{
    int worst = 0;
    for (int y = 0; y < before.height; ++y)
        for (int x = 0; x < before.width; ++x)
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(after.at(x, y, k) - before.at(x, y, k)));
    return worst;
}

} // namespace

TEST(DynamicRoad, IdentityCurvesFromTheModelLeaveAGreyRampUnchanged)
{
    std::unique_ptr<ILMVPlatform, PlatformDeleter> platform(
        LmvPlatformCreate("Lumivo Fleetrun v5", LUMIVO_LIB_DIR, "", "", false, 0));
    ASSERT_TRUE(platform);
    LMVPlatformImpl* impl = static_cast<LMVPlatformImpl*>(platform.get());
    ASSERT_FALSE(impl->librariesUnavailable());

    testmodels::ContainerRecipe recipe;
    // Global and local curves both the identity, fused half and half.
    recipe.payload = testmodels::dynamicModel(identityCurves(), -1, 0.0f, 0.5f);
    recipe.kindHint = LMVAI_Dynamic;
    const std::string container = testmodels::writeContainer("road_identity_dynamic.kmf", recipe);
    // A container from outside the install goes through the real checker first, as in the worker.
    QTemporaryDir verdicts;
    lmvai::ContainerCheckSettings check;
    check.verdictCache = verdicts.filePath(QStringLiteral("verdicts"));
    check.checkerProgram = QStringLiteral(LUMIVO_BIN_DIR "/lmvai-check-container");
    SDEngineHolder::setUserContainerCheck(&check);
    AutoLMVAIEngine model(QByteArray::fromStdString(container), true);
    SDEngineHolder::setUserContainerCheck(nullptr);
    ASSERT_NE(model.engine(), nullptr);

    for (const int strength : {100, 60}) {
        SCOPED_TRACE(strength);
        Ramp image(256, 48, false);
        const Ramp before = image;
        PrecalcParams precalc(impl);
        LumivoImageTransfer v = image.view();
        ASSERT_EQ(precalc.precalculateParams(v, v, nullptr, -1, std::string(), true, nullptr, false, false, false,
                                             false, false, false, false, 0, nullptr, 0, nullptr, model.engine()),
                  0);
        ASSERT_NE(precalc.dynamicCurves(), nullptr) << "the model's curves did not arrive";
        ASSERT_TRUE(DoDynamic(image.view(), &precalc, strength, false, 100));
        EXPECT_LE(largestChange(before, image), 1);
        EXPECT_NEAR(image.at(16, 10, 0), 16, 1);
        EXPECT_NEAR(image.at(200, 10, 1), 200, 1);
    }
}

// The engine's own road: the AI library loaded by the engine from a model folder, the engine's
// precalculation into the profile, and the engine's dynamic maps applied to the same grey ramp.
TEST(DynamicRoad, TheEnginesOwnRoadKeepsAGreyRampToo)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    testmodels::ContainerRecipe recipe;
    recipe.payload = testmodels::dynamicModel(identityCurves(), -1, 0.0f, 0.5f);
    recipe.kindHint = LMVAI_Dynamic;
    ASSERT_TRUE(QFile::copy(QString::fromStdString(testmodels::writeContainer("engine_identity_dynamic.kmf", recipe)),
                            folder.filePath(QStringLiteral("dynamic.kmf"))));
    ASSERT_TRUE(QFile::link(QStringLiteral(LUMIVO_LIB_DIR "/libLMVAIEngine.so"),
                            folder.filePath(QStringLiteral("libLMVAIEngine.so"))));

    void* library = dlopen(LUMIVO_LIB_DIR "/libLumivoPro.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = reinterpret_cast<EngineHandle* (*)()>(dlsym(library, "LMV_CreateEngine"));
    auto destroy = reinterpret_cast<void (*)(EngineHandle*)>(dlsym(library, "LMV_DestroyEngine"));
    auto load = reinterpret_cast<uint32_t (*)(EngineHandle*, uint32_t, const char*)>(dlsym(library, "LMV_LoadAIEngine"));
    auto calc = reinterpret_cast<CorrectionProfile* (*)(const LMVIMAGE*, const LMVIMAGE*, EngineHandle*, uint32_t,
                                                        int32_t, const char*, CorrectionProfile*, EngineProgressFn,
                                                        int32_t, EngineHandle*)>(dlsym(library, "LMV_Calc"));
    auto precalc = reinterpret_cast<int32_t (*)(EngineHandle*, const LMVIMAGE*, CorrectionProfile*)>(
        dlsym(library, "LMV_PrecalcAiCorrections"));
    auto detection = reinterpret_cast<void (*)(const CorrectionProfile*, AiCorrectionDetection*)>(
        dlsym(library, "LMV_GetAiCorrectionDetection"));
    auto release = reinterpret_cast<void (*)(CorrectionProfile*)>(dlsym(library, "LMV_ReleaseProfile"));
    // The engine's dynamic maps (a C++ export of the engine library).
    using DoDynamicFn = bool (*)(uint8_t*, const int32_t*, const int32_t*, const int32_t*, int, int, int, bool, bool,
                                 bool, int, int, int);
    auto doDynamic = reinterpret_cast<DoDynamicFn>(dlsym(library, "_Z9doDynamicPhPKiS1_S1_iiibbbiii"));
    ASSERT_TRUE(create && destroy && load && calc && precalc && detection && release && doDynamic);

    EngineHandle* engine = create();
    ASSERT_EQ(load(engine, 0x2, folder.path().toUtf8().constData()) & 0x2, 0x2u);
    Ramp image(256, 48, false);
    const Ramp before = image;
    LMVIMAGE view{image.width, image.height, image.width * 3, LMV_PIXEL_RGB24, image.pixels.data()};
    CorrectionProfile* profile = calc(&view, nullptr, engine, LMV_CALC_CORE, -1, nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(profile, nullptr);
    ASSERT_EQ(precalc(engine, &view, profile), 1);
    auto maps = std::make_unique<AiCorrectionDetection>();
    detection(profile, maps.get());
    ASSERT_TRUE(doDynamic(image.pixels.data(), maps->curves, maps->grid, maps->map, image.width, image.height,
                          image.width * 3, false, false, false, 100, 100, 2));
    EXPECT_LE(largestChange(before, image), 1);
    EXPECT_NEAR(image.at(16, 10, 0), 16, 1);
    EXPECT_NEAR(image.at(200, 10, 2), 200, 1);
    release(profile);
    destroy(engine);
    dlclose(library);
}

// The processor's stage divides by 65025 exactly: identity curves keep every sample of both depths.
TEST(DynamicRoad, IdentityCurvesKeepEverySampleAtBothDepths)
{
    std::vector<int> curves(54, 0), grid(16 * 16 * 54, 0), map(256, 0);
    for (int p = 0; p < 9; ++p)
        for (int c = 0; c < 3; ++c)
            curves[6 * p + 2 * c] = 65025;
    for (int cell = 0; cell < 256; ++cell)
        std::memcpy(&grid[size_t(cell) * 54], curves.data(), 54 * sizeof(int));
    for (int cell = 0; cell < 256; ++cell)
        map[cell] = (cell * 254) % 65026;
    for (const bool sixteen : {false, true}) {
        SCOPED_TRACE(sixteen ? "16-bit" : "8-bit");
        Ramp image(sixteen ? 4096 : 256, 4, sixteen);
        const Ramp before = image;
        ASSERT_TRUE(DoDynamicCurves(image.view(), curves.data(), grid.data(), map.data(), 100, false, 100));
        EXPECT_EQ(largestChange(before, image), 0);
        EXPECT_EQ(image.at(image.width - 1, 0, 2), sixteen ? (4095 * 257) % 65536 : 255);
    }
    // 65535 itself, the top of the 16-bit range.
    Ramp top(2, 2, true);
    for (int k = 0; k < 3; ++k)
        top.set(1, 1, k, 65535);
    ASSERT_TRUE(DoDynamicCurves(top.view(), curves.data(), grid.data(), map.data(), 100, false, 100));
    EXPECT_EQ(top.at(1, 1, 0), 65535);
}
