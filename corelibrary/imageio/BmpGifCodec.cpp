// BMP and GIF (first frame) read through Qt's image readers, whose declared size is checked
// before they allocate; BMP written by hand with a version 5 header, which carries the
// resolution and an embedded ICC profile.
#include "imageio/Codecs.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace imageio::detail {

namespace {

bool openReader(QBuffer& buffer, QImageReader& reader, std::string& error)
{
    buffer.open(QIODevice::ReadOnly);
    reader.setDevice(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        error = "BMP/GIF: " + reader.errorString().toStdString();
        return false;
    }
    return true;
}

void put16(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

uint32_t get32(const uint8_t* d, size_t at)
{
    return uint32_t(d[at]) | (uint32_t(d[at + 1]) << 8) | (uint32_t(d[at + 2]) << 16) | (uint32_t(d[at + 3]) << 24);
}

// Resolution and embedded profile of a BMP's info header, checked against the file's size.
void bmpExtras(const uint8_t* d, size_t n, CodecInfo& info)
{
    if (n < 14 + 40 || d[0] != 'B' || d[1] != 'M')
        return;
    const uint32_t headerSize = get32(d, 14);
    const uint32_t ppmX = get32(d, 14 + 24), ppmY = get32(d, 14 + 28);
    if (ppmX > 0 && ppmY > 0) {
        info.dpiX = ppmX * 0.0254;
        info.dpiY = ppmY * 0.0254;
    }
    if (headerSize >= 124 && n >= 14 + 124 && get32(d, 14 + 56) == 0x4D424544) {
        const uint64_t offset = uint64_t(14) + get32(d, 14 + 112);
        const uint64_t size = get32(d, 14 + 116);
        if (size > 0 && offset + size <= n)
            info.icc.assign(d + offset, d + offset + size);
    }
}

uint32_t get16(const uint8_t* d, size_t at)
{
    return uint32_t(d[at]) | (uint32_t(d[at + 1]) << 8);
}

// Qt's readers stop where the data ends and answer with the image so far: a cut BMP's missing
// rows are whatever the memory held before, a cut GIF's the background. A cut file is refused
// before they read it.

// Whether a BMP's pixel data is all there: the rows of an uncompressed image, or a run-length
// stream up to its end-of-bitmap code; and its embedded profile.
bool bmpComplete(const uint8_t* d, size_t n)
{
    if (n < 14 + 16)
        return false;
    const uint64_t offset = get32(d, 10);
    const uint32_t headerSize = get32(d, 14);
    uint64_t width = 0, height = 0, bits = 0, compression = 0;
    if (headerSize == 12) {
        width = get16(d, 18);
        height = get16(d, 20);
        bits = get16(d, 24);
    } else {
        if (n < 14 + 20)
            return false;
        const int32_t h = int32_t(get32(d, 22));
        width = get32(d, 18);
        height = h < 0 ? uint64_t(-int64_t(h)) : uint64_t(h);
        bits = get16(d, 28);
        compression = get32(d, 30);
    }
    if (compression == 1 || compression == 2) {
        // Pairs of (count, value); a count of 0 escapes: 0 end of line, 1 end of bitmap, 2 a move
        // by two more bytes, else that many literal pixels padded to a 16-bit boundary.
        const bool four = compression == 2;
        for (uint64_t at = offset; at + 1 < n; at += 2) {
            if (d[at] != 0)
                continue;
            const uint8_t code = d[at + 1];
            if (code == 1)
                return true;
            if (code == 2) {
                at += 2;
            } else if (code > 2) {
                const uint64_t bytes = four ? (code + 1u) / 2 : code;
                at += (bytes + 1) & ~uint64_t(1);
            }
        }
        return false;
    }
    // An embedded profile, where the header says there is one, may follow the pixels.
    if (headerSize >= 124 && n >= 14 + 124 && get32(d, 14 + 56) == 0x4D424544 &&
        uint64_t(14) + get32(d, 14 + 112) + get32(d, 14 + 116) > n)
        return false;
    const uint64_t rowBytes = (width * bits + 31) / 32 * 4;
    return offset + rowBytes * height <= n;
}

// The images of a GIF that are all there (their blocks, up to the end of each image's data), the
// walk stopping after `most` of them.
size_t wholeGifImages(const uint8_t* d, size_t n, size_t most)
{
    uint64_t at = 13;
    if (n < at)
        return 0;
    if (d[10] & 0x80)
        at += 3u << ((d[10] & 7) + 1); // global colour table
    // The sub-blocks of an extension or of image data, up to their zero terminator.
    auto skipSubBlocks = [&]() {
        while (at < n) {
            const uint8_t length = d[at];
            at += 1 + uint64_t(length);
            if (length == 0)
                return at <= n;
        }
        return false;
    };
    size_t images = 0;
    while (at < n && images < most) {
        const uint8_t block = d[at];
        if (block == 0x21) { // extension: label, then sub-blocks
            at += 2;
            if (!skipSubBlocks())
                break;
        } else if (block == 0x2C) { // image: descriptor, local colour table, LZW code size, data
            if (at + 10 > n)
                break;
            const uint8_t flags = d[at + 9];
            at += 10;
            if (flags & 0x80)
                at += 3u << ((flags & 7) + 1);
            at += 1;
            if (!skipSubBlocks())
                break;
            ++images;
        } else {
            break; // the trailer, or anything else
        }
    }
    return images;
}

// Whether a GIF's first image is all there.
bool gifComplete(const uint8_t* d, size_t n) { return wholeGifImages(d, n, 1) == 1; }

} // namespace

size_t gifImageCount(const uint8_t* data, size_t size)
{
    return std::max<size_t>(wholeGifImages(data, size, SIZE_MAX), 1);
}

bool bmpGifInfo(const uint8_t* data, size_t size, CodecInfo& info, std::string& error)
{
    if (size > size_t(INT32_MAX)) {
        error = "BMP/GIF: file too large";
        return false;
    }
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    QImageReader reader;
    if (!openReader(buffer, reader, error))
        return false;
    const QSize s = reader.size();
    info.width = s.width();
    info.height = s.height();
    info.depth = 8;
    info.model = ColorModel::RGB;
    info.hasAlpha = reader.imageFormat() == QImage::Format_ARGB32 ||
                    reader.imageFormat() == QImage::Format_RGBA8888;
    bmpExtras(data, size, info);
    return s.isValid();
}

ImageRef bmpGifDecode(const uint8_t* data, size_t size, std::string& error)
{
    if (size > size_t(INT32_MAX)) {
        error = "BMP/GIF: file too large";
        return nullptr;
    }
    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    QBuffer buffer(&bytes);
    QImageReader reader;
    if (!openReader(buffer, reader, error))
        return nullptr;
    const QSize declared = reader.size();
    if (!declared.isValid() || !checkLimits(declared.width(), declared.height(), error)) {
        if (error.empty())
            error = "BMP/GIF: no valid size";
        return nullptr;
    }
    const bool bmp = size >= 2 && data[0] == 'B' && data[1] == 'M';
    if (!(bmp ? bmpComplete(data, size) : gifComplete(data, size))) {
        error = bmp ? "BMP: premature end of data" : "GIF: premature end of data";
        return nullptr;
    }
    QImage img;
    if (!reader.read(&img) || img.isNull()) {
        error = "BMP/GIF: " + reader.errorString().toStdString();
        return nullptr;
    }
    const bool alpha = img.hasAlphaChannel();
    img = img.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    auto image = std::make_shared<Image>();
    image->width = img.width();
    image->height = img.height();
    image->bitsPerComponent = 8;
    image->samplesPerPixel = alpha ? 4 : 3;
    image->model = ColorModel::RGB;
    image->alpha = alpha ? AlphaInfo::Last : AlphaInfo::None;
    image->bytesPerRow = size_t(image->width) * image->samplesPerPixel;
    image->pixels.resize(image->bytesPerRow * image->height);
    for (int y = 0; y < image->height; ++y)
        std::memcpy(image->pixels.data() + size_t(y) * image->bytesPerRow, img.constScanLine(y),
                    image->bytesPerRow);
    CodecInfo extras;
    bmpExtras(data, size, extras);
    if (!extras.icc.empty())
        image->space = ColorSpace::fromICC(extras.icc);
    if (!image->space || image->space->model() != ColorModel::RGB)
        image->space = ColorSpace::sRGB();
    return image;
}

bool bmpEncode(const Image& image, double dpiX, double dpiY, std::vector<uint8_t>& out,
               std::string& error)
{
    const bool alpha = alphaInfoHasAlpha(image.alpha);
    if (image.bitsPerComponent != 8 || image.model != ColorModel::RGB ||
        image.samplesPerPixel != (alpha ? 4 : 3)) {
        error = "BMP: unsupported layout";
        return false;
    }
    const uint32_t fileHeader = 14, infoHeader = 124;
    const uint32_t bpp = alpha ? 32 : 24;
    const uint64_t rowBytes = ((uint64_t(image.width) * bpp + 31) / 32) * 4;
    const uint64_t pixelBytes = rowBytes * uint64_t(image.height);
    const std::vector<uint8_t> empty;
    const std::vector<uint8_t>& icc = image.space ? image.space->iccData() : empty;
    const uint64_t total = fileHeader + infoHeader + pixelBytes + icc.size();
    if (total > 0xFFFFFFFFull) {
        error = "BMP: image too large for the format";
        return false;
    }
    out.assign(size_t(total), 0);
    out[0] = 'B';
    out[1] = 'M';
    put32(out, 2, uint32_t(total));
    put32(out, 10, fileHeader + infoHeader);
    const size_t h = fileHeader;
    put32(out, h + 0, infoHeader);
    put32(out, h + 4, uint32_t(image.width));
    put32(out, h + 8, uint32_t(image.height)); // bottom-up rows
    put16(out, h + 12, 1);
    put16(out, h + 14, bpp);
    put32(out, h + 16, alpha ? 3 : 0); // BI_BITFIELDS for the alpha mask, else BI_RGB
    put32(out, h + 20, uint32_t(pixelBytes));
    // Pixels per metre; 72 dpi where the resolution cannot be stored.
    uint32_t ppmX = 2835, ppmY = 2835;
    pixelsPerMetre(dpiX, dpiY, ppmX, ppmY);
    put32(out, h + 24, ppmX);
    put32(out, h + 28, ppmY);
    if (alpha) {
        put32(out, h + 40, 0x00FF0000);
        put32(out, h + 44, 0x0000FF00);
        put32(out, h + 48, 0x000000FF);
        put32(out, h + 52, 0xFF000000);
    }
    if (!icc.empty()) {
        put32(out, h + 56, 0x4D424544); // 'MBED': profile embedded
        put32(out, h + 112, uint32_t(infoHeader + pixelBytes)); // offset from the info header
        put32(out, h + 116, uint32_t(icc.size()));
        std::memcpy(out.data() + fileHeader + infoHeader + pixelBytes, icc.data(), icc.size());
    } else {
        put32(out, h + 56, 0x73524742); // 'sRGB'
    }
    put32(out, h + 108, 4); // LCS_GM_IMAGES
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* src = image.pixels.data() + size_t(y) * image.bytesPerRow;
        uint8_t* dst = out.data() + fileHeader + infoHeader + size_t(image.height - 1 - y) * rowBytes;
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* s = src + size_t(x) * image.samplesPerPixel;
            uint8_t* d = dst + size_t(x) * (bpp / 8);
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            if (alpha)
                d[3] = s[3];
        }
    }
    return true;
}

} // namespace imageio::detail
