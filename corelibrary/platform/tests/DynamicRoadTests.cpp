// The dynamic-range model's curves along their whole road: a real network run by the AI library,
// reordered by the per-image precalculation, applied by the processor's dynamic stage. A model
// that predicts identity curves must leave the image as it was, whatever order each side of the
// road believes the curves are in.
#include "PlatformTestSupport.h"

#include "ILMVAIEngine.h"
#include "platform/AIEngineWrappers.h"
#include "platform/ILMVPlatform.h"
#include "platform/LMVPlatformImpl.h"
#include "parameters/ApplyPipeline.h"
#include "parameters/PrecalcParams.h"
#include "testsupport/OnnxTestModels.h"

#include <gtest/gtest.h>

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
    AutoLMVAIEngine model(QByteArray::fromStdString(container), true);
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
