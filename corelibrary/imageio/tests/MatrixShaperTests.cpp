// Conversions between two matrix-shaper spaces through their curves and matrix: every 8-bit colour
// within one level of lcms2's 16-bit transform, the same bytes in every form, and the road taken
// only where both profiles are plain matrix-shapers.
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
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace imageio;
using imageio::detail::MatrixShaper;
using imageio::detail::ShaperForm;

namespace {

using testimages::everyColour;
using testimages::kEveryColourSide;
using testimages::sixteenBitResults;

ColorSpaceRef displayP3() { return ColorSpace::fromICC(lumivo::testsupport::displayP3Profile()); }

PixelView rgbLayout(const uint8_t* data, int width, int height, int spp, const ColorSpaceRef& space,
                    AlphaInfo alpha = AlphaInfo::NoneSkipLast)
{
    return testimages::rgbLayout(data, width, height, spp, space, alpha);
}

// The curves in front of the table where results within a level are allowed, as on a processor
// without AVX-512 (no kept results and no packed table, which would take the conversion of a large
// image); the defaults are back when a test ends, passed or not.
struct ShaperRoad {
    ShaperRoad()
    {
        detail::setKeptColoursEnabled(false);
        detail::setPackedTableEnabled(false);
        detail::setMatrixShaperEnabled(true);
    }
    ~ShaperRoad()
    {
        detail::setKeptColoursEnabled(true);
        detail::setPackedTableEnabled(true);
    }
};

struct Conversion {
    const char* what;
    ColorSpaceRef from, to;
    // At most this share of the cells (in %) left to the table: where the curves and the grid part.
    int markedPercent;
};

class EveryColour : public ::testing::TestWithParam<int> {
};

std::vector<Conversion> conversions()
{
    return {{"sRGB to Adobe RGB", ColorSpace::sRGB(), ColorSpace::adobeRGB1998(), 5},
            {"Adobe RGB to sRGB", ColorSpace::adobeRGB1998(), ColorSpace::sRGB(), 20},
            {"sRGB to Display P3", ColorSpace::sRGB(), displayP3(), 0},
            {"Display P3 to sRGB", displayP3(), ColorSpace::sRGB(), 25}};
}

} // namespace

// All 16,777,216 colours through the road (the curves, and the table in marked cells) and through
// lcms2's 16-bit transform: no channel more than one level apart.
TEST_P(EveryColour, WithinOneLevelOfTheSixteenBitTransform)
{
    const Conversion c = conversions()[size_t(GetParam())];
    ASSERT_TRUE(c.from && c.to);
    ShaperRoad road;
    std::vector<uint8_t> pixels = everyColour();
    const std::vector<uint8_t> expected = sixteenBitResults(c.from, c.to, pixels);
    detail::RGBARows rows;
    ASSERT_TRUE(rows.initInOwnRows(rgbLayout(pixels.data(), kEveryColourSide, kEveryColourSide, 3, c.from), c.from, c.to)) << c.what;
    ASSERT_TRUE(rows.allowWithinALevel()) << c.what;
    ASSERT_TRUE(rows.usesMatrixShaper()) << c.what;
    for (int y = 0; y < kEveryColourSide; ++y)
        ASSERT_TRUE(rows.convertRGB(y, pixels.data() + size_t(y) * kEveryColourSide * 3));
    const auto [largest, differing] = testimages::rgbDifference(pixels, expected);
    const int marked = rows.matrixShaper()->markedCells();
    std::printf("%s: largest difference %d, %zu of 16777216 colours differ, %d of %d cells left to the table\n",
                c.what, largest, differing, marked, MatrixShaper::kCells);
    EXPECT_LE(largest, 1) << c.what;
    EXPECT_LE(marked * 100, c.markedPercent * MatrixShaper::kCells) << c.what;
}

INSTANTIATE_TEST_SUITE_P(MatrixShaper, EveryColour, ::testing::Range(0, 4));

namespace {

// Every colour (a plane of one blue at a time) and random colours in short rows, three or four
// samples a pixel in and out, in place or not, through each of `forms`: the same bytes and the
// same colours left to the table.
void expectEveryFormAlike(const MatrixShaper& shaper, const std::vector<ShaperForm>& forms)
{
    struct Layout {
        int width, spp, outSpp;
        bool inPlace;
    };
    const Layout layouts[] = {{65536, 3, 3, false}, {65536, 4, 4, false}, {65536, 3, 4, false}, {65536, 4, 3, false},
                              {65536, 3, 3, true},  {1, 3, 4, false},     {7, 3, 3, true},      {15, 4, 4, false},
                              {17, 3, 3, false},    {33, 4, 3, false},    {1001, 3, 3, true},   {1001, 4, 4, true}};
    std::mt19937 random(7);
    const std::vector<uint8_t> colours = everyColour();
    for (const Layout& l : layouts) {
        for (int plane = 0; plane < 256; plane += l.width == 65536 ? 1 : 51) {
            // Every colour, a plane of one blue at a time, or random colours for the short rows.
            std::vector<uint8_t> in(size_t(l.width) * size_t(l.spp));
            for (int x = 0; x < l.width; ++x)
                for (int k = 0; k < l.spp; ++k)
                    in[size_t(x) * size_t(l.spp) + size_t(k)] =
                        k == 3 ? 255
                               : l.width == 65536 ? colours[(size_t(plane) * 65536 + size_t(x)) * 3 + size_t(k)]
                                                  : uint8_t(random());
            std::vector<std::vector<uint8_t>> outs;
            std::vector<std::vector<uint32_t>> missed;
            for (ShaperForm form : forms) {
                std::vector<uint8_t> out = l.inPlace ? in : std::vector<uint8_t>(size_t(l.width) * size_t(l.outSpp), 9);
                std::vector<uint32_t> colours(size_t(l.width) + 16);
                std::vector<int> at(size_t(l.width) + 16);
                int misses = 0;
                ASSERT_TRUE(shaper.row(l.inPlace ? out.data() : in.data(), l.spp, out.data(), l.outSpp, l.width,
                                       colours.data(), at.data(), misses, l.spp == 4, form));
                // Marked colours are written by the table afterwards: blank them in every form.
                std::vector<uint32_t> list;
                for (int i = 0; i < misses; ++i) {
                    list.push_back(colours[size_t(i)]);
                    list.push_back(uint32_t(at[size_t(i)]));
                    std::memset(out.data() + size_t(at[size_t(i)]) * size_t(l.outSpp), 0, size_t(l.outSpp));
                }
                outs.push_back(out);
                missed.push_back(list);
            }
            for (size_t f = 1; f < forms.size(); ++f) {
                ASSERT_EQ(outs[f], outs[0]) << "form " << f << " width " << l.width << " spp " << l.spp << " out "
                                            << l.outSpp << " plane " << plane;
                ASSERT_EQ(missed[f], missed[0]) << "form " << f << " width " << l.width << " plane " << plane;
            }
        }
    }
}

} // namespace

// The plain, AVX2 and AVX-512 forms give the same bytes and leave the same colours to the table,
// for every colour and for rows of any width, three or four samples a pixel in and out, in place;
// both ways between Adobe RGB and sRGB: into sRGB some marked cells lie off the faces of the cube
// (the widest form reads blocks and cells), into Adobe RGB all lie on them (it reads the faces
// alone).
TEST(MatrixShaper, EveryFormGivesTheSameBytes)
{
    ShaperRoad road;
    std::vector<ShaperForm> forms = {ShaperForm::Plain};
    if (detail::widestShaperForm() != ShaperForm::Plain)
        forms.push_back(ShaperForm::Avx2);
    if (detail::widestShaperForm() == ShaperForm::Avx512)
        forms.push_back(ShaperForm::Avx512);
    if (forms.size() == 1)
        GTEST_SKIP() << "no vector form on this processor";
    const std::vector<Conversion> all = conversions();
    const Conversion cases[] = {all[1], all[0]};
    std::shared_ptr<const MatrixShaper> shapers[2];
    for (int i = 0; i < 2; ++i) {
        const Conversion& c = cases[i];
        SCOPED_TRACE(c.what);
        // Set up on a layout without its pixels: the conversion itself is all this test reads.
        detail::RGBARows rows;
        ASSERT_TRUE(
            rows.initInOwnRows(rgbLayout(nullptr, kEveryColourSide, kEveryColourSide, 3, c.from), c.from, c.to));
        ASSERT_TRUE(rows.allowWithinALevel());
        ASSERT_TRUE(rows.usesMatrixShaper());
        shapers[i] = rows.matrixShaper();
        // The colours left to the table are part of what is compared.
        ASSERT_GT(shapers[i]->markedCells(), 0);
        ASSERT_NO_FATAL_FAILURE(expectEveryFormAlike(*shapers[i], forms));
    }
    EXPECT_TRUE(shapers[0]->markedInside);
    EXPECT_FALSE(shapers[1]->markedInside);

    // A fourth sample other than 255 stops every form, wherever it stands.
    const MatrixShaper& shaper = *shapers[0];
    for (int at : {0, 15, 16, 40, 1000}) {
        std::vector<uint8_t> in(size_t(1001) * 4, 128);
        in[size_t(at) * 4 + 3] = 254;
        for (ShaperForm form : forms) {
            std::vector<uint8_t> out(in.size());
            std::vector<uint32_t> colours(1001 + 16);
            std::vector<int> where(1001 + 16);
            int misses = 0;
            EXPECT_FALSE(shaper.row(in.data(), 4, out.data(), 4, 1001, colours.data(), where.data(), misses, true, form))
                << "alpha at " << at;
        }
    }
}

// Into Adobe RGB each channel hangs on at most two samples (the two spaces share their red and
// blue primaries), so the grid's own levels near black stand in for the curves there: of the
// 1141 cells that the steep foot of the 2.2 curve parted from the grid, a few dozen are left to
// the table. Into Display P3 nothing parts and nothing is taken. Every colour stays within a level
// (EveryColour) and every form alike (EveryFormGivesTheSameBytes) with the feet in place.
TEST(MatrixShaper, FeetNearBlackLeaveFewCellsToTheTable)
{
    ShaperRoad road;
    const std::vector<Conversion> all = conversions();
    struct Case {
        Conversion conversion;
        bool feet;
        int mostMarked;
    };
    const Case cases[] = {{all[0], true, 64}, {all[2], false, 0}};
    for (const Case& k : cases) {
        const Conversion& c = k.conversion;
        SCOPED_TRACE(c.what);
        detail::RGBARows rows;
        ASSERT_TRUE(rows.initInOwnRows(rgbLayout(nullptr, kEveryColourSide, kEveryColourSide, 3, c.from), c.from, c.to));
        ASSERT_TRUE(rows.allowWithinALevel());
        ASSERT_TRUE(rows.usesMatrixShaper());
        const MatrixShaper& shaper = *rows.matrixShaper();
        EXPECT_EQ(shaper.hasFeet, k.feet);
        EXPECT_LE(shaper.markedCells(), k.mostMarked);
        if (!k.feet)
            continue;
        // Red on red and green, green on itself, blue on blue and green.
        const int others[3] = {1, 1, 1};
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(shaper.footOther[ch], others[ch]) << "channel " << ch;
        // The feet are the 16-bit transform's levels: green's, which hangs on green alone, are
        // those of the greys of the same level.
        std::vector<uint8_t> colours;
        for (int v = 0; v < 8; ++v)
            colours.insert(colours.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
        const std::vector<uint8_t> expected = sixteenBitResults(c.from, c.to, colours);
        for (int v = 0; v < 8; ++v)
            EXPECT_EQ(int(shaper.feet[1][9 * v]), int(expected[size_t(v) * 3 + 1])) << "green " << v;
    }
}

// The blocks of 2 x 2 x 2 cells that the widest form looks up before a cell's own bit: a block's
// bit is set exactly where one of its cells is marked, so that no marked colour is taken for the
// curves' and no block sends its groups to the cells for nothing.
TEST(MatrixShaper, MarkedBlocksAreTheBlocksOfMarkedCells)
{
    ShaperRoad road;
    for (const Conversion& c : conversions()) {
        ASSERT_TRUE(c.from && c.to) << c.what;
        detail::RGBARows rows;
        ASSERT_TRUE(rows.initInOwnRows(rgbLayout(nullptr, kEveryColourSide, kEveryColourSide, 3, c.from), c.from, c.to));
        ASSERT_TRUE(rows.allowWithinALevel()) << c.what;
        ASSERT_TRUE(rows.usesMatrixShaper()) << c.what;
        const MatrixShaper& shaper = *rows.matrixShaper();
        int blocks = 0;
        for (int r = 0; r < 256; r += 16)
            for (int g = 0; g < 256; g += 16)
                for (int b = 0; b < 256; b += 16) {
                    bool any = false;
                    for (int cell = 0; cell < 8; ++cell)
                        any = any || shaper.marked(r + 8 * (cell & 1), g + 8 * ((cell >> 1) & 1), b + 8 * (cell >> 2));
                    const bool bit = (shaper.markedBlocks[MatrixShaper::blockByte(r, g, b)] >> MatrixShaper::blockBit(b)) & 1;
                    ASSERT_EQ(bit, any) << c.what << " block at " << r << ", " << g << ", " << b;
                    blocks += bit;
                }
        std::printf("%s: %d of 4096 blocks hold a marked cell\n", c.what, blocks);
        EXPECT_EQ(blocks > 0, shaper.markedCells() > 0) << c.what;
    }
}

// The faces of the cube (the cells with a sample below 8) that the widest form reads before any
// block: a face's bit is its cell's own, and the blocks are read only where a cell off the faces is
// marked. Into Adobe RGB every marked cell lies on a face, so that its rows take no gather at all.
TEST(MatrixShaper, MarkedFacesAreTheMarkedCellsWithASampleBelowEight)
{
    ShaperRoad road;
    for (const Conversion& c : conversions()) {
        ASSERT_TRUE(c.from && c.to) << c.what;
        detail::RGBARows rows;
        ASSERT_TRUE(
            rows.initInOwnRows(rgbLayout(nullptr, kEveryColourSide, kEveryColourSide, 3, c.from), c.from, c.to));
        ASSERT_TRUE(rows.allowWithinALevel()) << c.what;
        ASSERT_TRUE(rows.usesMatrixShaper()) << c.what;
        const MatrixShaper& shaper = *rows.matrixShaper();
        int onFaces = 0, offFaces = 0;
        for (int r = 0; r < 256; r += 8)
            for (int g = 0; g < 256; g += 8)
                for (int b = 0; b < 256; b += 8) {
                    const bool marked = shaper.marked(r, g, b);
                    const int rgb[3] = {r, g, b};
                    bool onFace = false;
                    for (int face = 0; face < 3; ++face) {
                        if (rgb[face] != 0)
                            continue;
                        const int u = face == 0 ? g : r, v = face == 2 ? g : b;
                        const bool bit =
                            (shaper.markedFaces[face][MatrixShaper::faceByte(u, v)] >> MatrixShaper::faceBit(u)) & 1;
                        ASSERT_EQ(bit, marked)
                            << c.what << " face " << face << " cell at " << r << ", " << g << ", " << b;
                        onFace = true;
                    }
                    onFaces += marked && onFace;
                    offFaces += marked && !onFace;
                }
        std::printf("%s: %d marked cells on the faces, %d off them\n", c.what, onFaces, offFaces);
        EXPECT_EQ(onFaces + offFaces, shaper.markedCells()) << c.what;
        EXPECT_EQ(shaper.markedInside, offFaces > 0) << c.what;
    }
}

namespace {

// An RGB matrix-shaper profile that also carries a LUT-based A2B0 tag (which lcms2 then takes for
// the perceptual intent): an identity pipeline, so that the table can still be built.
std::vector<uint8_t> sRGBWithLut()
{
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
    cmsToneCurve* identity = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {identity, identity, identity};
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, curves));
    cmsWriteTag(h, cmsSigAToB0Tag, lut);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", "sRGB with a LUT");
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsFreeToneCurve(identity);
    cmsPipelineFree(lut);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(h, bytes.data(), &size);
    cmsCloseProfile(h);
    return bytes;
}

} // namespace

// The curves are taken between two plain matrix-shaper profiles only, only for an image large
// enough to pay for their check, and only where results within a level are allowed: a profile with
// a LUT-based tag, a small image, or pixels the engine goes on to measure keep the table.
TEST(MatrixShaper, TakenOnlyBetweenTwoPlainMatrixShapers)
{
    ShaperRoad road;
    const ColorSpaceRef withLut = ColorSpace::fromICC(sRGBWithLut());
    ASSERT_TRUE(withLut);
    struct Case {
        const char* what;
        ColorSpaceRef from, to;
        int side;
        bool table, curves;
    } cases[] = {
        {"Adobe RGB to sRGB", ColorSpace::adobeRGB1998(), ColorSpace::sRGB(), 1024, true, true},
        {"sRGB to Display P3", ColorSpace::sRGB(), displayP3(), 1024, true, true},
        {"sRGB to ProPhoto", ColorSpace::sRGB(), ColorSpace::proPhotoRGB(), 1024, true, true},
        {"tabulated sRGB to Adobe RGB", ColorSpace::fromICC(lumivo::testsupport::tabulatedSRGBProfile()),
         ColorSpace::adobeRGB1998(), 1024, true, true},
        {"a LUT-based tag to Adobe RGB", withLut, ColorSpace::adobeRGB1998(), 1024, true, false},
        {"Adobe RGB to a LUT-based tag", ColorSpace::adobeRGB1998(), withLut, 1024, true, false},
        {"a small image", ColorSpace::adobeRGB1998(), ColorSpace::sRGB(), 1000, true, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.from && c.to) << c.what;
        detail::RGBARows rows;
        ASSERT_EQ(rows.initInOwnRows(rgbLayout(nullptr, c.side, c.side, 3, c.from), c.from, c.to), c.table) << c.what;
        EXPECT_FALSE(rows.usesMatrixShaper()) << c.what << ": exact until allowed otherwise";
        EXPECT_EQ(rows.allowWithinALevel(), c.curves) << c.what;
        EXPECT_EQ(rows.usesMatrixShaper(), c.curves) << c.what;
    }
}

// Rows with an alpha sample take the curves where every alpha is full, written apart or over their
// own pixels, and the 16-bit road where one is not: the first within a level of the table's bytes,
// the second exactly the bytes they had before.
TEST(MatrixShaper, RowsWithAnAlphaSampleTakeTheCurvesOnlyWhereOpaque)
{
    constexpr int kWidth = 1024, kHeight = 1024;
    std::mt19937 random(11);
    std::vector<uint8_t> rgba(size_t(kWidth) * kHeight * 4);
    for (uint8_t& v : rgba)
        v = uint8_t(random());
    std::vector<bool> partial(kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            rgba[(size_t(y) * kWidth + size_t(x)) * 4 + 3] = 255;
        // One pixel not opaque in every seventh row, at the start, in a group, at the end.
        partial[size_t(y)] = y % 7 == 3;
        if (partial[size_t(y)])
            rgba[(size_t(y) * kWidth + size_t(y * 37 % kWidth)) * 4 + 3] = 128;
    }
    const ColorSpaceRef from = ColorSpace::adobeRGB1998(), to = ColorSpace::sRGB();
    for (bool inPlace : {false, true}) {
        std::vector<uint8_t> outs[2];
        for (int curves = 0; curves < 2; ++curves) {
            ShaperRoad road;
            detail::setMatrixShaperEnabled(curves == 1);
            std::vector<uint8_t>& out = outs[curves];
            out = inPlace ? rgba : std::vector<uint8_t>(rgba.size(), 7);
            detail::RGBARows rows;
            std::string error;
            detail::ConvertTarget target;
            target.space = to;
            ASSERT_TRUE(rows.init(rgbLayout(inPlace ? out.data() : rgba.data(), kWidth, kHeight, 4, from, AlphaInfo::Last),
                                  target, error))
                << error;
            EXPECT_EQ(rows.allowWithinALevel(), curves == 1);
            ASSERT_EQ(rows.usesMatrixShaper(), curves == 1);
            bool opaque = true;
            for (int y = 0; y < kHeight; ++y)
                rows.convert(y, out.data() + size_t(y) * kWidth * 4, opaque);
            EXPECT_FALSE(opaque);
        }
        for (int y = 0; y < kHeight; ++y) {
            const uint8_t* table = outs[0].data() + size_t(y) * kWidth * 4;
            const uint8_t* mine = outs[1].data() + size_t(y) * kWidth * 4;
            if (partial[size_t(y)]) {
                ASSERT_EQ(std::memcmp(table, mine, size_t(kWidth) * 4), 0) << "row " << y << " in place " << inPlace;
                continue;
            }
            for (int k = 0; k < kWidth * 4; ++k)
                ASSERT_LE(std::abs(int(table[k]) - int(mine[k])), k % 4 == 3 ? 0 : 1)
                    << "row " << y << " sample " << k << " in place " << inPlace;
        }
    }
}
