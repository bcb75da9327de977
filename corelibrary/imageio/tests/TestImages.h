#pragma once
// Fixtures made by the tests themselves: synthetic images, JPEGs written with plain libjpeg
// (CMYK, greyscale), a linear DNG written with libtiff, and files on disk.
#include "imageio/ImageIO.h"

#include <string>
#include <vector>

namespace testimages {

// An RGB image with a smooth gradient and a solid red block in the top-left quarter, so that
// every orientation can be told apart.
imageio::ImageRef pattern(int width, int height, int bits = 8);
// Writes bytes to a file; true on success.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// A folder of its own under /tmp (named after `prefix`), removed with all it holds when this goes:
// one for a test, or a static one for a test program.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // Empty where the folder could not be made.
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};
std::vector<uint8_t> readFile(const std::string& path);
// A JPEG in CMYK (Adobe-marked, inverted like Photoshop writes) or greyscale, via libjpeg.
std::vector<uint8_t> cmykJpeg(int width, int height);
std::vector<uint8_t> grayJpeg(int width, int height);
// An RGB JPEG (a pattern of `width` x `height`) whose XMP does not fit one segment: a main packet (xmp:Rating 3) naming, by
// `guid` (the MD5 of the rest, as XMP writers name it), a packet with `description` as its
// dc:description, carried in as many further APP1 segments as it takes.
std::vector<uint8_t> jpegWithExtendedXmp(const std::string& description, std::string* guid = nullptr, int width = 64,
                                         int height = 48);
// The payloads of a JPEG's marker segments of kind `marker` (0xE1 for APP1) before its first scan,
// in file order.
std::vector<std::vector<uint8_t>> jpegSegments(const std::vector<uint8_t>& jpeg, uint8_t marker);
// The namespace that opens a segment of extended XMP, with its NUL.
inline const std::string kExtendedXmpNamespace("http://ns.adobe.com/xmp/extension/", 35);
// A linear-raw DNG (3 samples, 16 bits) written with libtiff's DNG tags.
std::vector<uint8_t> linearDng(int width, int height);
// A TIFF of `pages` small RGB pages; with `reducedAfterFirst` every directory after the first is a
// reduced-resolution copy of it (a thumbnail), not a page of its own.
std::vector<uint8_t> tiffOfPages(int pages, bool reducedAfterFirst = false);
// An 8-bit TIFF of `rgb` (packed, `width` x `height`) in a layout libtiff reads only through its
// RGBA reader, with no extra sample: a palette of 6 x 7 x 6 colours (each pixel the nearest), or
// CIELab from sRGB. Empty on failure.
enum class ColourMapLayout { Palette, Lab };
std::vector<uint8_t> tiffWithoutAlphaSample(const uint8_t* rgb, int width, int height, ColourMapLayout layout);
// A GIF of `images` frames of one pixel; with `cutLast` the last frame's data ends unfinished.
std::vector<uint8_t> gifOfImages(int images, bool cutLast = false);
// The CRC-32 that PNG chunks (and zip, gzip) carry.
uint32_t crc32(const uint8_t* p, size_t n);
// An animated PNG of `frames` frames of 16 x 16 pixels; where `defaultIsFirst` is false its
// default image (the one a reader without animation shows) is not one of them.
std::vector<uint8_t> animatedPng(int frames, bool defaultIsFirst = true);
// A HEIC of `images` top-level images (the first the primary), with a thumbnail of the first where
// asked.
std::vector<uint8_t> heicOfImages(int images, bool thumbnail);
// A HEIC of 8-bit RGB pixels (three samples a pixel, rows packed) whose colour is named by nclx
// code points (H.273 colour primaries and transfer characteristics), with an ICC profile beside
// them when `icc` is given, as telephones write them; empty on failure.
std::vector<uint8_t> heicWithColourBoxes(const uint8_t* rgb, int width, int height, int primaries, int transfer,
                                         const std::vector<uint8_t>& icc = {});
// Runs a program with arguments (no shell); answers its exit code.
int run(const std::vector<std::string>& argv);
// A view of 8-bit RGB pixels, `spp` 3 or 4 (the fourth sample padding), rows packed.
imageio::PixelView rgbView(const std::vector<uint8_t>& pixels, int width, int height, int spp,
                           imageio::ColorSpaceRef space);
// Every 8-bit colour once as RGB, red the fastest: kEveryColourSide rows of kEveryColourSide pixels.
constexpr int kEveryColourSide = 4096;
std::vector<uint8_t> everyColour();
// A view of 8-bit RGB pixels at `data` (which may be null), `spp` 3 or 4 (the fourth sample
// arranged as `alpha`), rows packed.
imageio::PixelView rgbLayout(const uint8_t* data, int width, int height, int spp,
                             const imageio::ColorSpaceRef& space, imageio::AlphaInfo alpha);
// lcms2's 16-bit transform as the conversions build it (RGB with an alpha sample copied,
// perceptual), each result rounded to 8 bits: the reference an 8-bit conversion is held to.
std::vector<uint8_t> sixteenBitResults(const imageio::ColorSpaceRef& from, const imageio::ColorSpaceRef& to,
                                       const std::vector<uint8_t>& rgb);
// The largest difference of any channel between two 8-bit RGB buffers of equal size, and how many
// pixels differ at all.
struct RgbDifference {
    int largest = 0;
    size_t differing = 0;
};
RgbDifference rgbDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// Mean absolute difference of two 8-bit RGBA buffers of equal size.
double meanDiffRGBA(const uint8_t* a, const uint8_t* b, size_t pixels);

} // namespace testimages
