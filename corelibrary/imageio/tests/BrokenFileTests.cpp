// Damaged files of tests/broken/ (each described in its README line) read and written back through
// the real entry points: what each one used to break is checked where it broke.
#include "TestImages.h"
#include "imageio/ImageIO.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace imageio;

namespace {

std::string brokenFile(const std::string& name)
{
    return std::string(LUMIVO_SOURCE_DIR) + "/corelibrary/imageio/tests/broken/" + name;
}

// The resolution a written file states, 0 when it states none.
double writtenResolution(const std::vector<uint8_t>& file)
{
    auto source = ImageSource::createWithData(file);
    if (!source)
        return -1;
    const PropertyValue* dpi = source->properties().find(kPropDPIWidth);
    return dpi ? dpi->toDouble() : 0;
}

// A resolution beyond what PNG and BMP can store (31 bits of pixels per metre) is left out, or
// given the format's default, rather than wrapped into some other resolution; JPEG's likewise.
TEST(DamagedFiles, ResolutionBeyondTheFormatIsNotWrapped)
{
    auto source = ImageSource::createWithFile(brokenFile("exif-resolution-beyond-31-bits.jpg"));
    ASSERT_TRUE(source);
    const Properties fromFile = source->properties();
    ASSERT_TRUE(fromFile.find(kPropDPIWidth));
    ASSERT_DOUBLE_EQ(fromFile.find(kPropDPIWidth)->toDouble(), 4e9);

    Properties sane;
    sane.set(kPropDPIWidth, PropertyValue(300.0));
    sane.set(kPropDPIHeight, PropertyValue(300.0));
    Properties notANumber;
    notANumber.set(kPropDPIWidth, PropertyValue(300.0));
    notANumber.set(kPropDPIHeight, PropertyValue(std::nan("")));
    struct Case {
        const char* what;
        const Properties& props;
        const char* type;
        double expected; // 0: no resolution stated
    } cases[] = {
        {"file's resolution, PNG", fromFile, kTypePNG, 0},
        {"file's resolution, BMP", fromFile, kTypeBMP, 72},
        {"no number, PNG", notANumber, kTypePNG, 0},
        {"no number, BMP", notANumber, kTypeBMP, 72},
        {"300 dpi, PNG", sane, kTypePNG, 300},
        {"300 dpi, BMP", sane, kTypeBMP, 300},
    };
    const ImageRef image = testimages::pattern(8, 8);
    for (const Case& c : cases) {
        std::string error;
        const std::vector<uint8_t> file = encodeImage(image, c.type, c.props, nullptr, &error);
        ASSERT_FALSE(file.empty()) << c.what << ": " << error;
        EXPECT_NEAR(writtenResolution(file), c.expected, 0.05) << c.what;
    }

    // JPEG's JFIF header holds 16 bits of dots per inch: a resolution that rounds past them
    // leaves libjpeg's default (no unit, aspect 1:1) rather than a density of 0.
    struct JfifCase {
        double dpi;
        int unit, density;
    } jfifCases[] = {{65535.7, 0, 1}, {65535.4, 1, 65535}, {300, 1, 300}};
    for (const JfifCase& c : jfifCases) {
        Properties props;
        props.set(kPropDPIWidth, PropertyValue(c.dpi));
        props.set(kPropDPIHeight, PropertyValue(c.dpi));
        const std::vector<uint8_t> file = encodeImage(image, kTypeJPEG, props, nullptr);
        // The JFIF segment follows the start marker: FF E0, length, "JFIF\0", version, unit, X, Y.
        ASSERT_GT(file.size(), 18u);
        ASSERT_EQ(std::string(file.begin() + 6, file.begin() + 11), std::string("JFIF\0", 5));
        EXPECT_EQ(file[13], c.unit) << c.dpi;
        EXPECT_EQ(file[14] << 8 | file[15], c.density) << c.dpi;
        EXPECT_EQ(file[16] << 8 | file[17], c.density) << c.dpi;
    }
}

// Scans repeated without end are refused before they keep the decoder busy; the same file with
// fewer of them decodes, so the count is what refuses it.
TEST(DamagedFiles, EndlessProgressiveScansAreRefused)
{
    const std::vector<uint8_t> file = testimages::readFile(brokenFile("jpeg-1100-scans.jpg"));
    ASSERT_GT(file.size(), 2u + 200 * 16);
    // The file ends in its last scan (16 bytes) repeated, then the end marker.
    std::vector<uint8_t> fewer(file.begin(), file.end() - 2 - 200 * 16);
    fewer.insert(fewer.end(), {0xFF, 0xD9});
    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        bool refused;
    } cases[] = {{"1106 scans", file, true}, {"906 scans", fewer, false}};
    for (const Case& c : cases) {
        auto source = ImageSource::createWithData(c.bytes);
        ASSERT_TRUE(source) << c.what;
        ImageRef image = source->createImage();
        ColorSpaceRef fileSpace;
        ImageRef converted = source->createImageIn(ColorSpace::sRGB(), fileSpace);
        if (c.refused) {
            EXPECT_FALSE(image) << c.what;
            EXPECT_FALSE(converted) << c.what;
            EXPECT_NE(source->lastError().find("scans"), std::string::npos) << c.what << ": " << source->lastError();
        } else {
            ASSERT_TRUE(image) << c.what << ": " << source->lastError();
            EXPECT_EQ(image->width, 8);
            EXPECT_TRUE(converted) << c.what;
        }
    }
}

// A BMP or GIF cut short is an error: the reader would answer with the image so far, a BMP's
// missing rows whatever the memory held.
TEST(DamagedFiles, CutBmpAndGifFilesAreErrors)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> whole;
    } cases[] = {
        {"BMP", encodeImage(testimages::pattern(16, 12), kTypeBMP, Properties(), nullptr)},
        {"run-length BMP", testimages::readFile(brokenFile("whole-rle8.bmp"))},
        {"GIF", testimages::readFile(brokenFile("whole.gif"))},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.whole.size(), 100u) << c.what;
        auto whole = ImageSource::createWithData(c.whole);
        ASSERT_TRUE(whole && whole->createImage()) << c.what;
        for (double f : {0.5, 0.8, 0.95}) {
            const std::vector<uint8_t> cut(c.whole.begin(), c.whole.begin() + long(c.whole.size() * f));
            auto source = ImageSource::createWithData(cut);
            ASSERT_TRUE(source) << c.what << " cut at " << f;
            EXPECT_FALSE(source->createImage()) << c.what << " cut at " << f;
            EXPECT_NE(source->lastError().find("premature end"), std::string::npos)
                << c.what << " cut at " << f << ": " << source->lastError();
        }
    }
}

// A file that exiv2 would read as a video container is given no metadata (exiv2's reader of it
// would never return), and is not copied with merged metadata; it is refused as an image.
TEST(DamagedFiles, VideoContainersAreNotReadForMetadata)
{
    const std::string path = brokenFile("ftyp-crx-quicktime-loop.cr3");
    auto source = ImageSource::createWithFile(path);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->type(), kTypeRAW);
    const Properties props = source->properties();
    EXPECT_FALSE(props.group(kPropTIFFDictionary));
    EXPECT_FALSE(source->metadata());
    EXPECT_FALSE(source->createImage());
    EXPECT_FALSE(source->lastError().empty());

    const testimages::ScratchFolder scratch("lmv_video");
    ASSERT_FALSE(scratch.path().empty());
    const std::string& dir = scratch.path();
    MetadataTree merge;
    ASSERT_TRUE(merge.setValue("dc:title", "x"));
    CopyOptions options;
    options.mergeMetadata = true;
    options.metadata = &merge;
    std::string error;
    EXPECT_FALSE(copyImageSource(dir + "/copy.cr3", *source, options, &error));
    EXPECT_NE(error.find("unknown container"), std::string::npos) << error;
}

// A number that no 64-bit integer holds, read as an integer, gives the fallback: a file's
// orientation written as the text "1e300" is no orientation.
TEST(DamagedFiles, NumbersNoIntegerHoldsGiveTheFallback)
{
    auto source = ImageSource::createWithFile(brokenFile("exif-orientation-text-1e300.jpg"));
    ASSERT_TRUE(source);
    const Properties props = source->properties();
    ASSERT_TRUE(props.group(kPropTIFFDictionary));
    ASSERT_TRUE(props.group(kPropTIFFDictionary)->find("Orientation"));
    EXPECT_EQ(props.group(kPropTIFFDictionary)->find("Orientation")->toText(), "1e300");
    ASSERT_TRUE(props.find(kPropOrientation));
    EXPECT_EQ(props.find(kPropOrientation)->toInt(), 1);

    struct Case {
        PropertyValue value;
        int64_t expected; // with the fallback -7
    } cases[] = {
        {PropertyValue("1e300"), -7},
        {PropertyValue("-1e19"), -7},
        {PropertyValue("nan"), -7},
        {PropertyValue(1e300), -7},
        {PropertyValue(-9.3e18), -7},
        {PropertyValue(std::nan("")), -7},
        {PropertyValue(9.2e18), int64_t(9.2e18)},
        {PropertyValue(-3.7), -3},
        {PropertyValue("42"), 42},
        {PropertyValue(PropertyArray{PropertyValue("1e300")}), -7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.toInt(-7), c.expected) << c.value.toText() << " " << c.value.toDouble();
}

// An RGB TIFF of `size` x `size` pixels (value x + y in every sample) in tiles of `tile` pixels.
std::vector<uint8_t> tiledTiff(const std::string& path, int size, int tile)
{
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(size));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(size));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(tile));
    TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(tile));
    std::vector<uint8_t> buffer(size_t(TIFFTileSize(tif)), 0);
    for (int ty = 0; ty < size; ty += tile)
        for (int tx = 0; tx < size; tx += tile) {
            for (int y = 0; y < tile; ++y)
                for (int x = 0; x < tile; ++x)
                    for (int c = 0; c < 3; ++c)
                        buffer[(size_t(y) * tile + x) * 3 + c] = uint8_t(tx + x + ty + y);
            TIFFWriteTile(tif, buffer.data(), uint32_t(tx), uint32_t(ty), 0, 0);
        }
    TIFFClose(tif);
    return testimages::readFile(path);
}

// Tiles larger than the image are legal and decode (up to a tile as large as the image, or 64 MB);
// tiles of gigabytes around a few pixels are refused (AllocationTests.cpp checks the memory).
TEST(DamagedFiles, TilesFarLargerThanTheImageAreRefused)
{
    const testimages::ScratchFolder scratch("lmv_tiles");
    ASSERT_FALSE(scratch.path().empty());
    const std::string& dir = scratch.path();
    struct Case {
        int size, tile; // 0: the 4 x 4 pixels in 65536 x 65536 tiles of tests/broken
        bool decodes;
    } cases[] = {{40, 16, true}, {4, 256, true}, {4, 1024, true}, {4, 0, false}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.size) + " px in tiles of " + std::to_string(c.tile);
        const std::vector<uint8_t> file = c.tile ? tiledTiff(dir + "/tiled.tif", c.size, c.tile)
                                                 : testimages::readFile(brokenFile("tiff-4x4-in-65536-square-tiles.tif"));
        ASSERT_FALSE(file.empty()) << what;
        auto source = ImageSource::createWithData(file);
        ASSERT_TRUE(source) << what;
        ImageRef image = source->createImage();
        EXPECT_EQ(bool(image), c.decodes) << what << ": " << source->lastError();
        if (image && c.decodes) {
            ASSERT_EQ(image->width, c.size);
            const int last = c.size - 1;
            EXPECT_EQ(image->pixels[(size_t(last) * c.size + last) * 3], uint8_t(2 * last)) << what;
        }
    }
}

} // namespace
