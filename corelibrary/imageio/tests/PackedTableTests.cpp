// The packed colour table, which converts the rows a JPEG encoding takes back into a photograph's
// own space: every 8-bit colour within one level of lcms2's 16-bit transform, a colour's result
// the same wherever it stands in a row of any width, and the road taken only by large images on
// their way into the encoder.
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"
#include "imageio/MatrixShaper.h"
#include "TestImages.h"
#include "testsupport/TestPhotos.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace imageio;

namespace {

using testimages::everyColour;
using testimages::kEveryColourSide;
using testimages::sixteenBitResults;
using detail::ShaperForm;

PixelView rgbLayout(const uint8_t* data, int width, int height, int spp, const ColorSpaceRef& space)
{
    return testimages::rgbLayout(data, width, height, spp, space, AlphaInfo::NoneSkipLast);
}

ColorSpaceRef displayP3() { return ColorSpace::fromICC(lumivo::testsupport::displayP3Profile()); }

bool packedRoadRuns()
{
    return detail::cpuHasAvx512();
}

struct Conversion {
    const char* what;
    ColorSpaceRef from, to;
};

std::vector<Conversion> conversions()
{
    return {{"sRGB to Adobe RGB", ColorSpace::sRGB(), ColorSpace::adobeRGB1998()},
            {"sRGB to Display P3", ColorSpace::sRGB(), displayP3()},
            {"Adobe RGB to sRGB", ColorSpace::adobeRGB1998(), ColorSpace::sRGB()},
            {"sRGB to ProPhoto RGB", ColorSpace::sRGB(), ColorSpace::proPhotoRGB()}};
}

class PackedEveryColour : public ::testing::TestWithParam<int> {
};

} // namespace

// All 16,777,216 colours through the packed table and through lcms2's 16-bit transform: no channel
// more than one level apart. Then rows of other widths (the last pixels of a row take a padded
// copy), three or four samples a pixel in and out, in place or not: each colour's result is the
// one it has in the every-colour image.
TEST_P(PackedEveryColour, WithinOneLevelAndTheSameWhereverAColourStands)
{
    if (!packedRoadRuns())
        GTEST_SKIP() << "no AVX-512 on this processor";
    const Conversion c = conversions()[size_t(GetParam())];
    ASSERT_TRUE(c.from && c.to);
    std::vector<uint8_t> pixels = everyColour();
    const std::vector<uint8_t> expected = sixteenBitResults(c.from, c.to, pixels);
    detail::RGBARows rows;
    ASSERT_TRUE(rows.initInOwnRows(rgbLayout(pixels.data(), kEveryColourSide, kEveryColourSide, 3, c.from), c.from, c.to)) << c.what;
    ASSERT_TRUE(rows.allowWithinALevel()) << c.what;
    ASSERT_TRUE(rows.usesPackedTable()) << c.what;
    for (int y = 0; y < kEveryColourSide; ++y)
        ASSERT_TRUE(rows.convertRGB(y, pixels.data() + size_t(y) * kEveryColourSide * 3));
    const auto [largest, differing] = testimages::rgbDifference(pixels, expected);
    std::printf("%s: largest difference %d, %zu of 16777216 colours differ\n", c.what, largest, differing);
    EXPECT_LE(largest, 1) << c.what;

    struct Layout {
        int width, spp, outSpp;
        bool inPlace;
    };
    const Layout layouts[] = {{1, 3, 3, true},     {15, 4, 4, false},  {17, 3, 4, false},
                              {33, 4, 3, false},   {1001, 3, 3, true}, {1001, 4, 4, true},
                              {6000, 3, 3, true}};
    std::mt19937 random(11);
    for (const Layout& l : layouts) {
        // Enough rows for the road of a large image; the first 40 are converted and checked.
        const int height = int((size_t(1) << 20) / size_t(l.width)) + 1;
        std::vector<uint8_t> original(size_t(l.width) * 40 * size_t(l.spp));
        for (size_t i = 0; i < original.size(); ++i)
            original[i] = i % size_t(l.spp) == 3 ? 255 : uint8_t(random());
        std::vector<uint8_t> work = original;
        std::vector<uint8_t> separate(size_t(l.width) * 40 * size_t(l.outSpp), 7);
        uint8_t* out = l.inPlace ? work.data() : separate.data();
        detail::RGBARows r;
        std::string error;
        detail::ConvertTarget target;
        target.space = c.to;
        ASSERT_TRUE(r.init(rgbLayout(work.data(), l.width, height, l.spp, c.from), target, error)) << error;
        ASSERT_TRUE(r.allowWithinALevel());
        for (int y = 0; y < 40; ++y) {
            uint8_t* row = out + size_t(y) * size_t(l.width) * size_t(l.outSpp);
            if (l.outSpp == 3) {
                ASSERT_TRUE(r.convertRGB(y, row));
            } else {
                bool opaque = true;
                r.convert(y, row, opaque);
                EXPECT_TRUE(opaque);
            }
        }
        for (size_t p = 0; p < size_t(l.width) * 40; ++p) {
            const uint8_t* s = original.data() + p * size_t(l.spp);
            const uint8_t* o = out + p * size_t(l.outSpp);
            const size_t colour = size_t(s[0]) | size_t(s[1]) << 8 | size_t(s[2]) << 16;
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(o[k], pixels[colour * 3 + size_t(k)]) << c.what << " width " << l.width << " pixel " << p;
            if (l.outSpp == 4) {
                ASSERT_EQ(o[3], 255);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PackedTable, PackedEveryColour, ::testing::Range(0, 4));

// Between two matrix-shaper spaces the curves and matrix go in front of the packed table, in the
// widest form: over every colour, those of marked cells take the packed table's own results, every
// other the plain form's of the curves, and none is more than a level from lcms2's 16-bit
// transform. No kept results: the curves cost less than looking a colour up.
TEST(PackedTable, TwoMatrixShapersTakeTheirCurvesInFrontOfIt)
{
    if (!packedRoadRuns())
        GTEST_SKIP() << "no AVX-512 on this processor";
    const Conversion cases[] = {{"sRGB to Adobe RGB", ColorSpace::sRGB(), ColorSpace::adobeRGB1998()},
                                {"sRGB to Display P3", ColorSpace::sRGB(), displayP3()}};
    const std::vector<uint8_t> colours = everyColour();
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.from && c.to);
        const auto convert = [&](bool curves, std::shared_ptr<const detail::MatrixShaper>* shaper) {
            detail::setMatrixShaperEnabled(curves);
            std::vector<uint8_t> pixels = colours;
            detail::RGBARows rows;
            EXPECT_TRUE(rows.initInOwnRows(rgbLayout(pixels.data(), kEveryColourSide, kEveryColourSide, 3, c.from),
                                           c.from, c.to));
            EXPECT_TRUE(rows.allowWithinALevel());
            EXPECT_TRUE(rows.usesPackedTable());
            EXPECT_EQ(rows.usesMatrixShaper(), curves);
            if (curves) {
                EXPECT_FALSE(rows.usesKeptColours());
            }
            for (int y = 0; y < kEveryColourSide; ++y)
                EXPECT_TRUE(rows.convertRGB(y, pixels.data() + size_t(y) * kEveryColourSide * 3));
            if (shaper)
                *shaper = rows.matrixShaper();
            detail::setMatrixShaperEnabled(true);
            return pixels;
        };
        std::shared_ptr<const detail::MatrixShaper> shaper;
        const std::vector<uint8_t> road = convert(true, &shaper);
        const std::vector<uint8_t> packed = convert(false, nullptr);
        ASSERT_TRUE(shaper);
        // The curves' own results, in the plain form.
        std::vector<uint8_t> plain(colours.size());
        std::vector<uint32_t> missColours(colours.size() / 3 + 16);
        std::vector<int> missAt(missColours.size());
        int misses = 0;
        ASSERT_TRUE(shaper->row(colours.data(), 3, plain.data(), 3, int(colours.size() / 3), missColours.data(),
                                missAt.data(), misses, false, ShaperForm::Plain));
        size_t marked = 0;
        for (size_t p = 0; p < colours.size() / 3; ++p) {
            const uint8_t* rgb = colours.data() + p * 3;
            const bool inMarked = shaper->marked(rgb[0], rgb[1], rgb[2]);
            marked += inMarked;
            const std::vector<uint8_t>& expected = inMarked ? packed : plain;
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(road[p * 3 + size_t(k)], expected[p * 3 + size_t(k)])
                    << "colour " << p << (inMarked ? " (marked)" : "");
        }
        EXPECT_EQ(marked, size_t(misses));
        const auto [largest, differing] = testimages::rgbDifference(road, sixteenBitResults(c.from, c.to, colours));
        std::printf("%s: largest difference %d, %zu of 16777216 colours differ, %zu in marked cells\n", c.what,
                    largest, differing, marked);
        EXPECT_LE(largest, 1);
    }
}

// A large image converted while it is encoded as JPEG takes the packed table, its rows left as that
// road converts them and encoded as they are; converted for a PNG it keeps the exact conversion of
// a drawing. Small images keep the exact bytes on both (see ConvertingEncode).
TEST(PackedTable, TakenOnlyByTheRowsAJpegEncodingConverts)
{
    if (!packedRoadRuns())
        GTEST_SKIP() << "no AVX-512 on this processor";
    const ColorSpaceRef adobe = ColorSpace::adobeRGB1998();
    const int w = 1024, h = 1024;
    std::mt19937 rng(5);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (auto& b : rgb)
        b = uint8_t(rng());
    // The exact conversion, as a drawing into the image's own rows does it.
    ImageRef drawn = createImage(rgb.data(), w, h, 8, 3, size_t(w) * 3, ColorModel::RGB, AlphaInfo::None, adobe);
    ASSERT_TRUE(drawn);
    Image& own = const_cast<Image&>(*drawn);
    auto ctx = BitmapContext::create(own.pixels.data(), w, h, 8, own.bytesPerRow, adobe, false);
    PixelView v = drawn->view();
    v.space = ColorSpace::sRGB();
    ASSERT_TRUE(ctx && ctx->drawImage(v, {0, 0, double(w), double(h)}));
    const std::vector<uint8_t> exact(drawn->pixels.begin(), drawn->pixels.end());
    // The packed road's rows.
    std::vector<uint8_t> packed = rgb;
    detail::RGBARows rows;
    ASSERT_TRUE(rows.initInOwnRows(rgbLayout(packed.data(), w, h, 3, ColorSpace::sRGB()), ColorSpace::sRGB(), adobe));
    ASSERT_TRUE(rows.allowWithinALevel());
    for (int y = 0; y < h; ++y)
        ASSERT_TRUE(rows.convertRGB(y, packed.data() + size_t(y) * w * 3));
    size_t differing = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
        ASSERT_LE(std::abs(int(packed[i]) - int(exact[i])), 1) << i;
        differing += packed[i] != exact[i];
    }
    ASSERT_GT(differing, 0u) << "the two roads must be told apart";

    struct Case {
        const char* type;
        const std::vector<uint8_t>* pixels; // what the encoder is given
    };
    const Case cases[] = {{kTypeJPEG, &packed}, {kTypePNG, &exact}};
    Properties props;
    props.set(kDestQuality, PropertyValue(0.9));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ImageRef image = createImage(rgb.data(), w, h, 8, 3, size_t(w) * 3, ColorModel::RGB, AlphaInfo::None, adobe);
        std::string error;
        const std::vector<uint8_t> bytes = encodeImageConverting(image, ColorSpace::sRGB(), c.type, props, nullptr, &error);
        ASSERT_FALSE(bytes.empty()) << error;
        EXPECT_TRUE(std::vector<uint8_t>(image->pixels.begin(), image->pixels.end()) == *c.pixels);
        ImageRef given = createImage(c.pixels->data(), w, h, 8, 3, size_t(w) * 3, ColorModel::RGB, AlphaInfo::None, adobe);
        EXPECT_TRUE(bytes == encodeImage(given, c.type, props, nullptr));
    }
}
