// The area reduction: every output sample is the rounded mean of its source rectangle, for both
// sample sizes, three and four samples, and on large images.
#include "platform/BitmapScaling.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

imageio::Bitmap noise(int w, int h, int bits, int spp)
{
    imageio::Bitmap b;
    b.width = w;
    b.height = h;
    b.bitsPerSample = bits;
    b.samplesPerPixel = spp;
    b.hasAlpha = spp == 4;
    b.bytesPerRow = size_t(w) * spp * (bits / 8) + 6; // padded rows
    b.pixels.resize(b.bytesPerRow * size_t(h));
    uint32_t state = 7;
    for (auto& v : b.pixels) {
        state = state * 1103515245u + 12345u;
        v = uint8_t(state >> 23);
    }
    return b;
}

uint32_t sampleOf(const imageio::Bitmap& b, int x, int y, int c)
{
    const uint8_t* p = b.row(y) + (size_t(x) * b.samplesPerPixel + c) * (b.bitsPerSample / 8);
    if (b.bitsPerSample == 8)
        return *p;
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

TEST(BitmapScaling, AreaReductionIsTheRoundedMeanOfEachSourceRectangle)
{
    struct Case { int w, h, bits, spp, maxDim; bool white = false; };
    const Case cases[] = {{37, 23, 8, 3, 10},  {64, 64, 8, 4, 64},     {101, 7, 16, 3, 40},
                          {50, 90, 16, 4, 33}, {2400, 1800, 8, 3, 333}, {5, 3, 8, 3, 1},
                          // 257 rows of white per output row still fit 16-bit column sums; 300 do not.
                          {19, 514, 8, 3, 2, true}, {23, 600, 8, 4, 2, true}, {23, 600, 8, 4, 2}};
    for (const Case& c : cases) {
        imageio::Bitmap src = noise(c.w, c.h, c.bits, c.spp);
        if (c.white)
            std::fill(src.pixels.begin(), src.pixels.end(), uint8_t(255));
        const imageio::Bitmap out = bitmapscaling::downscaleArea(src, c.maxDim);
        const double m = std::min(1.0, std::min(double(c.maxDim) / c.w, double(c.maxDim) / c.h));
        ASSERT_EQ(out.width, std::max(1, int(c.w * m)));
        ASSERT_EQ(out.height, std::max(1, int(c.h * m)));
        ASSERT_EQ(out.bitsPerSample, c.bits);
        ASSERT_EQ(out.samplesPerPixel, c.spp);
        // Every seventh pixel of larger outputs, all of the small ones.
        const int step = out.width * out.height > 10000 ? 7 : 1;
        for (int i = 0; i < out.width * out.height; i += step) {
            const int x = i % out.width, y = i / out.width;
            const int x0 = int(int64_t(x) * c.w / out.width), x1 = std::max(int(int64_t(x + 1) * c.w / out.width), x0 + 1);
            const int y0 = int(int64_t(y) * c.h / out.height), y1 = std::max(int(int64_t(y + 1) * c.h / out.height), y0 + 1);
            for (int ch = 0; ch < c.spp; ++ch) {
                uint64_t sum = 0;
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx)
                        sum += sampleOf(src, sx, sy, ch);
                const uint64_t n = uint64_t(x1 - x0) * uint64_t(y1 - y0);
                ASSERT_EQ(sampleOf(out, x, y, ch), (sum + n / 2) / n) << c.w << "x" << c.h << " at " << x << "," << y;
            }
        }
    }
}

// Every field of the layout and every byte, row padding included, the same.
void expectSameBitmap(const imageio::Bitmap& got, const imageio::Bitmap& expected, const std::string& at)
{
    ASSERT_EQ(got.width, expected.width) << at;
    ASSERT_EQ(got.height, expected.height) << at;
    EXPECT_EQ(got.samplesPerPixel, expected.samplesPerPixel) << at;
    EXPECT_EQ(got.bitsPerSample, expected.bitsPerSample) << at;
    EXPECT_EQ(got.hasAlpha, expected.hasAlpha) << at;
    EXPECT_EQ(got.bytesPerRow, expected.bytesPerRow) << at;
    EXPECT_TRUE(got.pixels == expected.pixels) << at;
}

// FNV-1a over the size, layout and every sample byte of each row (padding left out).
uint64_t hashOf(const imageio::Bitmap& b)
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint8_t v) { h = (h ^ v) * 1099511628211ull; };
    for (int v : {b.width, b.height, b.bitsPerSample, b.samplesPerPixel, int(b.hasAlpha)})
        for (int k = 0; k < 4; ++k)
            mix(uint8_t(uint32_t(v) >> (8 * k)));
    const size_t rowBytes = size_t(b.width) * size_t(b.samplesPerPixel) * size_t(b.bitsPerSample / 8);
    for (int y = 0; y < b.height; ++y)
        for (size_t i = 0; i < rowBytes; ++i)
            mix(b.row(y)[i]);
    return h;
}

std::string hex(uint64_t v)
{
    char s[17];
    std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(v));
    return s;
}

// The bytes of the reduction and of the repacking, pinned on awkward shapes: odd widths, one row,
// one column, factors that do not divide the size, a large source, 16-bit
// and 4-sample sources with and without alpha, and a source that needs 64-bit column sums.
TEST(BitmapScaling, ReductionAndRepackingBytesArePinned)
{
    struct Case {
        int w, h, bits, spp, maxDim;
        bool alpha;
        const char *reduced, *rgba, *repacked;
    };
    const Case cases[] = {
        {37, 23, 8, 3, 10, false, "f0a2a33d3446179e", "134b465ee808985c", "629edf49bb31b7b5"},
        {1, 50, 8, 3, 7, false, "680d0129a66d07ee", "171c3506b951e255", "f3ad6f348efd9e63"},
        {50, 1, 8, 4, 7, true, "7ed23871e74effec", "7ed23871e74effec", "6cb6ae906edbbd1a"},
        {1001, 667, 8, 3, 400, false, "05d3ed027e49658b", "da2118c1a8bf6515", "f0ec8c4881c74bf8"},
        {1203, 803, 8, 3, 241, false, "64883d36201cd6d7", "528f165b419bdf05", "bf922ba49cc72c2e"},
        {999, 601, 8, 4, 400, true, "8c4218464c018f67", "8c4218464c018f67", "f34d41c30d9e7ef2"},
        {999, 601, 8, 4, 199, false, "97dab9a69a5a67e3", "6beba1543c5a84bd", "0fec99b89aa0ce2d"},
        {2600, 1700, 8, 3, 1040, false, "3a52372882584c4d", "3617e7a044ee75d1", "9e45a15de20d8f58"},
        {2003, 2001, 8, 4, 401, true, "189f112a0bb50e3e", "189f112a0bb50e3e", "f94300f0a33ae0b0"},
        {301, 203, 16, 3, 120, false, "eaaf1cd2cda5d976", "8eeb8d497fedc71b", "84f842593a669663"},
        {303, 205, 16, 4, 61, true, "9d787d0fbdd85daf", "175175d8232578fe", "8ddb4794a8d3614c"},
        {77, 65, 16, 4, 30, false, "b847f7a352cc572b", "52e414df3f8c5590", "964555d45b8f6c0a"},
        {31, 17, 8, 3, 64, false, "551d1101e85f905e", "df67446b131e9a7f", "df67446b131e9a7f"},
        {3, 70000, 8, 3, 1, false, "9e4647ec52e6cb58", "6e14cbea4edecc0f", "ed82a1a03464c27f"},
        {5, 3, 16, 3, 1, false, "422e18293d3e4edf", "ce726ac32c871d7d", "b1a3c9ae4ef3493b"},
        {2, 70000, 16, 3, 1, false, "38c1fab9cf769472", "23d20eecfa4c5f8d", "4cd4eabd0d1b6a4a"},
        {3001, 2001, 8, 3, 1200, false, "f4ccde3edb13c36d", "710fc05db9838c69", "db07884c06899219"},
        {3001, 2001, 8, 3, 600, false, "146b5314dbf1b994", "14866573ba2326a6", "db07884c06899219"},
    };
    for (const Case& c : cases) {
        imageio::Bitmap src = noise(c.w, c.h, c.bits, c.spp);
        src.hasAlpha = c.alpha;
        const imageio::Bitmap out = bitmapscaling::downscaleArea(src, c.maxDim);
        const imageio::Bitmap rgba = bitmapscaling::toRGBA8(out);
        const imageio::Bitmap repacked = bitmapscaling::toRGBA8(src);
        EXPECT_EQ(hex(hashOf(out)), c.reduced) << c.w << "x" << c.h << " " << c.bits << "-bit x" << c.spp;
        EXPECT_EQ(hex(hashOf(rgba)), c.rgba) << c.w << "x" << c.h << " " << c.bits << "-bit x" << c.spp;
        EXPECT_EQ(hex(hashOf(repacked)), c.repacked) << c.w << "x" << c.h << " " << c.bits << "-bit x" << c.spp;
    }
}

// The 16-bit division of the vector form against plain division, for every divisor and shift it
// accepts and every sum of n bytes with the rounding half added.
TEST(BitmapScaling, ByteMeanDivisionIsExactForEverySum)
{
    int accepted = 0;
    for (uint32_t n = 1; n <= 512; ++n) {
        for (int shift = 0; shift <= 15; ++shift) {
            bitmapscaling::ByteMeanDivisor d;
            if (!bitmapscaling::ByteMeanDivisor::make(n, shift, d))
                continue;
            ++accepted;
            ASSERT_EQ(d.half, n / 2);
            for (uint32_t a = 0; a <= 255 * n + n / 2; ++a)
                ASSERT_EQ(d.divide(a), a / n) << "n " << n << " shift " << shift << " a " << a;
        }
        // Reductions by up to eight in each direction take the 16-bit form.
        if (n <= 64) {
            bitmapscaling::ByteMeanDivisor d;
            EXPECT_TRUE(bitmapscaling::ByteMeanDivisor::make(n, bitmapscaling::ByteMeanDivisor::shiftFor(n), d)) << n;
        }
    }
    EXPECT_GT(accepted, 512);
}

class PlainPath {
public:
    PlainPath() { bitmapscaling::setVectorPathEnabled(false); }
    ~PlainPath() { bitmapscaling::setVectorPathEnabled(true); }
};

// The AVX2 forms against the plain ones on widths that are not a multiple of eight pixels, one row,
// one column, padded rows, rectangles q and q + 1 wide, rows too tall or rectangles too large for
// 16-bit sums, and the fused RGBA reduction against reduction then repacking.
TEST(BitmapScaling, VectorFormsGiveThePlainBytes)
{
    if (!bitmapscaling::vectorPathAvailable())
        GTEST_SKIP() << "no AVX2 on this processor";
    struct Case { int w, h, spp, maxDim; bool alpha; };
    const Case cases[] = {{1, 1, 3, 1, false},      {9, 1, 3, 4, false},     {1, 37, 4, 5, true},
                          {17, 9, 3, 17, false},    {33, 20, 4, 11, false},  {83, 41, 3, 33, false},
                          {250, 101, 4, 100, true}, {251, 99, 3, 100, false}, {1001, 667, 3, 400, false},
                          {1203, 803, 4, 241, true}, {611, 417, 3, 611, false}, {407, 301, 3, 47, false},
                          {41, 700, 3, 2, false},   {600, 23, 4, 9, true},   {26, 26, 3, 10, false},
                          // One, two and three columns a pixel in three and four samples (the
                          // forms compiled for them), and four beside them.
                          {45, 30, 4, 30, false},   {901, 600, 4, 600, true}, {31, 12, 3, 10, false},
                          {1601, 1203, 3, 530, false}, {95, 40, 4, 31, true}, {129, 64, 3, 32, false}};
    for (const Case& c : cases) {
        imageio::Bitmap src = noise(c.w, c.h, 8, c.spp);
        src.hasAlpha = c.alpha;
        const imageio::Bitmap vector = bitmapscaling::downscaleArea(src, c.maxDim);
        const imageio::Bitmap fused = bitmapscaling::downscaleAreaRGBA8(bitmapscaling::viewOf(src), c.maxDim);
        const imageio::Bitmap repacked = bitmapscaling::toRGBA8(src);
        PlainPath plain;
        const imageio::Bitmap expected = bitmapscaling::downscaleArea(src, c.maxDim);
        const imageio::Bitmap expectedRGBA = bitmapscaling::toRGBA8(expected);
        EXPECT_EQ(hashOf(vector), hashOf(expected)) << c.w << "x" << c.h << " x" << c.spp << " to " << c.maxDim;
        EXPECT_EQ(hashOf(fused), hashOf(expectedRGBA)) << c.w << "x" << c.h << " x" << c.spp << " to " << c.maxDim;
        EXPECT_EQ(hashOf(repacked), hashOf(bitmapscaling::toRGBA8(src))) << c.w << "x" << c.h << " x" << c.spp;
        const imageio::Bitmap plainFused = bitmapscaling::downscaleAreaRGBA8(bitmapscaling::viewOf(src), c.maxDim);
        EXPECT_EQ(hashOf(plainFused), hashOf(expectedRGBA)) << c.w << "x" << c.h << " x" << c.spp << " to " << c.maxDim;
    }
}

class NarrowPath {
public:
    NarrowPath() { bitmapscaling::setWideVectorPathEnabled(false); }
    ~NarrowPath() { bitmapscaling::setWideVectorPathEnabled(true); }
};

// The AVX-512 forms against the AVX2 and the plain ones: the road's ratios (2.5 and 5 columns a
// pixel, exact and not), one to three columns and beyond, widths around the eight-pixel blocks,
// rows summed from one to the most 16-bit sums hold, flat white and black (the largest and
// smallest sums) as well as noise, three and four samples, RGBA and own-layout output.
TEST(BitmapScaling, WideFormsGiveTheNarrowAndPlainBytes)
{
    if (!bitmapscaling::wideVectorPathAvailable())
        GTEST_SKIP() << "no AVX-512 on this processor";
    struct Case { int w, h, spp, maxDim; };
    const Case cases[] = {{600, 400, 3, 240},   {600, 400, 3, 120},   {601, 403, 3, 240},   {6000, 40, 3, 2400},
                          {6000, 40, 3, 1200},  {4000, 6000, 3, 2400}, {4000, 6000, 3, 1200}, {16, 9, 3, 8},
                          {17, 9, 4, 8},        {23, 11, 3, 15},      {24, 7, 4, 16},       {31, 31, 3, 10},
                          {65, 3, 4, 64},       {129, 64, 3, 32},     {1601, 1203, 3, 530}, {901, 600, 4, 600},
                          {95, 40, 4, 31},      {777, 333, 4, 111},   {250, 1000, 3, 24},   {40, 1040, 4, 10},
                          {300, 900, 3, 96},    {257, 2, 3, 256},     {9, 1, 4, 8}};
    for (const Case& c : cases) {
        for (int fill : {-1, 0, 255}) {
            imageio::Bitmap src = noise(c.w, c.h, 8, c.spp);
            if (fill >= 0)
                std::fill(src.pixels.begin(), src.pixels.end(), uint8_t(fill));
            for (bool alpha : {false, true}) {
                if (alpha && c.spp == 3)
                    continue;
                src.hasAlpha = alpha;
                const auto run = [&] {
                    return std::make_pair(hashOf(bitmapscaling::downscaleArea(src, c.maxDim)),
                                          hashOf(bitmapscaling::downscaleAreaRGBA8(bitmapscaling::viewOf(src), c.maxDim)));
                };
                const auto wide = run();
                std::pair<uint64_t, uint64_t> narrow, plain;
                {
                    NarrowPath off;
                    narrow = run();
                }
                {
                    PlainPath off;
                    plain = run();
                }
                const std::string where = std::to_string(c.w) + "x" + std::to_string(c.h) + " x" +
                                          std::to_string(c.spp) + " to " + std::to_string(c.maxDim) + " fill " +
                                          std::to_string(fill) + (alpha ? " alpha" : "");
                EXPECT_EQ(wide.first, narrow.first) << where;
                EXPECT_EQ(wide.second, narrow.second) << where;
                EXPECT_EQ(wide.first, plain.first) << where;
                EXPECT_EQ(wide.second, plain.second) << where;
            }
        }
    }
}

// Whether every boundary of the smaller area reduction is one of the larger's, from the reductions'
// own definition (the first source column or row of each output pixel), in both directions.
bool gridsNestByDefinition(int w, int h, int maxDim, int smallerMaxDim)
{
    const auto size = [&](int m, int& ow, int& oh) {
        const double f = std::min(1.0, std::min(double(m) / w, double(m) / h));
        ow = std::max(1, int(w * f));
        oh = std::max(1, int(h * f));
    };
    const auto nests = [](int extent, int larger, int smaller) {
        std::vector<int64_t> big;
        for (int i = 0; i <= larger; ++i)
            big.push_back(int64_t(i) * extent / larger);
        for (int j = 0; j <= smaller; ++j)
            if (std::find(big.begin(), big.end(), int64_t(j) * extent / smaller) == big.end())
                return false;
        return true;
    };
    int lw = 0, lh = 0, sw = 0, sh = 0;
    size(maxDim, lw, lh);
    size(smallerMaxDim, sw, sh);
    return nests(w, lw, sw) && nests(h, lh, sh);
}

// The smaller reduction made in the pass of the larger one: where the grids nest, the same bytes as
// the separate reduction (and the larger one as it is alone) on every form (AVX-512, AVX2, plain),
// for noise, white and black; where they do not, nothing is made beside the larger reduction. The
// road's sizes (24 MP both ways, 2.5 and 5 columns a pixel), sizes just off them, odd sizes, a copy
// as the larger one, equal sizes, rows and rectangles beyond 16-bit sums (in the larger pass, the
// smaller or both), and grids that nest one way only.
TEST(BitmapScaling, NestedSmallerReductionGivesTheSeparateBytes)
{
    struct Case { int w, h, spp, maxDim, smallerMaxDim; bool nests; };
    const Case cases[] = {{6000, 4000, 3, 2400, 1200, true},  {4000, 6000, 4, 2400, 1200, true},
                          {600, 400, 3, 240, 120, true},      {601, 403, 3, 240, 120, true},
                          {1201, 801, 4, 600, 300, true},     {2401, 1600, 3, 2400, 1200, true},
                          {6016, 4016, 3, 2400, 1200, true},  {4032, 3024, 3, 2400, 1200, true},
                          {500, 333, 3, 200, 200, true},      {1000, 700, 4, 2400, 500, true},
                          {40, 1040, 4, 20, 2, true},         {300, 1000, 3, 10, 5, true},
                          {9, 1, 3, 8, 4, true},
                          {7, 5, 3, 3, 1, true},              {12, 9, 4, 6, 3, true},
                          {6001, 4000, 3, 2400, 1200, false}, {6000, 4000, 3, 2400, 1199, false},
                          {33, 17, 3, 11, 5, false},          {101, 67, 4, 30, 20, false},
                          {97, 61, 3, 40, 20, false},         {100, 400, 3, 90, 30, false},
                          {45, 31, 4, 4, 3, false}};
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.w) + "x" + std::to_string(c.h) + " x" + std::to_string(c.spp) +
                                  " to " + std::to_string(c.maxDim) + " and " + std::to_string(c.smallerMaxDim);
        ASSERT_EQ(gridsNestByDefinition(c.w, c.h, c.maxDim, c.smallerMaxDim), c.nests) << where;
        EXPECT_EQ(bitmapscaling::areaGridsNest(c.w, c.h, c.maxDim, c.smallerMaxDim), c.nests) << where;
        const bool large = int64_t(c.w) * c.h > 1000000;
        for (int fill : {-1, 0, 255}) {
            if (large && fill >= 0)
                continue;
            imageio::Bitmap src = noise(c.w, c.h, 8, c.spp);
            if (fill >= 0)
                std::fill(src.pixels.begin(), src.pixels.end(), uint8_t(fill));
            for (bool alpha : {false, true}) {
                if (alpha && c.spp == 3)
                    continue;
                src.hasAlpha = alpha;
                const auto check = [&](const char* form) {
                    const std::string at = where + " fill " + std::to_string(fill) + (alpha ? " alpha " : " ") + form;
                    imageio::Bitmap smaller;
                    smaller.width = 5; // left over from an earlier use: must be cleared
                    const imageio::Bitmap both = bitmapscaling::downscaleAreaRGBA8(
                        bitmapscaling::viewOf(src), c.maxDim, c.smallerMaxDim, smaller);
                    EXPECT_EQ(hashOf(both), hashOf(bitmapscaling::downscaleAreaRGBA8(bitmapscaling::viewOf(src), c.maxDim)))
                        << at;
                    if (!c.nests) {
                        EXPECT_EQ(smaller.width, 0) << at;
                        EXPECT_TRUE(smaller.pixels.empty()) << at;
                        return;
                    }
                    expectSameBitmap(smaller, bitmapscaling::downscaleArea(src, c.smallerMaxDim), at);
                    EXPECT_TRUE(bitmapscaling::isAreaReductionShape(smaller, src, c.smallerMaxDim)) << at;
                };
                check("wide");
                {
                    NarrowPath off;
                    check("avx2");
                }
                {
                    PlainPath off;
                    check("plain");
                }
            }
        }
    }
}

// Sources the nested pass does not take (16-bit samples, one or two samples a pixel) give only the
// larger reduction; a reduction of another size or layout is not taken for the analysis's shape.
TEST(BitmapScaling, NestedSmallerReductionOnlyForByteSamplesOfThreeOrFour)
{
    for (const auto& [bits, spp] : std::vector<std::pair<int, int>>{{16, 3}, {16, 4}, {8, 1}, {8, 2}}) {
        const imageio::Bitmap src = noise(600, 400, bits, spp);
        imageio::Bitmap smaller;
        const imageio::Bitmap both = bitmapscaling::downscaleAreaRGBA8(bitmapscaling::viewOf(src), 240, 120, smaller);
        EXPECT_EQ(hashOf(both), hashOf(bitmapscaling::downscaleAreaRGBA8(bitmapscaling::viewOf(src), 240)))
            << bits << " bits x" << spp;
        EXPECT_EQ(smaller.width, 0) << bits << " bits x" << spp;
    }
    const imageio::Bitmap src = noise(600, 400, 8, 3);
    const imageio::Bitmap reduced = bitmapscaling::downscaleArea(src, 120);
    EXPECT_TRUE(bitmapscaling::isAreaReductionShape(reduced, src, 120));
    EXPECT_FALSE(bitmapscaling::isAreaReductionShape(reduced, src, 121));
    EXPECT_FALSE(bitmapscaling::isAreaReductionShape(bitmapscaling::toRGBA8(reduced), src, 120));
    EXPECT_FALSE(bitmapscaling::isAreaReductionShape(imageio::Bitmap(), src, 120));
}

// The reduction made while the source is written, batch of rows after batch of rows: rows are
// copied into a buffer that holds other bytes (each source byte inverted) until then, and each
// batch is announced once it is written, so a row read before its batch would show in the result.
// Against the reduction of the finished source, with and without the smaller reduction in the same
// pass, on every form: the road's sizes both ways, odd sizes, grids that do not nest, a copy (the
// source within the size), one row and one column, padded rows, three and four samples, and output
// rows taking more rows than 16-bit sums hold.
TEST(BitmapScaling, RowByRowReductionGivesTheBytesOfTheFinishedSource)
{
    struct Case { int w, h, spp, maxDim, smallerMaxDim; };
    const Case cases[] = {{6000, 4000, 3, 2400, 1200}, {4000, 6000, 3, 2400, 1200}, {601, 403, 3, 240, 120},
                          {1201, 801, 4, 600, 300},    {6001, 40, 3, 2400, 1200},   {33, 17, 3, 11, 5},
                          {101, 67, 4, 30, 20},        {500, 333, 3, 200, 200},     {31, 17, 3, 64, 0},
                          {31, 17, 3, 64, 20},         {1, 50, 3, 7, 0},            {50, 1, 4, 7, 3},
                          {19, 600, 3, 2, 1},          {23, 700, 4, 2, 0},          {9, 1, 3, 8, 4},
                          {7, 5, 3, 3, 1},             {1203, 803, 3, 241, 0}};
    // Batches of rows: one, two (as the decoder hands them over), a mixed run, and all at once.
    const std::vector<std::vector<int>> batchings = {{1}, {2}, {3, 1, 8, 2, 5}, {1 << 30}};
    for (const Case& c : cases) {
        const imageio::Bitmap src = noise(c.w, c.h, 8, c.spp);
        const bool large = int64_t(c.w) * c.h > 1000000;
        const auto check = [&](const char* form) {
            imageio::Bitmap expectedSmaller;
            const imageio::Bitmap expected =
                c.smallerMaxDim > 0
                    ? bitmapscaling::downscaleAreaRGBA8(bitmapscaling::viewOf(src), c.maxDim, c.smallerMaxDim,
                                                        expectedSmaller)
                    : bitmapscaling::downscaleAreaRGBA8(bitmapscaling::viewOf(src), c.maxDim);
            for (size_t b = 0; b < batchings.size(); ++b) {
                if (large && b != 1)
                    continue; // the large sizes as the decoder hands their rows over
                const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h) + " x" + std::to_string(c.spp) +
                                       " to " + std::to_string(c.maxDim) + " and " + std::to_string(c.smallerMaxDim) +
                                       " batching " + std::to_string(b) + " " + form;
                imageio::Bitmap written = src;
                for (uint8_t& v : written.pixels)
                    v = uint8_t(~v);
                ASSERT_TRUE(bitmapscaling::RowByRowReduction::supports(bitmapscaling::viewOf(src))) << at;
                bitmapscaling::RowByRowReduction reduction(bitmapscaling::viewOf(written), c.maxDim, c.smallerMaxDim);
                int done = 0;
                for (size_t k = 0; done < c.h; ++k) {
                    EXPECT_FALSE(reduction.complete()) << at << " after " << done << " rows";
                    const int n = std::min(batchings[b][k % batchings[b].size()], c.h - done);
                    std::memcpy(written.row(done), src.row(done), size_t(n) * src.bytesPerRow);
                    done += n;
                    reduction.rowsReady(written.pixels.data(), done);
                }
                ASSERT_TRUE(reduction.complete()) << at;
                imageio::Bitmap smaller;
                smaller.width = 5; // left over from an earlier use: must be replaced
                const imageio::Bitmap reduced = reduction.take(smaller);
                expectSameBitmap(reduced, expected, at);
                expectSameBitmap(smaller, expectedSmaller, at);
                if (c.smallerMaxDim > 0 && bitmapscaling::areaGridsNest(c.w, c.h, c.maxDim, c.smallerMaxDim))
                    EXPECT_TRUE(bitmapscaling::isAreaReductionShape(smaller, src, c.smallerMaxDim)) << at;
            }
        };
        if (bitmapscaling::wideVectorPathAvailable())
            check("wide");
        if (bitmapscaling::vectorPathAvailable()) {
            NarrowPath off;
            check("avx2");
        }
        {
            PlainPath off;
            check("plain");
        }
    }
}

} // namespace
