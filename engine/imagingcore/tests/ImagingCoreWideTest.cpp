// The wide (AVX-512) passes of the in-place sharpening against the AVX2 and the plain forms: the
// same bytes over random images whose rows leave tails of every length to the narrower forms.
#include "imagingcore/ImagingCore.h"
#include "range/VectorPath.h"

#include <gtest/gtest.h>

#include <vector>

using namespace lmv::core;

namespace {

// The three forms' bytes of one sharpening of `source` (rows of `stride` bytes); the forms the
// processor lacks are left empty.
struct Forms {
    std::vector<uint8_t> wide, avx2, plain;
};

Forms sharpenedInEveryForm(const std::vector<uint8_t>& source, int64_t stride, int w, int h, int bands, float radius,
                           int percent, int threshold)
{
    Forms out;
    for (int form = 0; form < 3; ++form) {
        if (form == 0 && !CoreWideVectorPathAvailable())
            continue;
        if (form == 1 && !CoreVectorPathAvailable())
            continue;
        std::vector<uint8_t>& image = form == 0 ? out.wide : form == 1 ? out.avx2 : out.plain;
        image = source;
        SetCoreVectorPathEnabled(form != 2);
        SetCoreWideVectorPathEnabled(form == 0);
        const bool done = imagingUnsharpMaskInPlace(image.data(), stride, w, h, bands, radius, percent, threshold);
        SetCoreVectorPathEnabled(true);
        SetCoreWideVectorPathEnabled(true);
        EXPECT_TRUE(done);
    }
    return out;
}

}  // namespace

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
        const Forms out = sharpenedInEveryForm(source, stride, c.w, c.h, c.bands, c.radius, c.percent, c.threshold);
        ASSERT_FALSE(out.plain.empty());
        EXPECT_NE(out.plain, source) << c.w << "x" << c.h << " changed nothing";
        if (!out.wide.empty()) {
            EXPECT_TRUE(out.wide == out.plain) << "wide, " << c.w << "x" << c.h << "x" << c.bands << " radius " << c.radius;
        }
        if (!out.avx2.empty()) {
            EXPECT_TRUE(out.avx2 == out.plain) << "avx2, " << c.w << "x" << c.h << "x" << c.bands << " radius " << c.radius;
        }
    }
}


TEST(ImagingCoreWide, RadiusOneBandsGiveTheSameBytesInEveryForm)
{
    // The wide form of a radius of one runs the row passes of a whole row in registers and the
    // vertical passes with the unsharp step band by band, thirty-two rows at a time: rows of every
    // length around whole vectors (and shorter than one), images of one row to a few bands
    // (band ends, the last band's length and the image's last rows), padded rows whose padding
    // must stay as it was, and amounts of every kind of unsharp step with their thresholds.
    uint32_t state = 777;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    const int widths[] = {1, 2, 3, 5, 16, 21, 22, 23, 32, 42, 43, 64, 85, 86, 107, 128, 171, 1001};
    const int heights[] = {1, 2, 3, 4, 15, 17, 19, 31, 32, 33, 34, 35, 36, 49, 63, 64, 65, 67};
    struct Amount { int percent, threshold; };
    // Halves and quarters over a whole of 0 or 1 (the byte form) and others, either sign; a
    // threshold that lets every difference through, the server's 0 and larger ones. Amounts
    // that are |d| shifted (100, 50, 25 %) with thresholds the shift alone would not honour.
    const Amount amounts[] = {{50, 0},  {-50, 0},  {150, 2},  {25, -1}, {-125, 1}, {120, 0},  {-80, 3},
                              {90, 255}, {300, 0}, {1, 0},    {0, 0},   {75, 4},   {-250, -1}, {100000, 0},
                              {50, 3},  {-100, 2}, {25, 3},   {-25, 9}, {100, 0},  {50, 255}};
    int k = 0;
    for (const int bands : {3, 4})
    for (const int w : widths)
    for (const int h : heights) {
        const Amount a = amounts[k++ % (sizeof(amounts) / sizeof(amounts[0]))];
        const int64_t stride = static_cast<int64_t>(w) * bands + 5;
        std::vector<uint8_t> source(static_cast<size_t>(stride) * h);
        for (auto& v : source) {
            const uint32_t r = next();
            v = r < 12 ? 0 : (r > 243 ? 255 : static_cast<uint8_t>(next()));
        }
        const Forms out = sharpenedInEveryForm(source, stride, w, h, bands, 1.0f, a.percent, a.threshold);
        ASSERT_FALSE(out.plain.empty());
        for (int y = 0; y < h; ++y)
            for (int pad = 0; pad < 5; ++pad)
                ASSERT_EQ(out.plain[y * stride + w * bands + pad], source[y * stride + w * bands + pad]);
        if (!out.wide.empty()) {
            ASSERT_TRUE(out.wide == out.plain) << "wide, " << w << "x" << h << "x" << bands << " percent " << a.percent
                                               << " threshold " << a.threshold;
        }
        if (!out.avx2.empty()) {
            ASSERT_TRUE(out.avx2 == out.plain) << "avx2, " << w << "x" << h << "x" << bands << " percent " << a.percent
                                               << " threshold " << a.threshold;
        }
    }
}

TEST(ImagingCoreWide, PresetRadiiGiveTheSameBytesInEveryForm)
{
    // The radii the presets and the finishing use (the sharpening's 1 and 1.5, the local
    // contrast's 25 to 50) and a few between, on images a little larger than a band and odd row
    // lengths: each radius takes its own mix of wide, narrow and plain passes.
    uint32_t state = 31337;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    struct Case { int w, h, bands; float radius; int percent, threshold; };
    const Case cases[] = {
        {203, 37, 3, 0.5f, 50, 0},  {203, 37, 3, 0.7f, 120, 0},  {131, 40, 4, 1.0f, 50, 0},
        {203, 37, 3, 1.2f, 80, 1},  {203, 37, 3, 1.5f, 50, 0},   {150, 33, 4, 1.5f, -120, 2},
        {203, 37, 3, 2.0f, 120, 0}, {97, 61, 3, 3.0f, 150, 0},   {77, 45, 3, 25.0f, 35, 0},
        {93, 70, 4, 35.0f, 60, 0},  {111, 80, 3, 50.0f, 35, 0},
    };
    for (const Case& c : cases) {
        const int64_t stride = static_cast<int64_t>(c.w) * c.bands + 3;
        std::vector<uint8_t> source(static_cast<size_t>(stride) * c.h);
        for (auto& v : source)
            v = static_cast<uint8_t>(next());
        const Forms out = sharpenedInEveryForm(source, stride, c.w, c.h, c.bands, c.radius, c.percent, c.threshold);
        ASSERT_FALSE(out.plain.empty());
        EXPECT_NE(out.plain, source) << "radius " << c.radius << " changed nothing";
        if (!out.wide.empty()) {
            EXPECT_TRUE(out.wide == out.plain) << "wide, radius " << c.radius << ", " << c.w << "x" << c.h;
        }
        if (!out.avx2.empty()) {
            EXPECT_TRUE(out.avx2 == out.plain) << "avx2, radius " << c.radius << ", " << c.w << "x" << c.h;
        }
    }
}
