// Colour conversion of decoded pixels: which profiles count as one space, the bound that the
// 8-bit transforms keep against the 16-bit ones, and the vector copy against its scalar twin.
#include "TestImages.h"
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"
#include "testsupport/TestPhotos.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

using namespace imageio;
using imageio::detail::ConvertTarget;

namespace {

ColorSpaceRef displayP3() { return ColorSpace::fromICC(lumivo::testsupport::displayP3Profile()); }
ColorSpaceRef tabulatedSRGB() { return ColorSpace::fromICC(lumivo::testsupport::tabulatedSRGBProfile()); }

// Every 8-bit RGB colour on a grid of step 3 (86^3 pixels), opaque, packed RGB.
std::vector<uint8_t> colourCube(int& width, int& height)
{
    std::vector<uint8_t> rgb;
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 3)
            for (int b = 0; b < 256; b += 3)
                rgb.insert(rgb.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    width = 86 * 86;
    height = 86;
    return rgb;
}

// The 16-bit conversion of 8-bit pixels as it was before any 8-bit transform: samples times 257,
// lcms2's 16-bit transform, each result rounded back to 8 bits.
std::vector<uint8_t> reference16(const std::vector<uint8_t>& rgb, const ColorSpace& from, const ColorSpace& to)
{
    cmsHPROFILE a = cmsOpenProfileFromMem(from.iccData().data(), cmsUInt32Number(from.iccData().size()));
    cmsHPROFILE b = cmsOpenProfileFromMem(to.iccData().data(), cmsUInt32Number(to.iccData().size()));
    cmsHTRANSFORM xf = cmsCreateTransform(a, TYPE_RGB_16, b, TYPE_RGB_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    std::vector<uint16_t> in(rgb.begin(), rgb.end()), out(rgb.size());
    for (auto& v : in) v = uint16_t(v * 257);
    cmsDoTransform(xf, in.data(), out.data(), cmsUInt32Number(rgb.size() / 3));
    cmsDeleteTransform(xf);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    std::vector<uint8_t> result(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        result[i] = uint8_t((uint32_t(out[i]) * 255u + 32767u) / 65535u);
    return result;
}

int largestDifference(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& rgb)
{
    int worst = 0;
    for (size_t i = 0; i < rgb.size() / 3; ++i)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(rgba[i * 4 + size_t(c)]) - int(rgb[i * 3 + size_t(c)])));
    return worst;
}

// The bytes of an RGB profile of one gamma for all three channels, D50 white.
std::vector<uint8_t> gammaProfileBytes(double gamma, const cmsCIExyYTRIPLE& primaries)
{
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (h && cmsSaveProfileToMem(h, nullptr, &size)) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(h, bytes.data(), &size))
            bytes.clear();
    }
    if (h)
        cmsCloseProfile(h);
    return bytes;
}

TEST(ColourConversion, ProfilesAreTheSameSpaceByWhatTheyDescribe)
{
    const ColorSpaceRef tabulated = tabulatedSRGB();
    ASSERT_TRUE(tabulated);
    ASSERT_NE(tabulated->iccData(), ColorSpace::sRGB()->iccData());
    EXPECT_TRUE(tabulated->equals(*ColorSpace::sRGB()));
    EXPECT_TRUE(ColorSpace::sRGB()->equals(*tabulated));
    EXPECT_TRUE(ColorSpace::fromICC(lumivo::testsupport::adobeRGBProfile())->equals(*ColorSpace::adobeRGB1998()));
    EXPECT_FALSE(displayP3()->equals(*ColorSpace::sRGB()));
    EXPECT_FALSE(ColorSpace::adobeRGB1998()->equals(*ColorSpace::sRGB()));
    EXPECT_FALSE(ColorSpace::proPhotoRGB()->equals(*ColorSpace::sRGB()));
    // Same primaries, another curve: another space.
    EXPECT_FALSE(displayP3()->equals(*ColorSpace::adobeRGB1998()));
}

// Profile bytes read again (the same photograph's properties, decoding and save; the next
// photograph of a batch) give the space already read; more profiles than are kept still each give
// their own space, from threads at once as well.
TEST(ColourConversion, TheSameProfileBytesGiveOneSpace)
{
    const std::vector<uint8_t> p3 = lumivo::testsupport::displayP3Profile();
    const ColorSpaceRef first = ColorSpace::fromICC(p3);
    ASSERT_TRUE(first);
    EXPECT_EQ(ColorSpace::fromICC(p3), first);
    EXPECT_EQ(ColorSpace::fromICC(std::vector<uint8_t>(p3)), first);

    // Twelve gamma spaces (more than are kept), each read twice in turn, then all again.
    std::vector<std::vector<uint8_t>> profiles;
    for (int i = 0; i < 12; ++i) {
        profiles.push_back(gammaProfileBytes(1.6 + 0.1 * i, {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}}));
        ASSERT_FALSE(profiles.back().empty());
    }
    std::vector<ColorSpaceRef> read;
    for (const auto& bytes : profiles) {
        read.push_back(ColorSpace::fromICC(bytes));
        ASSERT_TRUE(read.back());
        EXPECT_EQ(ColorSpace::fromICC(bytes), read.back());
    }
    ColorSpaceRef again;
    for (size_t i = 0; i < profiles.size(); ++i) {
        again = ColorSpace::fromICC(profiles[i]);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->iccData(), profiles[i]) << i;
        EXPECT_EQ(again->model(), ColorModel::RGB) << i;
        EXPECT_TRUE(again->equals(*read[i])) << i;
        for (size_t j = 0; j < profiles.size(); ++j) {
            if (j != i) {
                EXPECT_FALSE(again->equals(*read[j])) << i << " against " << j;
            }
        }
    }
    EXPECT_EQ(ColorSpace::fromICC(profiles.back()), again);

    // Bytes not read before, from eight threads at once: one space.
    const std::vector<uint8_t> fresh = gammaProfileBytes(2.45, {{0.68, 0.32, 1.0}, {0.265, 0.69, 1.0}, {0.15, 0.06, 1.0}});
    ASSERT_FALSE(fresh.empty());
    ColorSpaceRef byThread[8];
    std::vector<std::thread> threads;
    for (auto& space : byThread)
        threads.emplace_back([&space, &fresh] { space = ColorSpace::fromICC(fresh); });
    for (auto& t : threads)
        t.join();
    for (const ColorSpaceRef& space : byThread) {
        ASSERT_TRUE(space);
        EXPECT_EQ(space, byThread[0]);
    }
}

// An embedded sRGB IEC61966-2.1 is taken as it is; what the 16-bit transform between the two
// descriptions of sRGB would have made is at most one level away.
TEST(ColourConversion, EmbeddedSRGBIsNotConverted)
{
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = colourCube(w, h);
    ConvertTarget target;
    target.space = ColorSpace::sRGB();
    std::vector<uint8_t> out;
    bool opaque = false;
    std::string error;
    ASSERT_TRUE(detail::convertToRGBA(testimages::rgbView(rgb, w, h, 3, tabulatedSRGB()), target, out, opaque, error)) << error;
    EXPECT_TRUE(opaque);
    EXPECT_EQ(largestDifference(out, rgb), 0);
    EXPECT_LE(largestDifference(out, reference16(rgb, *tabulatedSRGB(), *ColorSpace::sRGB())), 1);
}

// 8-bit pixels go through 8-bit transforms: within one level of the 16-bit conversion on every
// colour of the cube, between sRGB and each wide space both ways.
TEST(ColourConversion, EightBitTransformsStayWithinOneLevelOfSixteenBit)
{
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = colourCube(w, h);
    const ColorSpaceRef spaces[] = {ColorSpace::adobeRGB1998(), displayP3(), ColorSpace::proPhotoRGB()};
    int worstOfAll = 0;
    for (const ColorSpaceRef& wide : spaces) {
        for (int inward = 0; inward < 2; ++inward) {
            const ColorSpaceRef from = inward ? wide : ColorSpace::sRGB();
            const ColorSpaceRef to = inward ? ColorSpace::sRGB() : wide;
            ConvertTarget target;
            target.space = to;
            std::vector<uint8_t> out;
            bool opaque = false;
            std::string error;
            ASSERT_TRUE(detail::convertToRGBA(testimages::rgbView(rgb, w, h, 3, from), target, out, opaque, error)) << error;
            const int worst = largestDifference(out, reference16(rgb, *from, *to));
            EXPECT_LE(worst, 1) << from->name() << " -> " << to->name();
            worstOfAll = std::max(worstOfAll, worst);
            for (size_t i = 0; i < size_t(w) * h; ++i)
                ASSERT_EQ(out[i * 4 + 3], 255);
        }
    }
    RecordProperty("largest_difference", worstOfAll);
    std::printf("largest difference of the 8-bit from the 16-bit conversion: %d level(s)\n", worstOfAll);
}

// Colours that repeat across rows and in runs, more of them than the colour table holds, so that
// colours share its slots: every pixel is what the 8-bit transform gives that colour on its own.
TEST(ColourConversion, RepeatedColoursGiveTheTransformsOwnResult)
{
    std::mt19937 rng(11);
    std::vector<uint8_t> palette(3 * 200000);
    for (auto& b : palette) b = uint8_t(rng());
    const int w = 613, h = 301;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const size_t c = (i % 7 == 0 ? rng() % 200000 : rng() % 64) * 3;
        std::memcpy(&rgb[i * 3], &palette[c], 3);
    }
    const ColorSpaceRef p3 = displayP3();
    ConvertTarget target;
    target.space = ColorSpace::sRGB();
    std::vector<uint8_t> out;
    bool opaque = false;
    std::string error;
    ASSERT_TRUE(detail::convertToRGBA(testimages::rgbView(rgb, w, h, 3, p3), target, out, opaque, error)) << error;
    // Each pixel alone, through the transform the conversion builds.
    cmsHPROFILE a = cmsOpenProfileFromMem(p3->iccData().data(), cmsUInt32Number(p3->iccData().size()));
    cmsHPROFILE b = cmsOpenProfileFromMem(ColorSpace::sRGB()->iccData().data(),
                                          cmsUInt32Number(ColorSpace::sRGB()->iccData().size()));
    cmsHTRANSFORM xf = cmsCreateTransform(a, TYPE_RGB_8, b, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_FORCE_CLUT);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        uint8_t alone[3];
        cmsDoTransform(xf, &rgb[i * 3], alone, 1);
        ASSERT_EQ(out[i * 4], alone[0]) << i;
        ASSERT_EQ(out[i * 4 + 1], alone[1]) << i;
        ASSERT_EQ(out[i * 4 + 2], alone[2]) << i;
        ASSERT_EQ(out[i * 4 + 3], 255) << i;
    }
    cmsDeleteTransform(xf);
    cmsCloseProfile(a);
    cmsCloseProfile(b);
    EXPECT_LE(largestDifference(out, reference16(rgb, *p3, *ColorSpace::sRGB())), 1);
}

// A premultiplied bitmap with transparent pixels keeps the 16-bit road for those rows: its result
// is the one the 16-bit transform gives, opaque rows beside it within one level.
TEST(ColourConversion, RowsWithAlphaKeepTheSixteenBitRoad)
{
    const int w = 37, h = 9;
    std::mt19937 rng(7);
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const bool seeThrough = (i / 4) / w % 2 == 1;
        const uint8_t a = seeThrough ? uint8_t(rng() % 256) : 255;
        for (int c = 0; c < 3; ++c)
            rgba[i + size_t(c)] = uint8_t(rng() % (a + 1));
        rgba[i + 3] = a;
    }
    PixelView v = testimages::rgbView(rgba, w, h, 4, ColorSpace::sRGB());
    v.alpha = AlphaInfo::PremultipliedLast;
    ConvertTarget eight;
    eight.space = ColorSpace::adobeRGB1998();
    ConvertTarget sixteen = eight;
    sixteen.bits = 16;
    std::vector<uint8_t> out8, out16;
    bool opaque8 = true, opaque16 = true;
    std::string error;
    ASSERT_TRUE(detail::convertToRGBA(v, eight, out8, opaque8, error));
    ASSERT_TRUE(detail::convertToRGBA(v, sixteen, out16, opaque16, error));
    EXPECT_FALSE(opaque8);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const size_t i = (size_t(y) * w + x) * 4 + size_t(c);
                uint16_t s16;
                std::memcpy(&s16, out16.data() + i * 2, 2);
                const int expected = int((uint32_t(s16) * 255u + 32767u) / 65535u);
                if (y % 2 == 1)
                    ASSERT_EQ(int(out8[i]), expected) << x << "," << y << " sample " << c;
                else
                    ASSERT_LE(std::abs(int(out8[i]) - expected), 1) << x << "," << y << " sample " << c;
            }
}

// The SSSE3 copy of RGB into RGBA gives its scalar twin's bytes, on odd widths and row padding.
TEST(ColourConversion, VectorCopyEqualsScalarTwin)
{
    std::mt19937 rng(49);
    for (int spp : {3, 4}) {
        for (int w : {1, 5, 6, 7, 17, 255, 1001}) {
            const int h = 3 + w % 5;
            const size_t stride = size_t(w) * spp + size_t(w % 3);
            std::vector<uint8_t> pixels(stride * h);
            for (auto& b : pixels) b = uint8_t(rng());
            PixelView v = testimages::rgbView(pixels, w, h, spp, nullptr);
            v.bytesPerRow = stride;
            ConvertTarget target;
            std::vector<uint8_t> vector, scalar;
            bool opaque = true;
            std::string error;
            detail::setVectorCopiesEnabled(true);
            ASSERT_TRUE(detail::convertToRGBA(v, target, vector, opaque, error));
            detail::setVectorCopiesEnabled(false);
            ASSERT_TRUE(detail::convertToRGBA(v, target, scalar, opaque, error));
            detail::setVectorCopiesEnabled(true);
            ASSERT_EQ(vector, scalar) << "spp " << spp << " width " << w;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(scalar[(size_t(y) * w + x) * 4 + size_t(c)], pixels[y * stride + size_t(x) * spp + size_t(c)]);
                    ASSERT_EQ(scalar[(size_t(y) * w + x) * 4 + 3], 255);
                }
        }
    }
}

// Drawing at a whole-pixel offset converts straight into the surface's rows: the same pixels as
// the conversion, composited over what is there where alpha is not full, clipped at the edges.
TEST(ColourConversion, UnscaledDrawingMatchesTheConversion)
{
    const int w = 23, h = 11, W = 30, H = 14;
    std::mt19937 rng(3);
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        // Odd rows hold see-through pixels; even rows are opaque throughout.
        const uint8_t a = ((i / 4) / w) % 2 == 1 && (i / 4) % 3 == 0 ? uint8_t(rng() % 256) : 255;
        for (int c = 0; c < 3; ++c)
            rgba[i + size_t(c)] = uint8_t(rng() % (a + 1));
        rgba[i + 3] = a;
    }
    PixelView v = testimages::rgbView(rgba, w, h, 4, displayP3());
    v.alpha = AlphaInfo::PremultipliedLast;
    ConvertTarget target;
    target.space = ColorSpace::sRGB();
    std::vector<uint8_t> conv;
    bool opaque = true;
    std::string error;
    ASSERT_TRUE(detail::convertToRGBA(v, target, conv, opaque, error));
    for (const int offset : {0, 12, -5}) {
        std::vector<uint8_t> surface(size_t(W) * H * 4, 40);
        auto ctx = BitmapContext::create(surface.data(), W, H, 8, size_t(W) * 4, ColorSpace::sRGB());
        ASSERT_TRUE(ctx->drawImage(v, {double(offset), double(offset / 2), double(w), double(h)}));
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int u = x - offset, t = y - offset / 2;
                const uint8_t* d = surface.data() + (size_t(y) * W + x) * 4;
                if (u < 0 || t < 0 || u >= w || t >= h) {
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(d[c], 40) << x << "," << y;
                    continue;
                }
                const uint8_t* s = conv.data() + (size_t(t) * w + u) * 4;
                const uint32_t a = s[3], inv = 255 - a;
                for (int c = 0; c < 4; ++c) {
                    const uint32_t sv = c < 3 ? s[c] : a;
                    const uint32_t expected = a == 255 ? (c < 3 ? s[c] : 255)
                                              : a == 0 ? 40
                                                       : std::min(255u, sv + (40 * inv + 127) / 255);
                    ASSERT_EQ(d[c], expected) << x << "," << y << " sample " << c << " offset " << offset;
                }
            }
    }
}

} // namespace

namespace {

// The three forms of the colour table: AVX-512 (where the processor has it, else AVX2), AVX2 and
// scalar.
enum class TableForm { Wide, Avx2, Scalar };

void useTableForm(TableForm form)
{
    detail::setVectorColourTableEnabled(form != TableForm::Scalar);
    detail::setWideColourTableEnabled(form == TableForm::Wide);
}

// lcms2's 16-bit transform between two spaces, kept for many rows.
class Sixteen {
public:
    Sixteen(const ColorSpace& from, const ColorSpace& to)
    {
        m_a = cmsOpenProfileFromMem(from.iccData().data(), cmsUInt32Number(from.iccData().size()));
        m_b = cmsOpenProfileFromMem(to.iccData().data(), cmsUInt32Number(to.iccData().size()));
        m_xf = cmsCreateTransform(m_a, TYPE_RGB_16, m_b, TYPE_RGB_16, INTENT_PERCEPTUAL, 0);
    }
    ~Sixteen()
    {
        cmsDeleteTransform(m_xf);
        cmsCloseProfile(m_a);
        cmsCloseProfile(m_b);
    }
    // 8-bit RGB through the 16-bit transform (samples times 257), rounded back to 8 bits.
    std::vector<uint8_t> eight(const std::vector<uint8_t>& rgb) const
    {
        std::vector<uint16_t> in(rgb.begin(), rgb.end()), out(rgb.size());
        for (auto& v : in) v = uint16_t(v * 257);
        cmsDoTransform(m_xf, in.data(), out.data(), cmsUInt32Number(rgb.size() / 3));
        std::vector<uint8_t> result(out.size());
        for (size_t i = 0; i < out.size(); ++i)
            result[i] = uint8_t((uint32_t(out[i]) * 255u + 32767u) / 65535u);
        return result;
    }

private:
    cmsHPROFILE m_a = nullptr, m_b = nullptr;
    cmsHTRANSFORM m_xf = nullptr;
};

std::vector<uint8_t> converted(const PixelView& v, const ColorSpaceRef& to)
{
    ConvertTarget target;
    target.space = to;
    std::vector<uint8_t> out;
    bool opaque = false;
    std::string error;
    EXPECT_TRUE(detail::convertToRGBA(v, target, out, opaque, error)) << error;
    return out;
}

} // namespace

// Rows set up to convert in their own bytes (a decoding before its pixels exist, an encoding):
// only opaque 8-bit RGB of three samples between two spaces the colour table joins; rows set up
// without pixels and moved onto them give the conversion's own bytes.
TEST(ColourConversion, RowsInTheirOwnBytesTakeOnlyTheColourTablesRoad)
{
    const int w = 37, h = 3;
    std::mt19937 rng(11);
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (auto& b : rgb) b = uint8_t(rng());
    const ColorSpaceRef adobe = ColorSpace::adobeRGB1998(), srgb = ColorSpace::sRGB();
    struct Case {
        const char* what;
        int bits, spp;
        AlphaInfo alpha;
        ColorModel model;
        ColorSpaceRef from, to;
        bool taken;
    };
    const Case cases[] = {
        {"Adobe RGB into sRGB", 8, 3, AlphaInfo::None, ColorModel::RGB, adobe, srgb, true},
        {"sRGB into Display P3", 8, 3, AlphaInfo::None, ColorModel::RGB, srgb, displayP3(), true},
        {"one space", 8, 3, AlphaInfo::None, ColorModel::RGB, srgb, tabulatedSRGB(), false},
        {"four samples", 8, 4, AlphaInfo::NoneSkipLast, ColorModel::RGB, adobe, srgb, false},
        {"alpha", 8, 4, AlphaInfo::Last, ColorModel::RGB, adobe, srgb, false},
        {"sixteen bits", 16, 3, AlphaInfo::None, ColorModel::RGB, adobe, srgb, false},
        {"grey", 8, 1, AlphaInfo::None, ColorModel::Gray, ColorSpace::genericGray(), srgb, false},
        {"no source space", 8, 3, AlphaInfo::None, ColorModel::RGB, nullptr, srgb, false},
        {"no target space", 8, 3, AlphaInfo::None, ColorModel::RGB, adobe, nullptr, false},
    };
    for (const Case& c : cases) {
        PixelView layout = testimages::rgbView(rgb, w, h, 3, nullptr);
        layout.data = nullptr;
        layout.bitsPerComponent = c.bits;
        layout.samplesPerPixel = c.spp;
        layout.bytesPerRow = size_t(w) * c.spp * (c.bits / 8);
        layout.alpha = c.alpha;
        layout.model = c.model;
        detail::RGBARows rows;
        ASSERT_EQ(rows.initInOwnRows(layout, c.from, c.to), c.taken) << c.what;
        if (!c.taken)
            continue;
        std::vector<uint8_t> own = rgb;
        rows.rebase(own.data());
        for (int y = 0; y < h; ++y)
            ASSERT_TRUE(rows.convertRGB(y, own.data() + size_t(y) * w * 3)) << c.what;
        const std::vector<uint8_t> expected = converted(testimages::rgbView(rgb, w, h, 3, c.from), c.to);
        for (size_t i = 0; i < size_t(w) * h; ++i)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(own[i * 3 + size_t(k)], expected[i * 4 + size_t(k)]) << c.what << " pixel " << i;
    }
}

// Every one of the 2^24 8-bit colours, between sRGB and Adobe RGB and Display P3 both ways: the
// 8-bit conversion stays within one level of the 16-bit transform of the same colours, and its
// vector form gives the scalar form's bytes.
TEST(ColourConversion, EveryColourStaysWithinOneLevelOfSixteenBitInBothForms)
{
    // The table's own forms, not the matrix-shaper curves in front of it (on where the kept results
    // are not), until the test ends, passed or not.
    struct TableItself {
        TableItself() { detail::setMatrixShaperEnabled(false); }
        ~TableItself() { detail::setMatrixShaperEnabled(true); }
    } tableItself;
    const ColorSpaceRef wide[] = {ColorSpace::adobeRGB1998(), displayP3()};
    int worstOfAll = 0;
    // Sixteen reds a conversion: one row of every green and blue for each.
    constexpr int kReds = 16;
    std::vector<uint8_t> rgb(size_t(65536) * kReds * 3);
    for (const ColorSpaceRef& w : wide) {
        for (int inward = 0; inward < 2; ++inward) {
            const ColorSpaceRef from = inward ? w : ColorSpace::sRGB();
            const ColorSpaceRef to = inward ? ColorSpace::sRGB() : w;
            const Sixteen reference(*from, *to);
            // The 8-bit road as it was before the table: lcms2's own 8-bit transform on its grid.
            cmsHPROFILE pa = cmsOpenProfileFromMem(from->iccData().data(), cmsUInt32Number(from->iccData().size()));
            cmsHPROFILE pb = cmsOpenProfileFromMem(to->iccData().data(), cmsUInt32Number(to->iccData().size()));
            cmsHTRANSFORM before = cmsCreateTransform(pa, TYPE_RGB_8, pb, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_FORCE_CLUT);
            std::vector<uint8_t> previous(rgb.size());
            int worst = 0, worstBefore = 0;
            for (int r = 0; r < 256; r += kReds) {
                for (int i = 0; i < 65536 * kReds; ++i) {
                    rgb[size_t(i) * 3] = uint8_t(r + (i >> 16));
                    rgb[size_t(i) * 3 + 1] = uint8_t(i >> 8);
                    rgb[size_t(i) * 3 + 2] = uint8_t(i);
                }
                const PixelView v = testimages::rgbView(rgb, 65536, kReds, 3, from);
                if (r == 0) {
                    detail::RGBARows rows;
                    std::string error;
                    ConvertTarget target;
                    target.space = to;
                    ASSERT_TRUE(rows.init(v, target, error));
                    ASSERT_TRUE(rows.usesColourTable()) << from->name() << " -> " << to->name();
                }
                useTableForm(TableForm::Wide);
                const std::vector<uint8_t> vector = converted(v, to);
                useTableForm(TableForm::Avx2);
                const std::vector<uint8_t> avx2 = converted(v, to);
                useTableForm(TableForm::Scalar);
                const std::vector<uint8_t> scalar = converted(v, to);
                useTableForm(TableForm::Wide);
                ASSERT_EQ(vector, scalar) << from->name() << " -> " << to->name() << ", red " << r;
                ASSERT_EQ(avx2, scalar) << from->name() << " -> " << to->name() << ", red " << r;
                worst = std::max(worst, largestDifference(vector, reference.eight(rgb)));
                cmsDoTransform(before, rgb.data(), previous.data(), 65536 * kReds);
                worstBefore = std::max(worstBefore, largestDifference(vector, previous));
                for (int i = 0; i < 65536 * kReds; ++i)
                    ASSERT_EQ(vector[size_t(i) * 4 + 3], 255);
            }
            cmsDeleteTransform(before);
            cmsCloseProfile(pa);
            cmsCloseProfile(pb);
            EXPECT_LE(worst, 1) << from->name() << " -> " << to->name();
            EXPECT_LE(worstBefore, 1) << from->name() << " -> " << to->name();
            std::printf("%s -> %s over all 2^24 colours, largest difference from the 16-bit transform: %d, "
                        "from lcms2's 8-bit transform: %d\n",
                        from->name().c_str(), to->name().c_str(), worst, worstBefore);
            worstOfAll = std::max(worstOfAll, worst);
        }
    }
    RecordProperty("largest_difference", worstOfAll);
}

// The vector form against the scalar one on rows of random colours of every width around its
// step of eight pixels, three or four samples a pixel (the fourth skipped or a full alpha), rows
// with padding, written as RGBA and as RGB: the same bytes, and those of the 16-bit transform
// rounded to 8 bits.
TEST(ColourConversion, VectorColourTableEqualsScalarTwin)
{
    std::mt19937 rng(2024);
    const ColorSpaceRef p3 = displayP3();
    const std::pair<ColorSpaceRef, ColorSpaceRef> pairs[] = {{ColorSpace::adobeRGB1998(), ColorSpace::sRGB()},
                                                             {ColorSpace::sRGB(), p3}};
    for (const auto& pair : pairs) {
        const Sixteen reference(*pair.first, *pair.second);
        for (int spp : {3, 4}) {
            for (int w : {1, 2, 7, 8, 9, 10, 11, 15, 16, 17, 18, 19, 21, 22, 23, 31, 32, 33, 34, 47, 48, 49, 255, 1001}) {
                const int h = 2 + w % 3;
                const size_t stride = size_t(w) * spp + size_t(w % 5);
                std::vector<uint8_t> pixels(stride * h);
                for (auto& b : pixels) b = uint8_t(rng());
                PixelView v = testimages::rgbView(pixels, w, h, spp, pair.first);
                v.bytesPerRow = stride;
                if (spp == 4 && w % 2) {
                    // A straight alpha that is full everywhere.
                    v.alpha = AlphaInfo::Last;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            pixels[y * stride + size_t(x) * 4 + 3] = 255;
                }
                useTableForm(TableForm::Wide);
                const std::vector<uint8_t> vector = converted(v, pair.second);
                useTableForm(TableForm::Avx2);
                const std::vector<uint8_t> avx2 = converted(v, pair.second);
                useTableForm(TableForm::Scalar);
                const std::vector<uint8_t> scalar = converted(v, pair.second);
                useTableForm(TableForm::Wide);
                ASSERT_EQ(vector, scalar) << "spp " << spp << " width " << w;
                ASSERT_EQ(avx2, scalar) << "spp " << spp << " width " << w;
                // The same rows written as RGB.
                std::vector<uint8_t> rgbOut[3];
                for (int form = 0; form < 3; ++form) {
                    useTableForm(TableForm(form));
                    rgbOut[form].assign(size_t(w) * h * 3, 0);
                    auto ctx = BitmapContext::create(rgbOut[form].data(), w, h, 8, size_t(w) * 3, pair.second, false);
                    ASSERT_TRUE(ctx && ctx->drawImage(v, {0, 0, double(w), double(h)}));
                }
                useTableForm(TableForm::Wide);
                ASSERT_EQ(rgbOut[0], rgbOut[2]) << "spp " << spp << " width " << w;
                ASSERT_EQ(rgbOut[1], rgbOut[2]) << "spp " << spp << " width " << w;
                for (size_t i = 0; i < size_t(w) * h; ++i)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(rgbOut[0][i * 3 + size_t(c)], scalar[i * 4 + size_t(c)]);
                std::vector<uint8_t> packed;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < 3; ++c)
                            packed.push_back(pixels[y * stride + size_t(x) * spp + size_t(c)]);
                const std::vector<uint8_t> expected = reference.eight(packed);
                for (size_t i = 0; i < size_t(w) * h; ++i) {
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(scalar[i * 4 + size_t(c)], expected[i * 3 + size_t(c)]) << "spp " << spp << " width " << w;
                    ASSERT_EQ(scalar[i * 4 + 3], 255);
                }
            }
        }
    }
}

// Drawing opaque 8-bit pixels into an RGB surface, or into the very rows they are in (RGB into
// RGB, RGBA into RGBA), gives the conversion's own colours, in both forms of the colour table.
TEST(ColourConversion, DrawingIntoRGBRowsAndInPlaceGivesTheConversion)
{
    std::mt19937 rng(5);
    const int w = 1003, h = 5;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (auto& b : rgb) b = uint8_t(rng());
    const std::pair<ColorSpaceRef, ColorSpaceRef> pairs[] = {{ColorSpace::adobeRGB1998(), ColorSpace::sRGB()},
                                                             {ColorSpace::sRGB(), displayP3()}};
    for (const auto& pair : pairs) {
        const std::vector<uint8_t> rgba = converted(testimages::rgbView(rgb, w, h, 3, pair.first), pair.second);
        for (TableForm form : {TableForm::Wide, TableForm::Avx2, TableForm::Scalar}) {
            useTableForm(form);
            const Rect whole{0, 0, double(w), double(h)};
            // Into another RGB surface whose rows are padded.
            const size_t stride = size_t(w) * 3 + 7;
            std::vector<uint8_t> surface(stride * h, 9);
            auto ctx = BitmapContext::create(surface.data(), w, h, 8, stride, pair.second, false);
            ASSERT_TRUE(ctx && ctx->drawImage(testimages::rgbView(rgb, w, h, 3, pair.first), whole));
            // In place in RGB rows.
            std::vector<uint8_t> own = rgb;
            auto inPlace = BitmapContext::create(own.data(), w, h, 8, size_t(w) * 3, pair.second, false);
            ASSERT_TRUE(inPlace && inPlace->drawImage(testimages::rgbView(own, w, h, 3, pair.first), whole));
            // In place in opaque RGBA rows, as a bitmap with alpha is drawn.
            std::vector<uint8_t> four(size_t(w) * h * 4);
            for (size_t i = 0; i < size_t(w) * h; ++i) {
                std::memcpy(&four[i * 4], &rgb[i * 3], 3);
                four[i * 4 + 3] = 255;
            }
            PixelView fourView = testimages::rgbView(four, w, h, 4, pair.first);
            fourView.alpha = AlphaInfo::PremultipliedLast;
            auto inPlace4 = BitmapContext::create(four.data(), w, h, 8, size_t(w) * 4, pair.second, true);
            ASSERT_TRUE(inPlace4 && inPlace4->drawImage(fourView, whole));
            EXPECT_EQ(four, rgba);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c) {
                        const uint8_t expected = rgba[(size_t(y) * w + x) * 4 + size_t(c)];
                        ASSERT_EQ(surface[y * stride + size_t(x) * 3 + size_t(c)], expected) << x << "," << y;
                        ASSERT_EQ(own[(size_t(y) * w + x) * 3 + size_t(c)], expected) << x << "," << y;
                    }
            for (int y = 0; y < h; ++y)
                for (size_t pad = size_t(w) * 3; pad < stride; ++pad)
                    ASSERT_EQ(surface[y * stride + pad], 9);
        }
        useTableForm(TableForm::Wide);
    }
}

// A row whose alpha is full everywhere but at one pixel keeps the 16-bit road, wherever that pixel
// stands: the vector test of the row's alpha answers as its scalar twin does, and the pixel comes
// out unpremultiplied and converted as the 16-bit transform gives it.
TEST(ColourConversion, OneSeeThroughPixelAnywhereKeepsTheRowOnTheSixteenBitRoad)
{
    std::mt19937 rng(77);
    for (int w : {1, 7, 8, 9, 15, 16, 17, 31, 33, 70}) {
        std::vector<uint8_t> base(size_t(w) * 4);
        for (size_t i = 0; i < base.size(); i += 4) {
            for (int c = 0; c < 3; ++c)
                base[i + size_t(c)] = uint8_t(rng());
            base[i + 3] = 255;
        }
        for (int at = 0; at < w; ++at) {
            std::vector<uint8_t> row = base;
            for (int c = 0; c < 3; ++c)
                row[size_t(at) * 4 + size_t(c)] = uint8_t(row[size_t(at) * 4 + size_t(c)] / 2);
            row[size_t(at) * 4 + 3] = 128;
            PixelView v = testimages::rgbView(row, w, 1, 4, ColorSpace::adobeRGB1998());
            v.alpha = AlphaInfo::PremultipliedLast;
            ConvertTarget eight, sixteen;
            eight.space = sixteen.space = ColorSpace::sRGB();
            sixteen.bits = 16;
            std::vector<uint8_t> vector, scalar, wide;
            bool opaque = true;
            std::string error;
            detail::setVectorCopiesEnabled(true);
            ASSERT_TRUE(detail::convertToRGBA(v, eight, vector, opaque, error));
            EXPECT_FALSE(opaque);
            detail::setVectorCopiesEnabled(false);
            ASSERT_TRUE(detail::convertToRGBA(v, eight, scalar, opaque, error));
            detail::setVectorCopiesEnabled(true);
            ASSERT_EQ(vector, scalar) << "width " << w << " at " << at;
            ASSERT_TRUE(detail::convertToRGBA(v, sixteen, wide, opaque, error));
            for (size_t i = 0; i < size_t(w) * 4; ++i) {
                uint16_t s16;
                std::memcpy(&s16, wide.data() + i * 2, 2);
                ASSERT_EQ(int(vector[i]), int((uint32_t(s16) * 255u + 32767u) / 65535u)) << "width " << w << " at " << at;
            }
        }
    }
}
