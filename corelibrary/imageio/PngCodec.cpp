// PNG through libpng; errors jump back to the caller and sizes are checked before allocation.
#include "imageio/Codecs.h"

#include <png.h>

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

namespace imageio::detail {

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos;
    std::string message;
};

void readFn(png_structp png, png_bytep out, png_size_t len)
{
    auto* r = static_cast<Reader*>(png_get_io_ptr(png));
    if (len > r->size - r->pos)
        png_error(png, "premature end of data");
    std::memcpy(out, r->data + r->pos, len);
    r->pos += len;
}

void errorFn(png_structp png, png_const_charp msg)
{
    auto* r = static_cast<Reader*>(png_get_error_ptr(png));
    if (r)
        r->message = msg ? msg : "error";
    png_longjmp(png, 1);
}

void warningFn(png_structp, png_const_charp) {}

struct Writer {
    std::vector<uint8_t>* out;
    std::string message;
};

void writeFn(png_structp png, png_bytep data, png_size_t len)
{
    auto* w = static_cast<Writer*>(png_get_io_ptr(png));
    w->out->insert(w->out->end(), data, data + len);
}

void flushFn(png_structp) {}

// libpng's own limits, for every read, the header's as much as the pixels'. Its chunk limit does
// not reach the chunks it reads whole into a buffer of the length the chunk declares (texts,
// suggested palettes, EXIF, calibration and scale), so a file of a few bytes declaring a 2 GB
// text chunk had it reserve 2 GB. None of those chunks is used here (metadata comes from exiv2):
// libpng skips them as it reads on, without a buffer.
void limitReading(png_structp png)
{
    png_set_user_limits(png, 1000000, 1000000);
    png_set_chunk_malloc_max(png, 64u << 20);
    static const png_byte unused[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0pCAL\0sCAL";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unused, int(sizeof unused / 5));
}

// Reads header and ancillary chunks; leaves the reader positioned at the image data.
bool readHeader(png_structp png, png_infop info, CodecInfo& ci)
{
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colorType = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colorType, nullptr, nullptr, nullptr);
    ci.width = int(w);
    ci.height = int(h);
    ci.depth = depth == 16 ? 16 : 8;
    ci.model = (colorType & PNG_COLOR_MASK_COLOR) ? ColorModel::RGB : ColorModel::Gray;
    ci.hasAlpha = (colorType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
    png_uint_32 rx = 0, ry = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx && ry) {
        ci.dpiX = rx * 0.0254;
        ci.dpiY = ry * 0.0254;
    }
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLen = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLen) && profile)
        ci.icc.assign(profile, profile + profileLen);
    return true;
}

uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The images of a PNG: an animated one (its acTL chunk) counts its frames, and its default image as
// one more where that is not the first frame (no fcTL ahead of the image data). The chunks ahead
// of the image data are walked by their headers alone, read through `read(offset, bytes, n)`,
// which answers whether it read all n.
template <typename Read>
size_t pngImages(Read read)
{
    uint8_t head[8];
    uint64_t at = 8;
    uint64_t frames = 0;
    bool frameAhead = false;
    for (int chunk = 0; chunk < 100000 && read(at, head, 8); ++chunk) {
        const uint32_t length = bigEndian32(head);
        if (std::memcmp(head + 4, "IDAT", 4) == 0)
            break;
        if (std::memcmp(head + 4, "acTL", 4) == 0 && length >= 8) {
            uint8_t count[4];
            if (!read(at + 8, count, 4))
                break;
            frames = bigEndian32(count);
        } else if (std::memcmp(head + 4, "fcTL", 4) == 0) {
            frameAhead = true;
        }
        at += 12 + uint64_t(length);
    }
    if (frames == 0)
        return 1;
    return size_t(std::max<uint64_t>(frames + (frameAhead ? 0 : 1), 1));
}

} // namespace

size_t pngImageCount(const uint8_t* data, size_t size)
{
    return pngImages([&](uint64_t at, uint8_t* out, size_t n) {
        if (at > size || n > size - at)
            return false;
        std::memcpy(out, data + at, n);
        return true;
    });
}

size_t pngImageCountOfFile(int fd)
{
    return pngImages([&](uint64_t at, uint8_t* out, size_t n) {
        return ::pread(fd, out, n, off_t(at)) == ssize_t(n);
    });
}

bool pngInfo(const uint8_t* data, size_t size, CodecInfo& info, std::string& error)
{
    Reader reader{data, size, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, errorFn, warningFn);
    if (!png)
        return false;
    png_infop pinfo = png_create_info_struct(png);
    if (!pinfo || setjmp(png_jmpbuf(png))) {
        error = "PNG: " + reader.message;
        png_destroy_read_struct(&png, &pinfo, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, readFn);
    limitReading(png);
    readHeader(png, pinfo, info);
    png_destroy_read_struct(&png, &pinfo, nullptr);
    return true;
}

namespace {

// The jump target's frame holds no object with a destructor; the image lives in the caller.
bool decodeInto(const uint8_t* data, size_t size, Image* image, CodecInfo& ci,
                std::vector<png_bytep>& rows, std::string& error)
{
    Reader reader{data, size, 0, {}};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, errorFn, warningFn);
    if (!png)
        return false;
    png_infop pinfo = png_create_info_struct(png);
    if (!pinfo || setjmp(png_jmpbuf(png))) {
        if (error.empty())
            error = "PNG: " + reader.message;
        png_destroy_read_struct(&png, &pinfo, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, readFn);
    limitReading(png);
    readHeader(png, pinfo, ci);
    if (!checkLimits(ci.width, ci.height, error)) {
        png_destroy_read_struct(&png, &pinfo, nullptr);
        return false;
    }
    const int colorType = png_get_color_type(png, pinfo);
    const int bitDepth = png_get_bit_depth(png, pinfo);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, pinfo, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_swap(png); // host order
    png_set_interlace_handling(png);
    png_read_update_info(png, pinfo);

    const int channels = png_get_channels(png, pinfo);
    const int depth = png_get_bit_depth(png, pinfo);
    const int outType = png_get_color_type(png, pinfo);
    image->width = ci.width;
    image->height = ci.height;
    image->bitsPerComponent = depth == 16 ? 16 : 8;
    image->samplesPerPixel = channels;
    image->model = (outType & PNG_COLOR_MASK_COLOR) ? ColorModel::RGB : ColorModel::Gray;
    image->alpha = (outType & PNG_COLOR_MASK_ALPHA) ? AlphaInfo::Last : AlphaInfo::None;
    image->bytesPerRow = png_get_rowbytes(png, pinfo);
    if (image->bytesPerRow != size_t(ci.width) * channels * (image->bitsPerComponent / 8)) {
        error = "PNG: unexpected row layout";
        png_destroy_read_struct(&png, &pinfo, nullptr);
        return false;
    }
    image->pixels.resize(image->bytesPerRow * image->height);
    rows.resize(size_t(image->height));
    for (int y = 0; y < image->height; ++y)
        rows[size_t(y)] = image->pixels.data() + size_t(y) * image->bytesPerRow;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    const bool srgbChunk = png_get_valid(png, pinfo, PNG_INFO_sRGB);
    png_destroy_read_struct(&png, &pinfo, nullptr);
    (void)srgbChunk;
    return true;
}

} // namespace

ImageRef pngDecode(const uint8_t* data, size_t size, std::string& error)
{
    auto image = std::make_shared<Image>();
    CodecInfo ci;
    std::vector<png_bytep> rows;
    if (!decodeInto(data, size, image.get(), ci, rows, error))
        return nullptr;
    if (!ci.icc.empty())
        image->space = ColorSpace::fromICC(ci.icc);
    if (image->space && image->space->model() != image->model)
        image->space = nullptr;
    if (!image->space)
        image->space = image->model == ColorModel::RGB ? ColorSpace::sRGB() : ColorSpace::genericGray();
    return image;
}

bool pngEncode(const Image& image, double dpiX, double dpiY, std::vector<uint8_t>& out,
               std::string& error)
{
    const bool gray = image.model == ColorModel::Gray;
    const bool alpha = alphaInfoHasAlpha(image.alpha);
    const int expected = (gray ? 1 : 3) + (alpha ? 1 : 0);
    if (image.samplesPerPixel != expected || (image.bitsPerComponent != 8 && image.bitsPerComponent != 16)) {
        error = "PNG: unsupported layout";
        return false;
    }
    std::vector<png_bytep> rows(size_t(image.height));
    Writer writer{&out, {}};
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, errorFn, warningFn);
    if (!png)
        return false;
    png_infop pinfo = png_create_info_struct(png);
    // errorFn stores its text through the error pointer, which is a Reader for the decoder;
    // here it is only used to jump.
    png_set_error_fn(png, nullptr, errorFn, warningFn);
    if (!pinfo || setjmp(png_jmpbuf(png))) {
        error = "PNG: encoding failed";
        png_destroy_write_struct(&png, &pinfo);
        return false;
    }
    png_set_write_fn(png, &writer, writeFn, flushFn);
    const int colorType = gray ? (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                               : (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, pinfo, png_uint_32(image.width), png_uint_32(image.height),
                 image.bitsPerComponent, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.space && !image.space->iccData().empty()) {
        std::string name = image.space->name().empty() ? "ICC profile" : image.space->name();
        if (name.size() > 79)
            name.resize(79);
        png_set_iCCP(png, pinfo, name.c_str(), PNG_COMPRESSION_TYPE_BASE,
                     image.space->iccData().data(), png_uint_32(image.space->iccData().size()));
    }
    uint32_t ppmX = 0, ppmY = 0;
    if (pixelsPerMetre(dpiX, dpiY, ppmX, ppmY))
        png_set_pHYs(png, pinfo, ppmX, ppmY, PNG_RESOLUTION_METER);
    png_write_info(png, pinfo);
    if (image.bitsPerComponent == 16)
        png_set_swap(png);
    for (int y = 0; y < image.height; ++y)
        rows[size_t(y)] = const_cast<uint8_t*>(image.pixels.data()) + size_t(y) * image.bytesPerRow;
    png_write_image(png, rows.data());
    png_write_end(png, pinfo);
    png_destroy_write_struct(&png, &pinfo);
    return true;
}

} // namespace imageio::detail
