// The wide (AVX-512) passes of the in-place sharpening against the AVX2 and the plain forms: the
// same bytes over random images whose rows leave tails of every length to the narrower forms.
#include "imagingcore/ImagingCore.h"
#include "range/VectorPath.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lmv::core;

TEST(ImagingCoreWide, UnsharpMaskInPlaceGivesTheSameBytesInEveryForm)
{
    uint32_t state = 4242;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    struct Case { int w, h, bands; float radius; int percent, threshold; };
    // Radii of one (the server's preset, passes of one sample), below one and above; row
    // lengths around multiples of 64 samples; amounts and thresholds of the preset and others.
    const Case cases[] = {
        {1, 9, 3, 1.0f, 50, 0},     {21, 11, 3, 1.0f, 50, 0},  {22, 13, 3, 1.0f, 50, 0},
        {43, 7, 3, 1.0f, 120, 2},   {16, 9, 4, 1.0f, 50, 0},   {17, 9, 4, 1.0f, -80, 0},
        {1001, 12, 3, 1.0f, 50, 0}, {333, 20, 4, 1.0f, 150, 1}, {250, 10, 3, 0.4f, 100, 0},
        {131, 15, 3, 2.0f, 90, 0},  {97, 6, 4, 0.7f, 60, 3},
    };
    for (const Case& c : cases) {
        const int64_t stride = static_cast<int64_t>(c.w) * c.bands + 3;
        std::vector<uint8_t> source(static_cast<size_t>(stride) * c.h);
        for (auto& v : source) {
            const uint32_t k = next();
            v = k < 16 ? 0 : (k > 240 ? 255 : static_cast<uint8_t>((next() + 2 * k) / 3));
        }
        std::vector<uint8_t> out[3] = {source, source, source};
        for (int form = 0; form < 3; ++form) {
            if (form == 0 && !CoreWideVectorPathAvailable())
                continue;
            if (form == 1 && !CoreVectorPathAvailable())
                continue;
            SetCoreVectorPathEnabled(form != 2);
            SetCoreWideVectorPathEnabled(form == 0);
            const bool done = imagingUnsharpMaskInPlace(out[form].data(), stride, c.w, c.h, c.bands, c.radius,
                                                        c.percent, c.threshold);
            SetCoreVectorPathEnabled(true);
            SetCoreWideVectorPathEnabled(true);
            ASSERT_TRUE(done);
        }
        EXPECT_NE(out[2], source) << c.w << "x" << c.h << " changed nothing";
        if (CoreWideVectorPathAvailable()) {
            EXPECT_TRUE(out[0] == out[2]) << "wide, " << c.w << "x" << c.h << "x" << c.bands << " radius " << c.radius;
        }
        if (CoreVectorPathAvailable()) {
            EXPECT_TRUE(out[1] == out[2]) << "avx2, " << c.w << "x" << c.h << "x" << c.bands << " radius " << c.radius;
        }
    }
}
