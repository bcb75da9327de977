#include "testsupport/TestPhotos.h"

#include <turbojpeg.h>

#include <cstring>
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

std::vector<uint8_t> tiledPhotoJpeg(const std::string& name, int width, int height, int quality)
{
    const DecodedImage photo = loadPhoto(name);
    if (photo.empty())
        return {};
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const int ty = (y / photo.height) % 2 ? photo.height - 1 - y % photo.height : y % photo.height;
        for (int x = 0; x < width; ++x) {
            const int tx = (x / photo.width) % 2 ? photo.width - 1 - x % photo.width : x % photo.width;
            std::memcpy(&rgb[(size_t(y) * width + x) * 3], &photo.pixels[(size_t(ty) * photo.width + tx) * 3], 3);
        }
    }
    return encodeJpeg(rgb.data(), width, height, TJPF_RGB, quality);
}

std::vector<uint8_t> bareDecodeEncodeJpeg(const std::vector<uint8_t>& jpeg, int quality)
{
    std::vector<uint8_t> result;
    tjhandle d = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (!d || tjDecompressHeader3(d, jpeg.data(), jpeg.size(), &w, &h, &subsampling, &colorspace) != 0) {
        if (d)
            tjDestroy(d);
        return result;
    }
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    const bool decoded = tjDecompress2(d, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) == 0;
    tjDestroy(d);
    if (decoded)
        result = encodeJpeg(rgb.data(), w, h, TJPF_RGB, quality);
    return result;
}

}  // namespace lumivo::testsupport
