#include "testsupport/TestPhotos.h"

#include <turbojpeg.h>

#include <fstream>
#include <iterator>

namespace lumivo::testsupport {

std::vector<uint8_t> readFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string photoPath(const std::string& name)
{
    return std::string(LUMIVO_TESTDATA_DIR) + "/photos/" + name;
}

DecodedImage decodeJpeg(const std::vector<uint8_t>& jpeg, int pixelFormat)
{
    DecodedImage image;
    if (jpeg.empty())
        return image;
    if (pixelFormat < 0)
        pixelFormat = TJPF_RGB;
    tjhandle tj = tjInitDecompress();
    if (!tj)
        return image;
    int subsampling = 0, colourspace = 0, width = 0, height = 0;
    if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace) == 0) {
        image.pixels.resize(static_cast<size_t>(width) * height * tjPixelSize[pixelFormat]);
        if (tjDecompress2(tj, jpeg.data(), jpeg.size(), image.pixels.data(), width, 0, height, pixelFormat, 0) == 0) {
            image.width = width;
            image.height = height;
        } else {
            image.pixels.clear();
        }
    }
    tjDestroy(tj);
    return image;
}

DecodedImage loadPhoto(const std::string& name, int pixelFormat)
{
    return decodeJpeg(readFileBytes(photoPath(name)), pixelFormat);
}

std::vector<uint8_t> encodeJpeg(const uint8_t* pixels, int width, int height, int pixelFormat, int quality)
{
    std::vector<uint8_t> jpeg;
    tjhandle tj = tjInitCompress();
    if (!tj)
        return jpeg;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj, pixels, width, 0, height, pixelFormat, &out, &size, TJSAMP_420, quality, 0) == 0)
        jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

}  // namespace lumivo::testsupport
