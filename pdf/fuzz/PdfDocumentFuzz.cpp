// libFuzzer harness: a PDF dropped into a hot folder, read the way the worker unpacks and repacks
// it. The bytes are written to a file, loaded, and walked image by image; each image's stored
// JPEG stream is opened and decoded as the worker's jobs open the unpacked files, and the first
// image is given a replacement before the document is saved again.
//
// Every answer is acceptable but a crash, a sanitizer report, a hang or an image whose stored
// bytes lie outside its stream (they are read whole).
#include "LMVPDFImage.h"
#include "LMVPDFImageIterator.h"
#include "imageio/ImageIO.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string g_dir;
std::string g_replacement;

void writeFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out)
        std::abort();
}

void decodeStored(const LMVPDFImage& image)
{
    if (image.compressedLength() <= 0 || !image.compressedBuffer())
        return;
    const unsigned char* p = image.compressedBuffer();
    std::vector<uint8_t> bytes(p, p + image.compressedLength());
    std::unique_ptr<imageio::ImageSource> source = imageio::ImageSource::createWithData(std::move(bytes), "image.jpg");
    if (!source)
        return;
    (void)source->properties();
    (void)source->createImage();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/lmv_pdf_fuzz_XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    g_dir = dir;
    imageio::Limits l = imageio::limits();
    l.maxPixels = 16'000'000;
    l.maxDimension = 20'000;
    imageio::setLimits(l);
    std::vector<uint8_t> px(8 * 8 * 3, 128);
    imageio::ImageRef small = imageio::createImage(px.data(), 8, 8, 8, 3, 24, imageio::ColorModel::RGB,
                                                   imageio::AlphaInfo::None, imageio::ColorSpace::sRGB());
    const std::vector<uint8_t> jpeg = imageio::encodeImage(small, imageio::kTypeJPEG, imageio::Properties(), nullptr);
    g_replacement = g_dir + "/replacement.jpg";
    writeFile(g_replacement, jpeg.data(), jpeg.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input = g_dir + "/input.pdf";
    writeFile(input, data, size);
    int images = 0;
    {
        LMVPDFImageIterator iterator;
        iterator.setExpandImageData(false);
        if (iterator.load(input.c_str()) != LMVPDFImageIterator::LoadOk)
            return 0;
        while (LMVPDFImage* image = iterator.nextImage()) {
            // A few images are decoded; the walk itself goes on to the end.
            if (images < 4)
                decodeStored(*image);
            if (images == 0)
                image->setCompressedBufferPath(g_replacement.c_str(), 8, 8);
            ++images;
        }
        if (images > 0)
            (void)iterator.save((g_dir + "/output.pdf").c_str());
    }
    return 0;
}
