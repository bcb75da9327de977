// The colour table's results kept for the colours a conversion meets again: every byte they give
// is the byte the table gives, whatever the colours, the row widths, the samples per pixel, however
// often colours fall on the same word of the store, and with the output written over the input.
// Where results within one level are allowed, the kept results are the packed table's: every byte
// the packed table's, in the same cases.
#include "TestImages.h"
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"
#include "imageio/MatrixShaper.h"
#include "testsupport/TestPhotos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace imageio;
using imageio::detail::ConvertTarget;

namespace {

ColorSpaceRef displayP3() { return ColorSpace::fromICC(lumivo::testsupport::displayP3Profile()); }

// The AVX-512 form of the table (the kept results sit in front of it only), with the table itself
// where the kept results are off (not the matrix-shaper curves in front of it); the default forms
// are back when a test ends, passed or not.
struct WideForm {
    WideForm()
    {
        detail::setVectorColourTableEnabled(true);
        detail::setWideColourTableEnabled(true);
        detail::setMatrixShaperEnabled(false);
    }
    ~WideForm()
    {
        detail::setKeptColoursEnabled(true);
        detail::setMatrixShaperEnabled(true);
    }
};

struct Conversion {
    ColorSpaceRef from, to;
    // Results within one level allowed (allowWithinALevel()): the packed table's road.
    bool withinALevel = false;
};

// sRGB to each wide space and back.
std::vector<Conversion> conversions()
{
    std::vector<Conversion> all;
    for (const ColorSpaceRef& w : {ColorSpace::adobeRGB1998(), displayP3()}) {
        all.push_back({ColorSpace::sRGB(), w});
        all.push_back({w, ColorSpace::sRGB()});
    }
    return all;
}

// The conversions above, then the same with results within one level allowed where the processor
// takes the packed table.
std::vector<Conversion> bothForms()
{
    std::vector<Conversion> all = conversions();
    if (detail::cpuHasAvx512())
        for (Conversion c : conversions()) {
            c.withinALevel = true;
            all.push_back(c);
        }
    return all;
}

std::string describe(const Conversion& c)
{
    return c.from->name() + " -> " + c.to->name() + (c.withinALevel ? " (within a level)" : "");
}

// The conversion of `pixels` (spp samples a pixel, `width` a row) into `outSpp` samples a pixel,
// with the kept blocks on or off; `inPlace` writes each row over itself (spp 3 into 3 only).
// `blocksUsed` tells whether the conversion kept blocks.
std::vector<uint8_t> convert(const std::vector<uint8_t>& pixels, int width, int spp, int outSpp,
                             const Conversion& c, bool blocks, bool inPlace, bool* blocksUsed = nullptr)
{
    detail::setKeptColoursEnabled(blocks);
    const int height = int(pixels.size() / (size_t(width) * size_t(spp)));
    std::vector<uint8_t> out = inPlace ? pixels : std::vector<uint8_t>(size_t(width) * size_t(height) * size_t(outSpp), 7);
    detail::RGBARows rows;
    std::string error;
    ConvertTarget target;
    target.space = c.to;
    const PixelView v = testimages::rgbView(inPlace ? out : pixels, width, height, spp, c.from);
    EXPECT_TRUE(rows.init(v, target, error)) << error;
    EXPECT_TRUE(rows.usesColourTable());
    if (c.withinALevel) {
        EXPECT_TRUE(rows.allowWithinALevel());
        EXPECT_TRUE(rows.usesPackedTable());
    }
    if (blocksUsed)
        *blocksUsed = rows.usesKeptColours();
    bool opaque = true;
    for (int y = 0; y < height; ++y) {
        uint8_t* d = out.data() + size_t(y) * size_t(width) * size_t(outSpp);
        if (outSpp == 4)
            rows.convert(y, d, opaque);
        else
            EXPECT_TRUE(rows.convertRGB(y, d));
    }
    detail::setKeptColoursEnabled(true);
    return out;
}

// Index of the first pixel where two outputs differ, or -1.
long firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int outSpp)
{
    if (a.size() != b.size())
        return 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return long(i / size_t(outSpp));
    return -1;
}

std::vector<uint8_t> noise(size_t bytes, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> v(bytes);
    for (uint8_t& b : v)
        b = uint8_t(random() >> 24);
    return v;
}

// `in` (rows of `width` pixels, `spp` samples) through the kept results and through the table
// alone, into three and four samples a pixel and, for three, over itself: the same bytes, and the
// kept results used.
void expectKeptGivesTheTablesBytes(const std::vector<uint8_t>& in, int width, int spp, const Conversion& c)
{
    for (int outSpp : {4, 3})
        for (bool inPlace : {false, true}) {
            if (inPlace && (spp != 3 || outSpp != 3))
                continue;
            bool used = false;
            const std::vector<uint8_t> kept = convert(in, width, spp, outSpp, c, true, inPlace, &used);
            const std::vector<uint8_t> table = convert(in, width, spp, outSpp, c, false, false);
            EXPECT_TRUE(used);
            ASSERT_EQ(firstDifference(kept, table, outSpp), -1)
                << describe(c) << ", width " << width << ", " << spp << " in, " << outSpp << " out"
                << (inPlace ? ", in place" : "");
        }
}

} // namespace

// Every one of the 2^24 colours, both conversions between sRGB and each wide space, into RGBA and
// into RGB: the kept results give the table's own bytes. Each row of colours comes three times:
// first from the table, then from the store (or from the table again where another colour took
// its word in between).
TEST(KeptColours, EveryColourGivesTheTablesBytes)
{
    constexpr int kReds = 8;      // a conversion of eight reds, every green and blue for each
    constexpr int kWidth = 4096;  // rows of 4096 colours, each row three times
    constexpr int kColours = 65536 * kReds;
    std::vector<uint8_t> rgb(size_t(kColours) * 3 * 3);
    WideForm wide;
    for (const Conversion& c : conversions())
        for (int r = 0; r < 256; r += kReds) {
            for (int i = 0; i < kColours; ++i) {
                const size_t row = size_t(i / kWidth), x = size_t(i % kWidth);
                for (size_t again = 0; again < 3; ++again) {
                    uint8_t* p = rgb.data() + ((row * 3 + again) * kWidth + x) * 3;
                    p[0] = uint8_t(r + (i >> 16));
                    p[1] = uint8_t(i >> 8);
                    p[2] = uint8_t(i);
                }
            }
            for (int outSpp : {4, 3}) {
                bool used = false;
                const std::vector<uint8_t> kept = convert(rgb, kWidth, 3, outSpp, c, true, false, &used);
                const std::vector<uint8_t> table = convert(rgb, kWidth, 3, outSpp, c, false, false);
                ASSERT_TRUE(used);
                ASSERT_EQ(firstDifference(kept, table, outSpp), -1)
                    << c.from->name() << " -> " << c.to->name() << ", red " << r << ", " << outSpp << " samples out";
            }
        }
}

// Noise meets millions of colours, many on the same words of the store, and turns rows straight to
// the table; smooth stretches between noisy ones mix colours found and not found within each row
// and within each group of sixteen; a photograph repeats most of its colours. Every byte is the
// table's, three and four samples a pixel in, RGBA and RGB out.
TEST(KeptColours, NoiseAndPhotographsGiveTheTablesBytes)
{
    constexpr int kWidth = 1024, kHeight = 1024;
    const auto image = [&](int spp, bool smooth) {
        std::vector<uint8_t> v = noise(size_t(kWidth) * kHeight * size_t(spp), 49);
        for (int y = 0; smooth && y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                if (x % 64 >= 40) // stretches of 40 smooth pixels and 24 noisy ones
                    continue;
                uint8_t* p = v.data() + (size_t(y) * kWidth + size_t(x)) * size_t(spp);
                p[0] = uint8_t(40 + x / 8);
                p[1] = uint8_t(90 + y / 8);
                p[2] = uint8_t(120 + (x + y) / 16);
            }
        return v;
    };
    const auto photograph = [](int spp, int& width) {
        auto source = ImageSource::createWithData(lumivo::testsupport::tiledPhotoJpeg("coffee.jpg", 1500, 1000, 90));
        const ImageRef img = source ? source->createImage(0) : nullptr;
        std::vector<uint8_t> v;
        if (!img)
            return v;
        const PixelView view = img->view();
        width = view.width;
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x) {
                const uint8_t* p = view.data + size_t(y) * view.bytesPerRow + size_t(x) * size_t(view.samplesPerPixel);
                v.insert(v.end(), p, p + 3);
                if (spp == 4)
                    v.push_back(uint8_t(x));
            }
        return v;
    };
    WideForm wide;
    for (const Conversion& c : bothForms())
        for (const char* what : {"noise", "mixed", "photograph"})
            for (int spp : {4, 3}) {
                int width = kWidth;
                const std::vector<uint8_t> in =
                    std::strcmp(what, "photograph") == 0 ? photograph(spp, width) : image(spp, what[0] == 'm');
                ASSERT_FALSE(in.empty());
                for (int outSpp : {4, 3}) {
                    bool used = false;
                    const std::vector<uint8_t> kept = convert(in, width, spp, outSpp, c, true, false, &used);
                    const std::vector<uint8_t> table = convert(in, width, spp, outSpp, c, false, false);
                    EXPECT_TRUE(used);
                    EXPECT_EQ(firstDifference(kept, table, outSpp), -1)
                        << what << ", " << describe(c) << ", " << spp << " in, " << outSpp << " out";
                }
            }
}

// Rows of every width from 1 to 40 pixels and a few above a thousand (the last group of sixteen
// short), three and four samples a pixel, written into new rows and over themselves: the table's
// bytes (the packed table's where results within one level are allowed).
TEST(KeptColours, OddWidthsAndConversionInPlaceGiveTheTablesBytes)
{
    std::vector<int> widths;
    for (int w = 1; w <= 40; ++w)
        widths.push_back(w);
    for (int w : {1001, 1023, 1025, 1039})
        widths.push_back(w);
    WideForm wide;
    for (const Conversion& c : bothForms()) {
        if (c.from != ColorSpace::adobeRGB1998())
            continue; // Adobe RGB into sRGB, in each form
        for (int width : widths) {
            // Enough rows to keep results (2^20 pixels): colours that repeat, with some noise.
            const int height = ((1 << 20) + width - 1) / width;
            for (int spp : {3, 4}) {
                std::vector<uint8_t> in = noise(size_t(width) * size_t(height) * size_t(spp), uint32_t(width));
                for (size_t i = 0; i < in.size(); ++i)
                    if (i % 7 != 0)
                        in[i] = uint8_t(100 + (i / size_t(spp * 97)) % 64 + (i % size_t(spp)) * 20);
                ASSERT_NO_FATAL_FAILURE(expectKeptGivesTheTablesBytes(in, width, spp, c));
            }
        }
    }
}

// Colours that take one word of the store, two to four of them in each group of sixteen (side by
// side, apart, the first and last lane), met in one order and then the other, beside colours that
// are found: the results of a group's missed colours go into their words and into the row sixteen at
// a time, and a three-sample pixel written as four bytes must leave its found neighbour as it was.
// Every byte the table's, with rows ending on a missed pixel, written apart and over themselves.
TEST(KeptColours, ColoursOnOneWordWithinAGroupGiveTheTablesBytes)
{
    // Sets of colours on one word, from a stream of random colours.
    std::mt19937 random(17);
    std::vector<std::vector<uint32_t>> sets;
    {
        std::vector<std::vector<uint32_t>> byWord(size_t(1) << 20);
        for (int i = 0; i < (1 << 21); ++i) {
            const uint32_t colour = uint32_t(random()) & 0xFFFFFFu;
            std::vector<uint32_t>& on = byWord[detail::keptColourWord(colour) % byWord.size()];
            if (std::find(on.begin(), on.end(), colour) == on.end())
                on.push_back(colour);
        }
        for (std::vector<uint32_t>& on : byWord) {
            std::vector<uint32_t> same;
            for (uint32_t colour : on)
                if (detail::keptColourWord(colour) == detail::keptColourWord(on.front()))
                    same.push_back(colour);
            if (same.size() >= 2 && sets.size() < 512)
                sets.push_back(std::vector<uint32_t>(same.begin(), same.begin() + std::min<size_t>(same.size(), 4)));
        }
    }
    ASSERT_GE(sets.size(), 256u);
    // Sixteen found colours (a palette every row repeats) around each group's sets.
    const auto row = [&](int width, int y, std::vector<uint32_t>& out) {
        for (int g = 0; g < width; g += 16) {
            const int lanes = std::min(16, width - g);
            uint32_t group[16];
            for (int l = 0; l < 16; ++l)
                group[l] = 0x204060u + uint32_t(l) * 0x010203u;
            const std::vector<uint32_t>& set = sets[size_t(y * 7 + g / 16) % sets.size()];
            const int layout = (y + g / 16) % 4;
            for (size_t k = 0; k < set.size(); ++k) {
                // Side by side, every fourth lane, from the last lane backwards, first and last.
                const int lane = layout == 0 ? int(k) : layout == 1 ? int(k) * 4 : layout == 2 ? 15 - int(k)
                                                                                               : (k % 2 ? 15 : 0) + int(k / 2);
                // Rows of odd y meet the set in the other order.
                group[lane] = set[y % 2 ? set.size() - 1 - k : k];
            }
            out.insert(out.end(), group, group + lanes);
        }
        out.back() = sets[size_t(y) % sets.size()][0]; // a missed colour at the row's end
    };
    WideForm wide;
    for (const Conversion& c : bothForms())
        for (int width : {1024, 1031})
            for (int spp : {3, 4}) {
                const int height = ((1 << 20) + width - 1) / width;
                std::vector<uint8_t> in;
                std::vector<uint32_t> colours;
                for (int y = 0; y < height; ++y) {
                    colours.clear();
                    row(width, y, colours);
                    for (uint32_t colour : colours) {
                        const uint8_t p[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), 255};
                        in.insert(in.end(), p, p + spp);
                    }
                }
                ASSERT_NO_FATAL_FAILURE(expectKeptGivesTheTablesBytes(in, width, spp, c));
            }
}

// Images under 2^20 pixels keep nothing: too few repeats to pay for clearing the store.
TEST(KeptColours, SmallImagesGoThroughTheTable)
{
    WideForm wide;
    const Conversion c = conversions()[0];
    struct Case {
        int width, height;
        bool kept;
    };
    for (const Case& k : {Case{1023, 1024, false}, Case{4096, 255, false}, Case{1024, 1024, true}}) {
        const std::vector<uint8_t> in = noise(size_t(k.width) * size_t(k.height) * 3, 3);
        bool used = !k.kept;
        convert(in, k.width, 3, 4, c, true, false, &used);
        EXPECT_EQ(used, k.kept) << k.width << " x " << k.height;
    }
}

// Rows of premultiplied RGBA whose alpha is full go through the kept results, which check alpha as
// they read; a row with one pixel of partial alpha anywhere (the first pixel, inside a group of
// sixteen, the last group, the short tail) is converted the 16-bit way, as it is without the kept
// results: every byte and the opacity the same, whether the row is written apart or over itself,
// and when noise has sent the rows straight to the table; the same with results within one level
// allowed, the full rows then the packed table's.
TEST(KeptColours, RowsWithPartialAlphaGiveTheSameBytes)
{
    WideForm wide;
    struct Case {
        int width;
        std::vector<int> partialAt; // pixels of alpha 128 in the marked rows
        bool noisy = false;         // every colour at random
    };
    const std::vector<Case> cases = {{1024, {0}},        {1024, {37}},       {1024, {1023}},
                                     {1031, {1030}},     {1031, {1024}},     {1031, {500, 1029}},
                                     {1000, {15, 16}},   {1024, {37}, true}, {1031, {1030}, true}};
    for (const Case& k : cases) {
        const int height = ((1 << 20) + k.width - 1) / k.width;
        std::vector<uint8_t> in = noise(size_t(k.width) * size_t(height) * 4, uint32_t(k.width));
        for (size_t i = 0; i < in.size(); ++i) {
            if (i % 4 == 3)
                in[i] = 255;
            else if (!k.noisy && i % 5 != 0) // colours that repeat, and some noise
                in[i] = uint8_t(60 + (i / 388) % 64 + (i % 4) * 30);
        }
        // Every seventh row has the partial pixels, premultiplied.
        for (int y = 3; y < height; y += 7)
            for (int x : k.partialAt) {
                uint8_t* p = in.data() + (size_t(y) * size_t(k.width) + size_t(x)) * 4;
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(p[c] / 2);
                p[3] = 128;
            }
        for (int form = 0; form < 4; ++form) {
            const bool inPlace = form & 1, withinALevel = form >= 2;
            if (withinALevel && !detail::cpuHasAvx512())
                continue;
            std::vector<uint8_t> results[2];
            bool opaque[2] = {true, true}, used[2] = {false, false};
            for (int kept = 0; kept < 2; ++kept) {
                detail::setKeptColoursEnabled(kept == 1);
                std::vector<uint8_t>& out = results[kept];
                out = inPlace ? in : std::vector<uint8_t>(in.size(), 7);
                PixelView v = testimages::rgbView(inPlace ? out : in, k.width, height, 4, ColorSpace::sRGB());
                v.alpha = AlphaInfo::PremultipliedLast;
                detail::RGBARows rows;
                std::string error;
                ConvertTarget target;
                target.space = ColorSpace::adobeRGB1998();
                ASSERT_TRUE(rows.init(v, target, error)) << error;
                if (withinALevel) {
                    ASSERT_TRUE(rows.allowWithinALevel());
                }
                used[kept] = rows.usesKeptColours();
                for (int y = 0; y < height; ++y)
                    rows.convert(y, out.data() + size_t(y) * size_t(k.width) * 4, opaque[kept]);
            }
            detail::setKeptColoursEnabled(true);
            EXPECT_FALSE(used[0]);
            EXPECT_TRUE(used[1]);
            EXPECT_FALSE(opaque[1]);
            EXPECT_EQ(opaque[0], opaque[1]);
            EXPECT_EQ(firstDifference(results[1], results[0], 4), -1)
                << "width " << k.width << ", partial at " << k.partialAt[0] << (inPlace ? ", in place" : "")
                << (withinALevel ? ", within a level" : "");
        }
    }
}
