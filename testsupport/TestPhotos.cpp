/*
 * Reads, decodes, encodes and tiles JPEG test photos with TurboJPEG, builds ICC profiles with
 * lcms2 and puts a profile into a JPEG's bytes. The steps pass plain byte vectors or a
 * DecodedImage along, and failures come back as empty results, not exceptions, so a missing photo
 * travels through loadPhoto() as an empty image. The profile functions differ in primaries, tone
 * curve and version and share rgbProfile(), whose output can go straight into withIccProfile().
 */
#include "testsupport/TestPhotos.h"

#include <lcms2.h>
#include <turbojpeg.h>

#include <cmath>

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

// A negative pixelFormat means RGB. Width and height are set only after the pixels are decoded,
// and a failed decode clears the buffer, so no half-filled image is returned.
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
        // Pitch 0 means rows follow each other without padding, which matches the buffer size
        // above.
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

// The pixels must be tightly packed rows in pixelFormat. Chroma is stored at half resolution in
// both directions (4:2:0), so colour detail is lost even at high quality.
std::vector<uint8_t> encodeJpeg(const uint8_t* pixels, int width, int height, int pixelFormat, int quality)
{
    std::vector<uint8_t> jpeg;
    tjhandle tj = tjInitCompress();
    if (!tj)
        return jpeg;
    // With a null buffer TurboJPEG allocates the output itself, so it has to be released with
    // tjFree() after copying, also when compression fails.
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
    // Widening to size_t first keeps the product out of int range: 30000 × 30000 × 3 is already
    // more than an int holds.
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // Every second tile is mirrored, so neighbouring tiles meet in equal pixels and no
        // artificial edge appears. With a photo 100 wide, x = 99 and x = 100 both read column 99,
        // and x = 199 and x = 200 both read column 0.
        const int ty = (y / photo.height) % 2 ? photo.height - 1 - y % photo.height : y % photo.height;
        for (int x = 0; x < width; ++x) {
            const int tx = (x / photo.width) % 2 ? photo.width - 1 - x % photo.width : x % photo.width;
            std::memcpy(&rgb[(size_t(y) * width + x) * 3], &photo.pixels[(size_t(ty) * photo.width + tx) * 3], 3);
        }
    }
    return encodeJpeg(rgb.data(), width, height, TJPF_RGB, quality);
}

// Only pixels pass through, so metadata such as an ICC profile is not carried over, and the result
// is 4:2:0 whatever the input used.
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

namespace {

// primaries holds x, y pairs for red, green and blue; the white point is D65. One curve serves all
// three channels and stays the caller's to free. Returns no bytes on failure.
std::vector<uint8_t> rgbProfile(const double primaries[6], cmsToneCurve* curve, const char* description, double version)
{
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE p{{primaries[0], primaries[1], 1.0}, {primaries[2], primaries[3], 1.0}, {primaries[4], primaries[5], 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &p, curves);
    std::vector<uint8_t> bytes;
    if (!h)
        return bytes;
    // The version must be set before the description is written, because lcms2 picks the tag's
    // type by it: the older text form below 4, the localised form from 4 on.
    cmsSetProfileVersion(h, version);
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", description);
    cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    // The first call, without a buffer, only reports the size needed; the second fills the buffer.
    if (cmsSaveProfileToMem(h, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(h, bytes.data(), &size))
            bytes.clear();
    }
    cmsCloseProfile(h);
    return bytes;
}

// IEC 61966-2-1: the sRGB curve as lcms2's parametric type 4.
cmsToneCurve* sRGBCurve()
{
    // In the order g, a, b, c, d: from d upwards the result is (a·v + b)^g, below it c·v. An input
    // of 0.5 gives about 0.214.
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

}  // namespace

std::vector<uint8_t> displayP3Profile()
{
    const double primaries[6] = {0.680, 0.320, 0.265, 0.690, 0.150, 0.060};
    cmsToneCurve* curve = sRGBCurve();
    std::vector<uint8_t> icc = rgbProfile(primaries, curve, "Display P3", 4.3);
    cmsFreeToneCurve(curve);
    return icc;
}

std::vector<uint8_t> tabulatedSRGBProfile()
{
    const double primaries[6] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    // The sRGB curve as 1024 samples instead of a formula. Entry 1 is 1/1023, on the linear part,
    // and rounds to 5; the last entry is 65535.
    std::vector<cmsUInt16Number> table(1024);
    for (size_t i = 0; i < table.size(); ++i) {
        const double v = double(i) / double(table.size() - 1);
        const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        table[i] = cmsUInt16Number(std::lround(linear * 65535.0));
    }
    cmsToneCurve* curve = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
    std::vector<uint8_t> icc = rgbProfile(primaries, curve, "sRGB IEC61966-2.1", 2.1);
    cmsFreeToneCurve(curve);
    return icc;
}

std::vector<uint8_t> adobeRGBProfile()
{
    const double primaries[6] = {0.64, 0.33, 0.21, 0.71, 0.15, 0.06};
    // 563/256 is 2.19921875, the exact gamma of Adobe RGB, not a rounded 2.2.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256.0);
    std::vector<uint8_t> icc = rgbProfile(primaries, curve, "Adobe RGB (1998)", 4.3);
    cmsFreeToneCurve(curve);
    return icc;
}

std::vector<uint8_t> withIccProfile(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& icc)
{
    static const char kTag[] = "ICC_PROFILE"; // with its NUL: 12 bytes
    // A segment's length counts its own 2 bytes but not the marker: 2 + 12 + 2 + profile. A
    // 500-byte profile gives 516, written as bytes 2 and 4. The field has 16 bits and only one
    // segment is written, so profiles above 65519 bytes are refused.
    const size_t length = 2 + sizeof kTag + 2 + icc.size();
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8 || length > 65535)
        return {};
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length & 0xFF)});
    out.insert(out.end(), kTag, kTag + sizeof kTag);
    out.insert(out.end(), {1, 1}); // segment 1 of 1
    out.insert(out.end(), icc.begin(), icc.end());
    // A profile the file already holds goes: a reader meets two segments "1 of 1", takes the
    // profile for corrupt and reads none, so the file would decode as untagged.
    size_t at = 2;
    // Walks the header segments up to the start of scan or end of image; scan data has no lengths
    // to follow.
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA && jpeg[at + 1] != 0xD9) {
        // The marker's 2 bytes plus the big-endian length: FF E0 00 10 spans 18 bytes. The result
        // is at least 2, so the loop always advances.
        const size_t segment = 2 + ((size_t(jpeg[at + 2]) << 8) | jpeg[at + 3]);
        if (at + segment > jpeg.size())
            return {};
        // The size test comes first so that the comparison stays inside the segment.
        const bool iccSegment = jpeg[at + 1] == 0xE2 && segment >= 4 + sizeof kTag &&
                                std::memcmp(&jpeg[at + 4], kTag, sizeof kTag) == 0;
        if (!iccSegment)
            out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + segment));
        at += segment;
    }
    // Copies the scan and everything after it unchanged.
    out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
    return out;
}

}  // namespace lumivo::testsupport
