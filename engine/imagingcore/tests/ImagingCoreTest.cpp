#include "imagingcore/ImagingCore.h"
#include "range/VectorPath.h"
#include "testsupport/TestPhotos.h"

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

using namespace lmv::core;

namespace {

ImagingPtr gradient(ImagingMode mode, int w, int h)
{
    ImagingPtr im = imagingNew(mode, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < im->bands; ++b)
                im->row(y)[x * im->bands + b] = static_cast<uint8_t>((x * 7 + y * 13 + b * 50) & 0xFF);
    return im;
}

}  // namespace

TEST(ImagingCore, NewRejectsEmptySizes)
{
    EXPECT_EQ(imagingNew(ImagingMode::RGB, 0, 5), nullptr);
    EXPECT_EQ(imagingNew(ImagingMode::RGBa, 5, -1), nullptr);
    ImagingPtr im = imagingNew(ImagingMode::RGBa, 3, 2);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->bands, 4);
    EXPECT_EQ(im->pixels.size(), 24u);
}

TEST(ImagingCore, UnpackAndPackHonourStride)
{
    const int w = 3, h = 2, stride = 16;
    std::vector<uint8_t> src(stride * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 3; ++i)
            src[y * stride + i] = static_cast<uint8_t>(y * 100 + i);
    ImagingPtr im = imagingNew(ImagingMode::RGB, w, h);
    imagingUnpackRows(*im, src.data(), stride);
    EXPECT_EQ(im->row(1)[4], 104);
    std::vector<uint8_t> dst(stride * h, 0x11);
    imagingPackRows(*im, dst.data(), stride);
    for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w * 3; ++i)
            EXPECT_EQ(dst[y * stride + i], src[y * stride + i]);
        EXPECT_EQ(dst[y * stride + w * 3], 0x11) << "padding must stay untouched";
    }
}

TEST(ImagingCore, ResampleToSameSizeIsExact)
{
    for (ResampleFilter f : {ResampleFilter::Lanczos, ResampleFilter::Mitchell}) {
        ImagingPtr src = gradient(ImagingMode::RGB, 17, 11);
        ImagingPtr out = imagingResample(*src, 17, 11, f);
        ASSERT_NE(out, nullptr);
        if (f == ResampleFilter::Lanczos) {
            EXPECT_EQ(out->pixels, src->pixels);  // sinc is 1 at 0 and 0 at every other integer
        } else {
            // The Mitchell kernel smooths slightly even at scale 1, but stays close.
            for (size_t i = 0; i < src->pixels.size(); ++i)
                EXPECT_NEAR(out->pixels[i], src->pixels[i], 40);
        }
    }
}

TEST(ImagingCore, ResampleKeepsFlatImagesFlat)
{
    struct Case { int w, h; ResampleFilter f; };
    const Case cases[] = {{150, 80, ResampleFilter::Mitchell}, {33, 20, ResampleFilter::Lanczos},
                          {7, 3, ResampleFilter::Lanczos}, {400, 300, ResampleFilter::Mitchell}};
    ImagingPtr src = imagingNew(ImagingMode::RGBa, 100, 100);
    for (size_t i = 0; i < src->pixels.size(); ++i)
        src->pixels[i] = static_cast<uint8_t>(i % 4 == 3 ? 255 : 90 + (i % 4) * 40);
    for (const Case& c : cases) {
        ImagingPtr out = imagingResample(*src, c.w, c.h, c.f);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->width, c.w);
        ASSERT_EQ(out->height, c.h);
        for (size_t i = 0; i < out->pixels.size(); ++i)
            ASSERT_EQ(out->pixels[i], src->pixels[i % 4]) << c.w << "x" << c.h << " at " << i;
    }
}

TEST(ImagingCore, DownscaleAveragesFineDetail)
{
    ImagingPtr src = imagingNew(ImagingMode::RGB, 64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            for (int b = 0; b < 3; ++b)
                src->row(y)[x * 3 + b] = ((x + y) & 1) ? 255 : 0;
    ImagingPtr out = imagingResample(*src, 8, 8, ResampleFilter::Lanczos);
    ASSERT_NE(out, nullptr);
    for (uint8_t v : out->pixels)
        EXPECT_NEAR(v, 128, 3);
}

TEST(ImagingCore, BoxRadiusMatchesGaussianVariance)
{
    // Three box passes of radius b have the variance 3 * ((2b+1)^2 - 1) / 12 for an integer b;
    // the fractional radius interpolates so that the variance equals radius^2.
    for (float radius : {1.0f, 2.0f, 5.0f, 12.5f}) {
        // A line impulse: its blurred profile across the line is the one-dimensional kernel.
        ImagingPtr big = imagingNew(ImagingMode::RGB, 201, 201);
        std::fill(big->pixels.begin(), big->pixels.end(), 0);
        for (int y = 0; y < 201; ++y)
            big->row(y)[100 * 3] = 255;
        ImagingPtr out = imagingGaussianBlur(*big, radius);
        ASSERT_NE(out, nullptr);
        double sum = 0, var = 0;
        for (int x = 0; x < 201; ++x) {
            const double v = out->row(100)[x * 3];
            sum += v;
            var += v * (x - 100) * (x - 100);
        }
        var /= sum;
        EXPECT_NEAR(std::sqrt(var), radius, 0.1 * radius + 0.3) << radius;
    }
}

TEST(ImagingCore, UnsharpMaskThresholdIsStrict)
{
    // A vertical step: samples next to the edge differ from the blur by more than the threshold.
    ImagingPtr src = imagingNew(ImagingMode::RGB, 20, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 20; ++x)
            for (int b = 0; b < 3; ++b)
                src->row(y)[x * 3 + b] = x < 10 ? 60 : 180;
    ImagingPtr blurred = imagingGaussianBlur(*src, 2.0f);
    ImagingPtr sharp = imagingUnsharpMask(*src, 2.0f, 150, 10);
    ASSERT_NE(sharp, nullptr);
    int changed = 0;
    for (size_t i = 0; i < src->pixels.size(); ++i) {
        const int v = src->pixels[i];
        const int d = v - blurred->pixels[i];
        const int expect = std::abs(d) > 10 ? std::clamp(v + 150 * d / 100, 0, 255) : v;
        EXPECT_EQ(sharp->pixels[i], expect) << i;
        changed += sharp->pixels[i] != v;
    }
    EXPECT_GT(changed, 0);
    // Far from the edge the difference is 0, so nothing changes there.
    EXPECT_EQ(sharp->row(0)[0], 60);
    EXPECT_EQ(sharp->row(0)[19 * 3], 180);
}

TEST(ImagingCore, TransposeTable)
{
    // Source 3 x 2, one value per pixel (first sample) = 10 * y + x.
    ImagingPtr src = imagingNew(ImagingMode::RGB, 3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int b = 0; b < 3; ++b)
                src->row(y)[x * 3 + b] = static_cast<uint8_t>(10 * y + x);
    struct Case { Transpose op; int w, h; std::vector<int> values; };
    const Case cases[] = {
        {Transpose::FlipLeftRight, 3, 2, {2, 1, 0, 12, 11, 10}},
        {Transpose::FlipTopBottom, 3, 2, {10, 11, 12, 0, 1, 2}},
        {Transpose::Rotate180, 3, 2, {12, 11, 10, 2, 1, 0}},
        {Transpose::Rotate90, 2, 3, {2, 12, 1, 11, 0, 10}},
        {Transpose::Rotate270, 2, 3, {10, 0, 11, 1, 12, 2}},
        {Transpose::Transpose, 2, 3, {0, 10, 1, 11, 2, 12}},
        {Transpose::Transverse, 2, 3, {12, 2, 11, 1, 10, 0}},
    };
    for (const Case& c : cases) {
        ImagingPtr out = imagingTranspose(*src, c.op);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->width, c.w);
        ASSERT_EQ(out->height, c.h);
        for (int i = 0; i < c.w * c.h; ++i)
            EXPECT_EQ(out->pixels[i * 3], c.values[i]) << static_cast<int>(c.op) << " pixel " << i;
    }
}

TEST(ImagingCore, UnsharpMaskInPlaceGivesTheBytesOfTheCopyingForm)
{
    // Random pixels (with a few flat runs and extremes) through both forms: every byte equal, over
    // radii whose box passes have no, one and many whole samples, three and four samples per
    // pixel, padded rows, negative and positive thresholds and images smaller than the blur.
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    };
    struct Case { int w, h, bands; float radius; int percent, threshold; };
    const Case cases[] = {
        {61, 47, 3, 1.0f, 50, 0},   {61, 47, 4, 1.0f, 150, 3},  {33, 29, 3, 2.0f, 100, -1},
        {40, 35, 3, 5.0f, 80, 2},   {26, 90, 4, 12.5f, 200, 0}, {1, 9, 3, 1.0f, 100, 0},
        {9, 1, 3, 3.0f, 100, 0},    {2, 2, 4, 25.0f, 60, 0},    {120, 7, 3, 0.4f, 100, 0},
        {17, 64, 3, 50.0f, 35, 0},
        // Radii whose box passes run in integers (fractions 1/4, 3/8 and 7/16 of a sample), odd
        // widths, one pixel, and amounts of either sign up to the largest.
        {37, 23, 3, 1.0f, -250, 0}, {45, 30, 4, 2.0f, 100000, 1}, {23, 19, 3, 4.0f, -100000, 0},
        {1, 1, 3, 1.0f, 300, 0},    {1, 40, 4, 2.0f, 120, 0},     {70, 2, 3, 4.0f, 90, 4},
    };
    for (const bool vector : {true, false})
    for (const Case& c : cases) {
        SetCoreVectorPathEnabled(vector);
        ImagingPtr src = imagingNew(c.bands == 4 ? ImagingMode::RGBa : ImagingMode::RGB, c.w, c.h);
        for (auto& v : src->pixels) {
            const uint32_t k = next();
            v = k < 20 ? 0 : (k > 235 ? 255 : static_cast<uint8_t>(next()));
        }
        for (int y = 0; y < c.h; y += 5)
            std::fill(src->row(y), src->row(y) + c.w * c.bands / 2, 128);
        ImagingPtr expected = imagingUnsharpMask(*src, c.radius, c.percent, c.threshold);
        ASSERT_NE(expected, nullptr);
        const int64_t stride = static_cast<int64_t>(c.w) * c.bands + 5;
        std::vector<uint8_t> buffer(static_cast<size_t>(stride) * c.h, 77);
        imagingPackRows(*src, buffer.data(), stride);
        ASSERT_TRUE(imagingUnsharpMaskInPlace(buffer.data(), stride, c.w, c.h, c.bands, c.radius, c.percent,
                                              c.threshold));
        SetCoreVectorPathEnabled(true);
        for (int y = 0; y < c.h; ++y) {
            ASSERT_EQ(0, std::memcmp(buffer.data() + y * stride, expected->row(y), static_cast<size_t>(c.w) * c.bands))
                << c.w << "x" << c.h << " radius " << c.radius << " row " << y << " vector " << vector;
            for (int pad = 0; pad < 5; ++pad)
                ASSERT_EQ(buffer[y * stride + c.w * c.bands + pad], 77);  // row padding untouched
        }
    }
}

TEST(ImagingCore, UnsharpMaskBandsWithTheirReachGiveTheWholeImage)
{
    // A band sharpened with imagingUnsharpMaskReach rows of context on each side equals the same
    // rows of the whole image sharpened at once: the platform splits large images this way.
    for (float radius : {1.0f, 4.0f, 35.0f}) {
        const int w = 50, h = 300, reach = imagingUnsharpMaskReach(radius);
        ImagingPtr src = gradient(ImagingMode::RGB, w, h);
        for (size_t i = 0; i < src->pixels.size(); i += 7)
            src->pixels[i] = static_cast<uint8_t>(i * 31);
        std::vector<uint8_t> whole(src->pixels);
        ASSERT_TRUE(imagingUnsharpMaskInPlace(whole.data(), w * 3, w, h, 3, radius, 90, 0));
        const int y0 = 120, y1 = 170;
        const int top = std::max(0, y0 - reach), bottom = std::min(h, y1 + reach);
        std::vector<uint8_t> band(src->pixels.begin() + top * w * 3, src->pixels.begin() + bottom * w * 3);
        ASSERT_TRUE(imagingUnsharpMaskInPlace(band.data(), w * 3, w, bottom - top, 3, radius, 90, 0));
        EXPECT_EQ(0, std::memcmp(band.data() + (y0 - top) * w * 3, whole.data() + y0 * w * 3, (y1 - y0) * w * 3))
            << radius;
    }
}

namespace {

uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 1469598103934665603ull)
{
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// A photograph mirrored into a width x height picture with rows of `stride` bytes: large, smooth
// where the tiles meet, and with real detail for the sharpening to act on.
std::vector<uint8_t> tiledPhoto(int width, int height, int bands, int64_t stride)
{
    const lumivo::testsupport::DecodedImage photo =
        lumivo::testsupport::loadPhoto("motorcycle.jpg", bands == 4 ? TJPF_RGBX : TJPF_RGB);
    std::vector<uint8_t> out;
    if (photo.empty())
        return out;
    out.assign(static_cast<size_t>(stride) * height, 0);
    for (int y = 0; y < height; ++y) {
        const int ty = y / photo.height, sy = ty % 2 ? photo.height - 1 - y % photo.height : y % photo.height;
        for (int x = 0; x < width; ++x) {
            const int tx = x / photo.width, sx = tx % 2 ? photo.width - 1 - x % photo.width : x % photo.width;
            std::memcpy(out.data() + y * stride + x * bands,
                        photo.pixels.data() + (static_cast<size_t>(sy) * photo.width + sx) * bands, bands);
        }
    }
    return out;
}

}  // namespace

TEST(ImagingCore, UnsharpMaskInPlaceKeepsItsBytes)
{
    // Whole-image digests of the in-place sharpening, taken once and kept: any change of the
    // arithmetic, of the edge handling or of the row order shows here. Vector and plain forms.
    struct Case { int w, h, bands; float radius; int percent, threshold; uint64_t digest; };
    const Case cases[] = {
        {3001, 2003, 3, 1.0f, 120, 0, 12337220857041403681ull},
        {2999, 1001, 4, 1.0f, 90, 2, 3748399269599822839ull},
        {1003, 777, 3, 2.0f, 150, 1, 3537108669135953496ull},
        {37, 5, 3, 1.0f, -60, 0, 17686465572501528456ull},
        // The server channel's preset on its 12-megapixel photographs.
        {4000, 3000, 3, 1.0f, 50, 0, 3629202840603017015ull},
    };
    for (const Case& c : cases) {
        const int64_t stride = static_cast<int64_t>(c.w) * c.bands + 7;
        const std::vector<uint8_t> source = tiledPhoto(c.w, c.h, c.bands, stride);
        ASSERT_FALSE(source.empty());
        for (const bool vector : {true, false}) {
            SetCoreVectorPathEnabled(vector);
            std::vector<uint8_t> image(source);
            const bool done = imagingUnsharpMaskInPlace(image.data(), stride, c.w, c.h, c.bands, c.radius, c.percent,
                                                        c.threshold);
            SetCoreVectorPathEnabled(true);
            ASSERT_TRUE(done);
            EXPECT_EQ(fnv1a(image.data(), image.size()), c.digest)
                << c.w << "x" << c.h << "x" << c.bands << " radius " << c.radius << " vector " << vector;
        }
    }
}

TEST(ImagingCore, UnsharpMaskInPlaceFollowsEveryAmountAndThreshold)
{
    // Noise gives differences to the blur of every size and sign; each amount and threshold must
    // give v + trunc(percent x d / 100) limited to 0..255 exactly where |d| > threshold, in both
    // forms. Amounts around each hundred, past the point where every change saturates, and the
    // extremes of int; thresholds below, at and above the range of |d|.
    const int w = 67, h = 9;
    ImagingPtr src = imagingNew(ImagingMode::RGB, w, h);
    uint32_t state = 99;
    for (auto& v : src->pixels) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(state >> 24);
    }
    ImagingPtr blurred = imagingGaussianBlur(*src, 1.0f);
    ASSERT_NE(blurred, nullptr);
    std::vector<int> percents = {0, 1, -1, 99, 100, 101, -99, -100, -101, 199, 200, 255, 256, 25599, 25600, 25700,
                                 -25700, 100000, -100000, 2147483647, -2147483647 - 1,
                                 // Halves and quarters, taken in bytes alone.
                                 25, 50, 125, 150, -25, -50, -125, -150, 225, 250};
    for (int pct = -1000; pct <= 1000; pct += 37)
        percents.push_back(pct);
    for (const bool vector : {true, false})
    for (const int percent : percents)
    for (const int threshold : {-2147483647 - 1, -5, -1, 0, 1, 13, 254, 255, 256, 2147483647}) {
        SetCoreVectorPathEnabled(vector);
        std::vector<uint8_t> image(src->pixels);
        const bool done = imagingUnsharpMaskInPlace(image.data(), w * 3, w, h, 3, 1.0f, percent, threshold);
        SetCoreVectorPathEnabled(true);
        ASSERT_TRUE(done);
        for (size_t i = 0; i < image.size(); ++i) {
            const int64_t v = src->pixels[i], d = v - blurred->pixels[i];
            const int64_t expect = std::abs(d) > threshold ? std::clamp<int64_t>(v + percent * d / 100, 0, 255) : v;
            ASSERT_EQ(image[i], expect) << "percent " << percent << " threshold " << threshold << " sample " << i
                                        << " vector " << vector;
        }
    }
}
