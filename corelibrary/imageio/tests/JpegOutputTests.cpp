// The JPEG encoder's output gathering: whether the encoded bytes fit its first block or spill into
// several, the result is the byte stream libjpeg writes through its own memory destination.
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace imageio;

namespace {

using Markers = std::vector<std::pair<int, std::vector<uint8_t>>>;

// The same settings as the codec's (defaults, the quality on libjpeg's scale, no density), written
// through libjpeg's memory destination in one call per row.
std::vector<uint8_t> referenceJpeg(const Image& image, int quality, const Markers& markers)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = JDIMENSION(image.width);
    c.image_height = JDIMENSION(image.height);
    c.input_components = image.samplesPerPixel;
    c.in_color_space = image.samplesPerPixel == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (const auto& m : markers)
        jpeg_write_marker(&c, m.first, m.second.data(), unsigned(m.second.size()));
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = const_cast<uint8_t*>(image.pixels.data()) + size_t(c.next_scanline) * image.bytesPerRow;
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(buf, buf + size);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

// Smooth gradients compress far below the first block; noise at full quality to about half its
// raw bytes, several times the first block.
Image testImage(int width, int height, int samples, bool noise)
{
    Image im;
    im.width = width;
    im.height = height;
    im.bitsPerComponent = 8;
    im.samplesPerPixel = samples;
    im.bytesPerRow = size_t(width) * size_t(samples);
    im.model = samples == 1 ? ColorModel::Gray : ColorModel::RGB;
    im.alpha = AlphaInfo::None;
    im.pixels.resize(im.bytesPerRow * size_t(height));
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < samples; ++k)
                im.pixels[size_t(y) * im.bytesPerRow + size_t(x) * size_t(samples) + size_t(k)] =
                    noise ? uint8_t(random() >> 24) : uint8_t((x * 3 + y * 2 + k * 70) % 256);
    return im;
}

TEST(JpegOutput, EncodedBytesAreLibjpegsWhetherTheyFitTheFirstBlockOrSpill)
{
    struct Case {
        int width, height, samples;
        bool noise;
        int quality;
    };
    const Case cases[] = {
        {640, 480, 3, false, 90},  // one block, barely used
        {640, 480, 3, true, 100},  // spills into several blocks
        {1000, 700, 3, true, 90},  // spills
        {333, 257, 1, true, 100},  // grey, odd sizes, spills
        {8, 8, 3, true, 100},      // smaller than the smallest first block
    };
    const Markers markers = {{JPEG_APP0 + 1, std::vector<uint8_t>(300, 0x41)}};
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                  std::to_string(c.samples) + (c.noise ? " noise" : " smooth") + " q" +
                                  std::to_string(c.quality);
        const Image image = testImage(c.width, c.height, c.samples, c.noise);
        PixelBytes out = {1, 2, 3}; // whatever the result held is replaced
        std::string error;
        ASSERT_TRUE(detail::jpegEncode(image, c.quality / 100.0, 0, 0, markers, out, error)) << where << error;
        const std::vector<uint8_t> expected = referenceJpeg(image, c.quality, markers);
        EXPECT_EQ(out.size(), expected.size()) << where;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), expected.begin(), expected.end())) << where;
        if (c.noise && c.quality == 100 && c.samples == 3) {
            EXPECT_GT(out.size(), image.pixels.size() / 8 * 2) << where << ": the case must spill twice at least";
        }
    }
}

} // namespace
