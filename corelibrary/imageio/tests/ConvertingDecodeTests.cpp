// Decoding a JPEG with its rows converted into the working space as they come, and encoding one
// with its rows converted out of it just before they are encoded: the bytes must be those of the
// separate steps (decoding, then drawing the decoded image into its own rows; drawing into its own
// rows, then encoding), for every kind of file (tagged, untagged, tagged with the working space
// itself, not RGB), any width and any number of rows (a last batch of fewer than eight), in every
// form of the colour table.
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"
#include "testsupport/TestPhotos.h"
#include "TestImages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace imageio;

namespace {

// Random colours, with flat runs and full-range edges so that the table's corners are read too.
std::vector<uint8_t> noiseJpeg(int width, int height, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        const unsigned r = rng();
        rgb[i] = (r & 0x300) == 0 ? uint8_t((r & 1) ? 255 : 0) : uint8_t(r);
    }
    ImageRef image = createImage(rgb.data(), width, height, 8, 3, size_t(width) * 3, ColorModel::RGB,
                                 AlphaInfo::None, nullptr);
    Properties props;
    props.set(kDestQuality, PropertyValue(0.97));
    return image ? encodeImage(image, kTypeJPEG, props, nullptr) : std::vector<uint8_t>();
}

// The old road: the decoded image, then drawn into its own rows in `space` where it is opaque 8-bit
// RGB in another space.
std::vector<uint8_t> decodedThenDrawn(const std::vector<uint8_t>& jpeg, const ColorSpaceRef& space, bool& converted)
{
    std::unique_ptr<ImageSource> source = ImageSource::createWithData(jpeg);
    ImageRef image = source ? source->createImage(0) : nullptr;
    if (!image)
        return {};
    Image& own = const_cast<Image&>(*image);
    converted = image->model == ColorModel::RGB && image->samplesPerPixel == 3 && image->space &&
                !image->space->equals(*space);
    if (converted) {
        auto ctx = BitmapContext::create(own.pixels.data(), image->width, image->height, 8, image->bytesPerRow,
                                         space, false);
        if (!ctx || !ctx->drawImage(image->view(), {0, 0, double(image->width), double(image->height)}))
            return {};
    }
    return std::vector<uint8_t>(own.pixels.begin(), own.pixels.end());
}

TEST(ConvertingDecode, GivesTheBytesOfDecodingThenDrawingInOwnRows)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> icc; // empty: untagged
        bool grey = false;
        bool converts = true;
    };
    const Case cases[] = {
        {"adobe", lumivo::testsupport::adobeRGBProfile()},
        {"p3", lumivo::testsupport::displayP3Profile()},
        {"srgb-tagged", lumivo::testsupport::tabulatedSRGBProfile(), false, false},
        {"untagged", {}, false, false},
        {"grey", {}, true, false},
    };
    const int sizes[][2] = {{1, 1}, {17, 9}, {1003, 13}, {64, 16}, {333, 7}};
    const ColorSpaceRef target = ColorSpace::sRGB();
    for (const Case& c : cases) {
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            std::vector<uint8_t> jpeg = c.grey ? testimages::grayJpeg(w, h) : noiseJpeg(w, h, unsigned(w * 31 + h));
            ASSERT_FALSE(jpeg.empty());
            if (!c.icc.empty())
                jpeg = lumivo::testsupport::withIccProfile(jpeg, c.icc);
            // Each form of the colour table: the AVX-512 one, the AVX2 one, the scalar one.
            for (int form = 0; form < 3; ++form) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(w) + "x" + std::to_string(h) + " form " +
                             std::to_string(form));
                detail::setWideColourTableEnabled(form == 0);
                detail::setVectorColourTableEnabled(form < 2);
                bool oldConverted = false;
                const std::vector<uint8_t> expected = decodedThenDrawn(jpeg, target, oldConverted);
                ASSERT_FALSE(expected.empty());
                EXPECT_EQ(oldConverted, c.converts);

                std::unique_ptr<ImageSource> source = ImageSource::createWithData(jpeg);
                ASSERT_TRUE(source);
                ColorSpaceRef fileSpace;
                ImageRef image = source->createImageIn(target, fileSpace);
                ASSERT_TRUE(image);
                ImageRef plain = ImageSource::createWithData(jpeg)->createImage(0);
                ASSERT_TRUE(plain && fileSpace);
                // The file's space is what the plain decoding says; the image's says where its
                // pixels are.
                EXPECT_EQ(fileSpace->iccData(), plain->space->iccData());
                EXPECT_EQ(image->space != fileSpace, c.converts);
                if (c.converts) {
                    EXPECT_EQ(image->space, target);
                }
                EXPECT_EQ(image->width, w);
                EXPECT_EQ(image->height, h);
                EXPECT_EQ(image->bytesPerRow, plain->bytesPerRow);
                EXPECT_TRUE(std::vector<uint8_t>(image->pixels.begin(), image->pixels.end()) == expected);
            }
        }
    }
    detail::setWideColourTableEnabled(true);
    detail::setVectorColourTableEnabled(true);
}

TEST(ConvertingEncode, GivesTheBytesOfDrawingInOwnRowsThenEncoding)
{
    const ColorSpaceRef adobe = ColorSpace::fromICC(lumivo::testsupport::adobeRGBProfile());
    const ColorSpaceRef p3 = ColorSpace::fromICC(lumivo::testsupport::displayP3Profile());
    const ColorSpaceRef srgbTagged = ColorSpace::fromICC(lumivo::testsupport::tabulatedSRGBProfile());
    ASSERT_TRUE(adobe && p3 && srgbTagged);
    const int sizes[][2] = {{1, 1}, {17, 9}, {1003, 13}, {64, 16}, {333, 7}};
    struct Case {
        const char* name;
        ColorSpaceRef space;
        const char* type;
    };
    const Case cases[] = {{"adobe", adobe, kTypeJPEG}, {"p3", p3, kTypeJPEG}, {"srgb-tagged", srgbTagged, kTypeJPEG},
                          {"adobe-png", adobe, kTypePNG}};
    for (const Case& c : cases) {
        for (const auto& size : sizes) {
            const int w = size[0], h = size[1];
            std::mt19937 rng(unsigned(w * 7 + h));
            std::vector<uint8_t> rgb(size_t(w) * h * 3);
            for (auto& b : rgb) {
                const unsigned r = rng();
                b = (r & 0x300) == 0 ? uint8_t((r & 1) ? 255 : 0) : uint8_t(r);
            }
            Properties props;
            props.set(kDestQuality, PropertyValue(0.9));
            for (int form = 0; form < 3; ++form) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(w) + "x" + std::to_string(h) + " form " +
                             std::to_string(form));
                detail::setWideColourTableEnabled(form == 0);
                detail::setVectorColourTableEnabled(form < 2);
                // The separate steps.
                ImageRef drawn = createImage(rgb.data(), w, h, 8, 3, size_t(w) * 3, ColorModel::RGB, AlphaInfo::None,
                                             c.space);
                ASSERT_TRUE(drawn);
                Image& own = const_cast<Image&>(*drawn);
                auto ctx = BitmapContext::create(own.pixels.data(), w, h, 8, own.bytesPerRow, c.space, false);
                PixelView v = drawn->view();
                v.space = ColorSpace::sRGB();
                ASSERT_TRUE(ctx && ctx->drawImage(v, {0, 0, double(w), double(h)}));
                const std::vector<uint8_t> expected = encodeImage(drawn, c.type, props, nullptr);
                ASSERT_FALSE(expected.empty());
                // In one.
                ImageRef image = createImage(rgb.data(), w, h, 8, 3, size_t(w) * 3, ColorModel::RGB, AlphaInfo::None,
                                             c.space);
                std::string error;
                const std::vector<uint8_t> bytes =
                    encodeImageConverting(image, ColorSpace::sRGB(), c.type, props, nullptr, &error);
                EXPECT_TRUE(bytes == expected) << error;
                // The pixels are left converted, as the separate steps leave them.
                EXPECT_TRUE(std::vector<uint8_t>(image->pixels.begin(), image->pixels.end()) ==
                            std::vector<uint8_t>(drawn->pixels.begin(), drawn->pixels.end()));
            }
        }
    }
    detail::setWideColourTableEnabled(true);
    detail::setVectorColourTableEnabled(true);
}

// A file that cannot be decoded answers null with an error, as createImage() does.
TEST(ConvertingDecode, ACutFileIsAnErrorAsInThePlainDecoding)
{
    std::vector<uint8_t> jpeg =
        lumivo::testsupport::withIccProfile(noiseJpeg(200, 120, 3), lumivo::testsupport::adobeRGBProfile());
    jpeg.resize(jpeg.size() / 2);
    std::unique_ptr<ImageSource> source = ImageSource::createWithData(jpeg);
    ASSERT_TRUE(source);
    ColorSpaceRef fileSpace;
    EXPECT_FALSE(source->createImageIn(ColorSpace::sRGB(), fileSpace));
    EXPECT_FALSE(source->lastError().empty());
    EXPECT_FALSE(ImageSource::createWithData(jpeg)->createImage(0));
}

} // namespace
