// libFuzzer harness: the bytes of a file dropped into a hot folder, read the way the worker reads
// it. The source is recognised by content, its properties and XMP tree are read, the first image is
// decoded, and the same image is decoded again converted into sRGB with a reader handed each batch
// of rows (the preview's road). A file with a TIFF signature is read a second time under a camera
// file's name, which sends it to LibRaw first.
//
// Every answer is acceptable but a crash, a sanitizer report, a hang or an image whose layout
// does not match its pixel memory. Every pixel byte is read, so a buffer shorter than its layout
// says is an overread the sanitizer sees.
#include "imageio/ImageIO.h"
#include "imageio/ImageSource.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace imageio;

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "image source fuzz: %s\n", what);
        std::abort();
    }
}

// Reads every byte of the rows so that a short buffer is reported where it is read.
unsigned sumRows(const Image& image, int first, int count)
{
    unsigned sum = 0;
    const size_t row = size_t(image.width) * image.samplesPerPixel * (image.bitsPerComponent / 8);
    for (int y = first; y < first + count; ++y) {
        const uint8_t* p = image.pixels.data() + size_t(y) * image.bytesPerRow;
        for (size_t i = 0; i < row; ++i)
            sum += p[i];
    }
    return sum;
}

void checkImage(const ImageRef& image)
{
    if (!image)
        return;
    require(image->width > 0 && image->height > 0, "image without pixels");
    require(image->bitsPerComponent == 8 || image->bitsPerComponent == 16, "odd sample depth");
    require(image->samplesPerPixel >= 1 && image->samplesPerPixel <= 5, "odd sample count");
    require(image->bytesPerRow >= size_t(image->width) * image->samplesPerPixel * (image->bitsPerComponent / 8),
            "row shorter than its pixels");
    require(image->pixels.size() == image->bytesPerRow * size_t(image->height), "pixels do not fill the rows");
    volatile unsigned sink = sumRows(*image, 0, image->height);
    (void)sink;
}

// Holds the decoder to its promises about batches: in order, each row once, inside the image.
class RowChecker : public DecodedRows {
public:
    void begin(const Image& image, const ColorSpaceRef&) override
    {
        require(!m_begun, "begin twice");
        m_begun = true;
        m_next = 0;
        (void)image;
    }
    void rows(const Image& image, int first, int count) override
    {
        require(m_begun, "rows before begin");
        require(first == m_next && count > 0 && first + count <= image.height, "batch out of order");
        require(image.pixels.size() >= image.bytesPerRow * size_t(first + count), "batch beyond the pixels");
        m_next = first + count;
        volatile unsigned sink = sumRows(image, first, count);
        (void)sink;
    }

private:
    bool m_begun = false;
    int m_next = 0;
};

void readAsWorker(const uint8_t* data, size_t size, const std::string& name)
{
    std::string error;
    std::unique_ptr<ImageSource> source =
        ImageSource::createWithData(std::vector<uint8_t>(data, data + size), name, &error);
    if (!source) {
        require(!error.empty(), "refused without a reason");
        return;
    }
    (void)source->containerProperties();
    require(source->count() >= 1, "counted no image");
    const Properties props = source->properties();
    if (std::unique_ptr<MetadataTree> xmp = source->metadata()) {
        (void)xmp->packet();
        xmp->enumerateTags([](const std::string&, const std::string&) { return true; });
    }
    (void)props;

    ImageRef image = source->createImage();
    if (!image)
        require(!source->lastError().empty(), "failed without a reason");
    checkImage(image);
    image.reset();

    RowChecker reader;
    ColorSpaceRef fileSpace;
    std::string e;
    ImageRef converted = createImageIn(*source, ColorSpace::sRGB(), fileSpace, reader, &e);
    checkImage(converted);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Pixel memory is bounded by the decoding limits; the fuzzer looks for faults in the parsing,
    // and a smaller bound keeps each run short enough to try many files.
    Limits l = limits();
    l.maxPixels = 16'000'000;
    l.maxDimension = 20'000;
    setLimits(l);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    readAsWorker(data, size, "input.jpg");
    if (size >= 4 && ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')))
        readAsWorker(data, size, "input.dng");
    return 0;
}
