// Image sources and destinations: type recognition by content, the property dictionary of the
// first image, and encoding with metadata through a temporary file renamed over the target.
#include "imageio/Codecs.h"
#include "imageio/ImageIO.h"
#include "imageio/ImageSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

namespace imageio {

// Type strings tie the steps here together. sniffType derives one from the leading bytes,
// ImageSource::create picks a Codec by it, and loadMetadata and imageCount branch on it again. On
// the way out the same strings choose the encoder in encode, whose bytes
// ImageDestination::finalize hands to writeFileAtomically. Sources open, then decode or read
// metadata on request; destinations take an image first and do their work in finalize.
const char* const kTypeJPEG = "public.jpeg";
const char* const kTypePNG = "public.png";
const char* const kTypeTIFF = "public.tiff";
const char* const kTypeHEIC = "public.heic";
const char* const kTypeBMP = "com.microsoft.bmp";
const char* const kTypeGIF = "com.compuserve.gif";
const char* const kTypeRAW = "public.camera-raw-image";
const char* const kDeviceRGBColorSpaceName = "NSDeviceRGBColorSpace";

namespace {

std::mutex g_limitsMutex;
// Shared by the whole process and guarded by g_limitsMutex; limits() and setLimits() copy the
// struct in or out under the lock, so no caller holds a reference into it.
Limits g_limits;

// Largest file read whole into memory.
constexpr uint64_t kMaxFileBytes = uint64_t(4) << 30;

} // namespace

// Returning a copy gives the caller one consistent set of values even if another thread calls
// setLimits meanwhile. checkLimits relies on this by taking a single snapshot for its comparisons.
Limits limits()
{
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    return g_limits;
}

void setLimits(const Limits& l)
{
    std::lock_guard<std::mutex> lock(g_limitsMutex);
    g_limits = l;
}

// Layouts that carry a fourth sample without meaning, such as NoneSkipLast, count as having no
// alpha. An alpha-only image counts as having it.
bool alphaInfoHasAlpha(AlphaInfo info)
{
    switch (info) {
    case AlphaInfo::PremultipliedLast: case AlphaInfo::PremultipliedFirst:
    case AlphaInfo::Last: case AlphaInfo::First: case AlphaInfo::Only:
        return true;
    default:
        return false;
    }
}

// The view borrows the pixel storage: it is valid while the image lives and its pixel buffer is
// not resized.
PixelView Image::view() const
{
    PixelView v;
    v.data = pixels.data();
    v.width = width;
    v.height = height;
    v.bitsPerComponent = bitsPerComponent;
    v.samplesPerPixel = samplesPerPixel;
    v.bytesPerRow = bytesPerRow;
    v.model = model;
    v.alpha = alpha;
    v.space = space;
    return v;
}

// Copies the caller's pixels into a tightly packed image, so the source buffer may be released
// afterwards. Returns null for missing data, a size outside the limits, a depth other than 8 or 16
// bits, or rows too short for their samples. For 8-bit RGBA of width 3 a source stride of 16 is
// accepted, and the copy uses 12.
ImageRef createImage(const uint8_t* data, int width, int height, int bitsPerComponent,
                     int samplesPerPixel, size_t bytesPerRow, ColorModel model, AlphaInfo alpha,
                     ColorSpaceRef space)
{
    std::string error;
    // checkLimits runs before the row length is computed, so width is known to be positive when it
    // is cast to size_t.
    if (!data || !detail::checkLimits(width, height, error) ||
        (bitsPerComponent != 8 && bitsPerComponent != 16) || samplesPerPixel < 1 || samplesPerPixel > 5 ||
        bytesPerRow < size_t(width) * samplesPerPixel * (bitsPerComponent / 8))
        return nullptr;
    auto image = std::make_shared<Image>();
    image->width = width;
    image->height = height;
    image->bitsPerComponent = bitsPerComponent;
    image->samplesPerPixel = samplesPerPixel;
    image->bytesPerRow = size_t(width) * samplesPerPixel * (bitsPerComponent / 8);
    image->model = model;
    image->alpha = alpha;
    image->space = std::move(space);
    image->pixels.resize(image->bytesPerRow * size_t(height));
    // Source and destination strides can differ, so each row is copied by itself and the padding
    // at the end of a source row is left behind.
    for (int y = 0; y < height; ++y)
        std::memcpy(image->pixels.data() + size_t(y) * image->bytesPerRow, data + size_t(y) * bytesPerRow,
                    image->bytesPerRow);
    return image;
}

// Relabels without converting: the sample values stay the same and are merely interpreted in the
// new space. The pixels are duplicated, so other holders of the original see no change.
ImageRef createImageCopyWithColorSpace(const ImageRef& image, ColorSpaceRef space)
{
    if (!image)
        return nullptr;
    auto copy = std::make_shared<Image>(*image);
    copy->space = std::move(space);
    return copy;
}

// Makes a cleared RGB bitmap, or returns null for an unsupported layout. A fourth sample is
// allowed without alpha, but alpha requires it.
std::unique_ptr<Bitmap> Bitmap::create(int width, int height, int bitsPerSample,
                                       int samplesPerPixel, bool hasAlpha, size_t bytesPerRow)
{
    std::string error;
    if (!detail::checkLimits(width, height, error) || (bitsPerSample != 8 && bitsPerSample != 16) ||
        (samplesPerPixel != 3 && samplesPerPixel != 4) || (hasAlpha && samplesPerPixel != 4))
        return nullptr;
    const size_t minRow = size_t(width) * samplesPerPixel * (bitsPerSample / 8);
    auto b = std::make_unique<Bitmap>();
    b->width = width;
    b->height = height;
    b->bitsPerSample = bitsPerSample;
    b->samplesPerPixel = samplesPerPixel;
    b->hasAlpha = hasAlpha;
    // The requested stride is a wish with a lower bound. For width 100 with four 8-bit samples the
    // minimum is 400: asking for 0 gives 400, asking for 512 gives 512 with padding.
    b->bytesPerRow = std::max(bytesPerRow, minRow);
    // Cleared with one memset: assign(n, 0) on this allocator constructs byte by byte.
    b->pixels.resize(b->bytesPerRow * size_t(height));
    if (!b->pixels.empty())
        std::memset(b->pixels.data(), 0, b->pixels.size());
    return b;
}

// Colour in a bitmap with alpha is declared as premultiplied, so whatever draws into it must store
// it that way. Four samples without alpha are declared as a skipped last sample. The view borrows
// the pixels and must not outlive the bitmap.
PixelView Bitmap::view(ColorSpaceRef space) const
{
    PixelView v;
    v.data = pixels.data();
    v.width = width;
    v.height = height;
    v.bitsPerComponent = bitsPerSample;
    v.samplesPerPixel = samplesPerPixel;
    v.bytesPerRow = bytesPerRow;
    v.model = ColorModel::RGB;
    v.alpha = hasAlpha ? AlphaInfo::PremultipliedLast
                       : samplesPerPixel == 4 ? AlphaInfo::NoneSkipLast : AlphaInfo::None;
    v.space = std::move(space);
    return v;
}

namespace detail {

// The gate that createImage and Bitmap::create pass before they size a buffer. The parameters are
// 64-bit so that the product does not wrap: 50000 x 50000 is 2.5 thousand million, more than an
// int holds.
bool checkLimits(int64_t width, int64_t height, std::string& error)
{
    const Limits l = limits();
    if (width <= 0 || height <= 0) {
        error = "image has no pixels";
        return false;
    }
    // The sides are compared before the product, so the multiplication runs only on values already
    // within maxDimension.
    if (width > l.maxDimension || height > l.maxDimension || width * height > l.maxPixels) {
        error = "image of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels exceeds the decoding limit";
        return false;
    }
    return true;
}

// Gives the extension without its dot, or an empty string if there is none: "IMG.NEF" gives "nef".
std::string lowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory. In "/a.b/photo" the dot is at 2 and the
    // slash at 4, so the result is empty rather than "b/photo".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// The content decides, and an empty result means no signature matched. The name is consulted in
// one case, files with a TIFF header, where the bytes alone do not separate a camera file from an
// ordinary TIFF.
std::string sniffType(const uint8_t* d, size_t n, const std::string& nameHint)
{
    // Tests the length before comparing, so short input simply fails to match. Lengths are passed
    // explicitly because several signatures contain zero bytes, at which strlen would stop.
    auto starts = [&](const char* s, size_t len, size_t at = 0) {
        return n >= at + len && std::memcmp(d + at, s, len) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3))
        return kTypeJPEG;
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return kTypePNG;
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return kTypeGIF;
    // Two letters are weak evidence, so a minimum size is required too. The 16-byte head read by
    // imageCountOfFile therefore does not match as BMP, which leaves the count at 1, the same as
    // imageCount gives for that type.
    if (starts("BM", 2) && n >= 26)
        return kTypeBMP;
    // The box type sits at bytes 4 to 7 and the major brand at 8 to 11, hence the 12 bytes. A
    // brand found in neither test falls through to the signatures below.
    if (starts("ftyp", 4, 4) && n >= 12) {
        const std::string brand(reinterpret_cast<const char*>(d + 8), 4);
        static const std::set<std::string> heif = {"heic", "heix", "hevc", "heim", "heis", "hevm",
                                                   "hevs", "mif1", "msf1", "avif"};
        if (heif.count(brand))
            return kTypeHEIC;
        if (brand == "crx ")
            return kTypeRAW;
    }
    if (starts("II*\0", 4) || starts("MM\0*", 4)) {
        static const std::set<std::string> tiffRaw = {"dng", "cr2", "nef", "nrw", "arw", "pef", "srw",
                                                      "rwl", "dcr", "raw", "3fr", "erf", "kdc",
                                                      "mef", "mos", "iiq", "sr2", "srf"};
        // "photo.NEF" becomes a camera file and "scan.tif" a TIFF. With an empty hint the answer
        // is TIFF, which createImage uses to retry a file that the camera decoder refused.
        return tiffRaw.count(lowerExtension(nameHint)) ? kTypeRAW : kTypeTIFF;
    }
    if (starts("IIRO", 4) || starts("IIRS", 4) || starts("MMOR", 4) || starts("IIU\0", 4) ||
        starts("FUJIFILM", 8) || starts("\0MRM", 4) || starts("II\x1A\0\0\0HEAPCCDR", 14))
        return kTypeRAW;
    return {};
}

// Brings an image into a layout an encoder accepts: packed rows, gray or RGB, with straight alpha
// last if any. The flags say what the format can store. If nothing needs changing the very same
// reference is returned, and encode compares pointers to detect that. Returns null if conversion
// fails; the argument itself must not be null.
ImageRef normaliseForEncoding(const ImageRef& imageRef, bool allow16, bool allowAlpha, bool allowGray)
{
    const Image& image = *imageRef;
    const bool gray = image.model == ColorModel::Gray;
    const bool hasAlpha = alphaInfoHasAlpha(image.alpha);
    const int n = gray ? 1 : 3;
    // Samples must match the model exactly, so RGB with a skipped fourth sample is converted, as
    // is premultiplied alpha. Padding at the end of rows also forces a conversion.
    const bool layoutOk = (image.model == ColorModel::RGB || (gray && allowGray)) &&
                          (image.bitsPerComponent == 8 || (image.bitsPerComponent == 16 && allow16)) &&
                          ((!hasAlpha && image.samplesPerPixel == n) ||
                           (hasAlpha && allowAlpha && image.alpha == AlphaInfo::Last &&
                            image.samplesPerPixel == n + 1)) &&
                          image.bytesPerRow == size_t(image.width) * image.samplesPerPixel * (image.bitsPerComponent / 8);
    if (layoutOk)
        return imageRef;

    // Sixteen bits survive only if both the source has them and the encoder takes them; everything
    // else comes out as 8.
    const int bits = (image.bitsPerComponent == 16 && allow16) ? 16 : 8;
    ConvertTarget target;
    target.bits = bits;
    std::vector<uint8_t> rgba;
    bool opaque = true;
    std::string error;
    if (!convertToRGBA(image.view(), target, rgba, opaque, error))
        return nullptr;
    // Alpha is dropped when the conversion reports every pixel opaque, which saves a channel: an
    // opaque RGBA image leaves here with three samples.
    const bool keepAlpha = allowAlpha && hasAlpha && !opaque;
    const bool keepGray = gray && allowGray;
    const int outN = keepGray ? 1 : 3;
    const int spp = outN + (keepAlpha ? 1 : 0);
    auto out = std::make_shared<Image>();
    out->width = image.width;
    out->height = image.height;
    out->bitsPerComponent = bits;
    out->samplesPerPixel = spp;
    out->model = keepGray ? ColorModel::Gray : ColorModel::RGB;
    out->alpha = keepAlpha ? AlphaInfo::Last : AlphaInfo::None;
    out->bytesPerRow = size_t(image.width) * spp * (bits / 8);
    // RGB and preserved gray keep their own space. Other models, and gray expanded to three
    // samples, are labelled sRGB, since a gray or CMYK profile would not describe RGB samples.
    out->space = (image.model == ColorModel::RGB || keepGray) ? image.space : ColorSpace::sRGB();
    out->pixels.resize(out->bytesPerRow * size_t(image.height));
    const size_t count = size_t(image.width) * image.height;
    for (size_t i = 0; i < count; ++i) {
        uint32_t px[4];
        for (int c = 0; c < 4; ++c) {
            if (bits == 16) {
                // Sixteen-bit samples are moved through memcpy because the buffers are byte
                // vectors, and reading them through a uint16_t pointer would break the aliasing
                // rules.
                uint16_t v;
                std::memcpy(&v, rgba.data() + (i * 4 + size_t(c)) * 2, 2);
                px[c] = v;
            } else {
                px[c] = rgba[i * 4 + size_t(c)];
            }
        }
        const uint32_t maxv = bits == 16 ? 65535 : 255;
        // Divides the colour by alpha, rounding to nearest: 64 at alpha 128 gives (64 * 255 + 64)
        // / 128 = 128. Zero alpha is skipped to avoid dividing by it, and full alpha needs no
        // change. The clamp catches colour larger than its alpha. At 16 bits the largest
        // numerator, 65535 * 65535 + 32767, still fits in uint32_t.
        if (keepAlpha && px[3] != 0 && px[3] != maxv)
            for (int c = 0; c < 3; ++c) px[c] = std::min(maxv, (px[c] * maxv + px[3] / 2) / px[3]);
        uint32_t o[4] = {px[0], px[1], px[2], px[3]};
        // A gray pixel has its value in the first sample, so alpha moves up to the second place.
        // Without kept alpha spp is 1 and this slot is not written out.
        if (keepGray)
            o[1] = px[3];
        for (int c = 0; c < spp; ++c) {
            if (bits == 16) {
                const uint16_t v = uint16_t(o[c]);
                std::memcpy(out->pixels.data() + (i * spp + size_t(c)) * 2, &v, 2);
            } else {
                out->pixels[i * spp + size_t(c)] = uint8_t(o[c]);
            }
        }
    }
    return out;
}

// Types without a counter here, JPEG, BMP and camera files among them, count as one image.
size_t imageCount(const std::string& type, const uint8_t* data, size_t size)
{
    if (type == kTypeTIFF)
        return tiffPageCount(data, size);
    if (type == kTypeGIF)
        return gifImageCount(data, size);
    if (type == kTypeHEIC)
        return heifImageCount(data, size);
    if (type == kTypePNG)
        return pngImageCount(data, size);
    return 1;
}

} // namespace detail

// ---------------------------------------------------------------------------------------------
struct ImageSource::Codec {
    // The two operations a source needs from a format. info fills in the description that
    // loadMetadata turns into properties, and decode produces the pixels; both report failure
    // through the string.
    bool (*info)(const uint8_t*, size_t, detail::CodecInfo&, std::string&);
    ImageRef (*decode)(const uint8_t*, size_t, std::string&);
};

namespace {

// Adapts rawInfo to the signature in the Codec table by discarding the camera details.
// loadMetadata calls rawInfo directly because it needs them.
bool rawInfoOnly(const uint8_t* d, size_t n, detail::CodecInfo& info, std::string& e)
{
    detail::RawInfo raw;
    return detail::rawInfo(d, n, info, raw, e);
}

// Static objects, so the pointer that create stores in a source stays valid for as long as any
// source can use it.
ImageSource::Codec g_jpeg{detail::jpegInfo, detail::jpegDecode};
ImageSource::Codec g_png{detail::pngInfo, detail::pngDecode};
ImageSource::Codec g_tiff{detail::tiffInfo, detail::tiffDecode};
ImageSource::Codec g_heif{detail::heifInfo, detail::heifDecode};
ImageSource::Codec g_raw{rawInfoOnly, detail::rawDecode};
ImageSource::Codec g_bmpgif{detail::bmpGifInfo, detail::bmpGifDecode};

const char* modelName(ColorModel m)
{
    switch (m) {
    case ColorModel::RGB: return "RGB";
    case ColorModel::Gray: return "Gray";
    case ColorModel::CMYK: return "CMYK";
    default: return "";
    }
}

// The whole of a regular file, read over memory that is not cleared first: every byte of `out`
// is read into before it is used.
bool readWholeFile(const std::string& path, PixelBytes& out, std::string& error)
{
    // Not waiting to open: a FIFO named like a photograph would hold the reader until something
    // wrote to it; it is refused below as no regular file. Reads of a regular file never wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path;
        return false;
    }
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so it applies to the very file
    // that is read even if the name is replaced in between.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "cannot read " + path;
        ::close(fd);
        return false;
    }
    // Bounds the size before anything is allocated for it. The negative test comes first because a
    // negative value cast to uint64_t would turn into a huge one.
    if (st.st_size < 0 || uint64_t(st.st_size) > kMaxFileBytes) {
        error = "file too large: " + path;
        ::close(fd);
        return false;
    }
    const size_t size = size_t(st.st_size);
    // A failed allocation becomes an ordinary error, and catching it here lets the descriptor be
    // closed.
    try {
        out.resize(size);
    } catch (const std::bad_alloc&) {
        error = "file too large: " + path;
        ::close(fd);
        return false;
    }
    size_t done = 0;
    // read may return fewer bytes than asked, so it is repeated from where it stopped. An
    // interruption by a signal is not an error and is retried.
    while (done < size) {
        const ssize_t r = ::read(fd, out.data() + done, size - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) // an error, or the file shrank since its size was taken
            break;
        done += size_t(r);
    }
    ::close(fd);
    // The unread tail of the buffer was not cleared, so the whole buffer is dropped instead of
    // being handed on partly filled. An empty file passes with no bytes, and create then finds no
    // signature in it.
    if (done < size) {
        error = "cannot read " + path;
        out = PixelBytes();
        return false;
    }
    return true;
}

} // namespace

// Counts the images without building an ImageSource. Anything that cannot be opened, is no regular
// file or has no known signature gives 1, so a caller cannot tell failure from a single image.
size_t imageCountOfFile(const std::string& path)
{
    // Read, not mapped (a file cut short while it is looked at must not stop the process), and
    // only what tells: a TIFF's directories or a HEIF file's boxes are a few blocks of a file that
    // may be hundreds of megabytes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 1;
    struct stat st {};
    // Enough for the longest signature sniffType compares, which is 14 bytes.
    uint8_t head[16];
    ssize_t n = -1;
    // Anything but a regular file leaves n at -1, and with it the type empty and the count at 1.
    // pread leaves the file offset at the start for the counters that take the descriptor.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        n = ::pread(fd, head, sizeof head, 0);
    const std::string type = n > 0 ? detail::sniffType(head, size_t(n), path) : std::string();
    size_t count = 1;
    if (type == kTypeTIFF) {
        count = detail::tiffPageCountOfFile(fd);
    } else if (type == kTypePNG) {
        count = detail::pngImageCountOfFile(fd);
    } else if (type == kTypeHEIC) {
        count = detail::heifImageCountOfFile(path);
    } else if (type == kTypeGIF) {
        // GIF has no counter that works on a descriptor here, so the file is read whole. If that
        // fails the count stays 1.
        PixelBytes bytes;
        std::string error;
        if (readWholeFile(path, bytes, error))
            count = detail::gifImageCount(bytes.data(), bytes.size());
    }
    ::close(fd);
    return count;
}

ImageSource::~ImageSource() = default;

// The path also serves as the name hint, so its extension can mark a TIFF-based camera file.
std::unique_ptr<ImageSource> ImageSource::createWithFile(const std::string& path, std::string* error)
{
    PixelBytes bytes;
    std::string e;
    if (!readWholeFile(path, bytes, e)) {
        if (error) *error = e;
        return nullptr;
    }
    return create({}, std::move(bytes), path, error);
}

std::unique_ptr<ImageSource> ImageSource::createWithData(std::vector<uint8_t> data,
                                                         const std::string& nameHint,
                                                         std::string* error)
{
    return create(std::move(data), PixelBytes(), nameHint, error);
}

// Common end of both factories. The bytes arrive in one of two buffers, and fileBytes wins if it
// is not empty. Recognition is all that happens here: damaged content with a good signature still
// gives a source, and the failure appears in createImage. The caller's error string is left alone
// on success.
std::unique_ptr<ImageSource> ImageSource::create(std::vector<uint8_t> data, PixelBytes fileBytes,
                                                 const std::string& nameHint, std::string* error)
{
    // These pointers look into the parameters, so recognition has to finish before the buffers are
    // moved into the source below.
    const uint8_t* bytes = fileBytes.empty() ? data.data() : fileBytes.data();
    const size_t size = fileBytes.empty() ? data.size() : fileBytes.size();
    std::string type = detail::sniffType(bytes, size, nameHint);
    if (type.empty() && size >= 16) {
        // Camera formats without a recognisable signature: ask LibRaw.
        detail::CodecInfo info;
        detail::RawInfo raw;
        std::string e;
        if (detail::rawInfo(bytes, size, info, raw, e))
            type = kTypeRAW;
    }
    if (type.empty()) {
        if (error) *error = "unrecognised image data";
        return nullptr;
    }
    std::unique_ptr<ImageSource> s(new ImageSource);
    s->m_data = std::move(data);
    s->m_fileBytes = std::move(fileBytes);
    s->m_type = type;
    s->m_name = nameHint;
    // BMP and GIF share the last codec. An empty type has already been refused, so the final
    // branch is reached only by those two.
    s->m_codec = type == kTypeJPEG ? &g_jpeg : type == kTypePNG ? &g_png : type == kTypeTIFF ? &g_tiff
               : type == kTypeHEIC ? &g_heif : type == kTypeRAW ? &g_raw : &g_bmpgif;
    return s;
}

// May be greater than one, although createImage, properties and metadata serve index 0 alone.
size_t ImageSource::count() const { return detail::imageCount(m_type, bytes(), byteCount()); }

// Decodes anew on each call; nothing is cached. Success is told by the returned image, not by
// m_error, which can keep the camera decoder's message when the TIFF attempt below succeeds.
ImageRef ImageSource::createImage(size_t index)
{
    if (index != 0) {
        m_error = "no image at that index";
        return nullptr;
    }
    m_error.clear();
    ImageRef image = m_codec->decode(bytes(), byteCount(), m_error);
    if (!image && m_type == kTypeRAW) {
        // A TIFF-based file named like a camera file that LibRaw refuses may still be a TIFF.
        std::string e;
        // The empty hint matters: with the real name, the extension would lead back to the camera
        // type.
        if (detail::sniffType(bytes(), byteCount(), {}) == kTypeTIFF)
            image = detail::tiffDecode(bytes(), byteCount(), e);
    }
    if (!image && m_error.empty())
        m_error = "cannot decode image";
    return image;
}

// Asks for pixels in the given space, but only a JPEG is converted, during decoding. Other types
// come back in their own space, with fileSpace equal to the image's, so the caller has to compare
// spaces and convert if needed.
ImageRef ImageSource::createImageIn(const ColorSpaceRef& space, ColorSpaceRef& fileSpace)
{
    fileSpace = nullptr;
    if (m_type != kTypeJPEG || !space) {
        ImageRef image = createImage(0);
        if (image)
            fileSpace = image->space;
        return image;
    }
    m_error.clear();
    ImageRef image = detail::jpegDecodeConverted(bytes(), byteCount(), space, fileSpace, m_error);
    if (!image && m_error.empty())
        m_error = "cannot decode image";
    return image;
}

// Same contract, with a reader passed on to the JPEG decoder. For other types the reader is left
// untouched. A JPEG takes the converting decoder even without a target space.
ImageRef createImageIn(ImageSource& source, const ColorSpaceRef& space, ColorSpaceRef& fileSpace, DecodedRows& reader,
                       std::string* error)
{
    fileSpace = nullptr;
    ImageRef image;
    std::string e;
    if (source.type() != kTypeJPEG) {
        image = space ? source.createImageIn(space, fileSpace) : source.createImage(0);
        if (image && !space)
            fileSpace = image->space;
        e = source.lastError();
    } else {
        image = detail::jpegDecodeConverted(source.bytes(), source.byteCount(), space, fileSpace, e, &reader);
        if (!image && e.empty())
            e = "cannot decode image";
    }
    if (!image && error)
        *error = e;
    return image;
}

// Fills the properties, ICC profile and XMP tree once, on first demand. Later steps build on
// earlier ones: codec facts come first, then embedded metadata, then camera corrections, then
// values derived from the TIFF group. Nothing is locked, so a source must not be shared between
// threads without outside locking.
bool ImageSource::loadMetadata()
{
    if (m_metadataLoaded)
        return true;
    // Set before the work, so a failed parse is not repeated. The result therefore describes the
    // first run; later calls return true at once, and properties and metadata ignore it.
    m_metadataLoaded = true;
    detail::CodecInfo info;
    std::string e;
    detail::RawInfo raw;
    // For camera files raw is filled as well, which the block further down needs.
    bool ok = m_type == kTypeRAW ? detail::rawInfo(bytes(), byteCount(), info, raw, e)
                                 : m_codec->info(bytes(), byteCount(), info, e);
    if (ok) {
        m_properties.set(kPropPixelWidth, PropertyValue(info.width));
        m_properties.set(kPropPixelHeight, PropertyValue(info.height));
        m_properties.set(kPropDepth, PropertyValue(info.depth));
        m_properties.set(kPropColorModel, PropertyValue(modelName(info.model)));
        m_properties.set(kPropHasAlpha, PropertyValue(info.hasAlpha ? 1 : 0));
        m_icc = info.icc;
        // The profile name is set only if the ICC data can be parsed; the raw bytes stay in m_icc
        // either way.
        if (!m_icc.empty())
            if (ColorSpaceRef cs = ColorSpace::fromICC(m_icc))
                m_properties.set(kPropProfileName, PropertyValue(cs->name()));
    }
    if (m_type == kTypeHEIC) {
        std::vector<uint8_t> exif;
        std::string xmp;
        detail::heifMetadata(bytes(), byteCount(), exif, xmp);
        detail::propertiesFromExifBlock(exif, m_properties);
        if (!xmp.empty())
            m_xmp = MetadataTree::fromPacket(xmp);
        // The decoder applies the file's transformations, so the pixels are already upright.
        if (m_properties.contains(kPropOrientation))
            m_properties.set(kPropOrientation, PropertyValue(1));
        if (Properties* tiff = m_properties.group(kPropTIFFDictionary))
            if (tiff->contains("Orientation"))
                tiff->set("Orientation", PropertyValue(1));
    } else {
        detail::readMetadata(bytes(), byteCount(), m_type, m_properties, m_xmp);
    }
    if (m_type == kTypeRAW && ok) {
        // The camera library's orientation replaces whatever the metadata said, at the top level
        // and in the TIFF group, so the two agree. Make, model and ISO merely fill gaps.
        m_properties.set(kPropOrientation, PropertyValue(raw.orientation));
        // The group may not exist yet, so a copy or an empty dictionary is edited and then stored
        // back.
        Properties tiff = m_properties.group(kPropTIFFDictionary) ? *m_properties.group(kPropTIFFDictionary)
                                                                  : Properties();
        tiff.set("Orientation", PropertyValue(raw.orientation));
        if (!tiff.contains("Make") && !raw.make.empty())
            tiff.set("Make", PropertyValue(raw.make));
        if (!tiff.contains("Model") && !raw.model.empty())
            tiff.set("Model", PropertyValue(raw.model));
        m_properties.set(kPropTIFFDictionary, PropertyValue(tiff));
        Properties ex = m_properties.group(kPropExifDictionary) ? *m_properties.group(kPropExifDictionary)
                                                                : Properties();
        // Wrapped in an array because Exif allows several values under this tag.
        if (!ex.contains("ISOSpeedRatings") && raw.iso > 0)
            ex.set("ISOSpeedRatings", PropertyValue(PropertyArray{PropertyValue(raw.iso)}));
        if (!ex.empty())
            m_properties.set(kPropExifDictionary, PropertyValue(ex));
    }
    // Resolution: the container's own field, else the TIFF group's values.
    if (ok && info.dpiX > 0 && info.dpiY > 0) {
        m_properties.set(kPropDPIWidth, PropertyValue(info.dpiX));
        m_properties.set(kPropDPIHeight, PropertyValue(info.dpiY));
    } else if (const Properties* tiff = m_properties.group(kPropTIFFDictionary)) {
        const PropertyValue* xr = tiff->find("XResolution");
        const PropertyValue* yr = tiff->find("YResolution");
        // A missing or unreadable unit counts as 2, inches, which is the TIFF default.
        const int64_t unit = tiff->find("ResolutionUnit") ? tiff->find("ResolutionUnit")->toInt(2) : 2;
        if (xr && yr && xr->toDouble() > 0 && yr->toDouble() > 0 && (unit == 2 || unit == 3)) {
            // Unit 3 is centimetres, so 100 per centimetre becomes 254 per inch. Unit 1 states no
            // absolute measure, and such a file gets no DPI.
            const double f = unit == 3 ? 2.54 : 1.0;
            m_properties.set(kPropDPIWidth, PropertyValue(xr->toDouble() * f));
            m_properties.set(kPropDPIHeight, PropertyValue(yr->toDouble() * f));
        }
    }
    // Runs last so that it sees the TIFF group in its final state, and it leaves an orientation
    // that is already set alone.
    if (!m_properties.contains(kPropOrientation))
        if (const Properties* tiff = m_properties.group(kPropTIFFDictionary))
            if (const PropertyValue* o = tiff->find("Orientation"))
                m_properties.set(kPropOrientation, PropertyValue(o->toInt(1)));
    return ok;
}

// Another index gives an empty dictionary. The result is a copy, so changing it does not affect
// the source.
Properties ImageSource::properties(size_t index)
{
    if (index != 0)
        return {};
    loadMetadata();
    return m_properties;
}

Properties ImageSource::containerProperties()
{
    Properties p;
    p.set(kPropFileSize, PropertyValue(int64_t(byteCount())));
    return p;
}

// The caller owns the returned copy; null means there is no XMP or the index is not 0.
std::unique_ptr<MetadataTree> ImageSource::metadata(size_t index)
{
    if (index != 0)
        return nullptr;
    loadMetadata();
    return m_xmp ? std::make_unique<MetadataTree>(*m_xmp) : nullptr;
}

// ---------------------------------------------------------------------------------------------
namespace {

// Finds the resolution to write. DPI properties win and imply inches. Failing a complete pair, the
// TIFF values are taken in their own unit, which the caller must honour. With neither source, x
// and y stay 0.
void resolutionFor(const Properties& props, double& x, double& y, int& unit)
{
    x = y = 0;
    unit = 2;
    if (const PropertyValue* w = props.find(kPropDPIWidth))
        x = w->toDouble();
    if (const PropertyValue* h = props.find(kPropDPIHeight))
        y = h->toDouble();
    if (x > 0 && y > 0)
        return;
    if (const Properties* tiff = props.group(kPropTIFFDictionary)) {
        const PropertyValue* xr = tiff->find("XResolution");
        const PropertyValue* yr = tiff->find("YResolution");
        const PropertyValue* u = tiff->find("ResolutionUnit");
        if (xr && yr) {
            x = xr->toDouble();
            y = yr->toDouble();
            unit = u && u->toInt() == 3 ? 3 : 2;
        }
    }
}

// Resolution and quality do not count, since the encoders receive those as arguments. With nothing
// else present, encode skips the embedding pass for PNG and TIFF.
bool hasMetadata(const Properties& p, const MetadataTree* xmp)
{
    return p.group(kPropExifDictionary) || p.group(kPropTIFFDictionary) || p.group(kPropIPTCDictionary) ||
           p.group(kPropGPSDictionary) || p.contains(kPropOrientation) || (xmp && !xmp->empty());
}

// Properties often come from another image, so an existing Exif group gets the size of the pixels
// really being written. No group is created if there is none, and the caller's dictionary stays
// unchanged.
Properties withPixelDimensions(const Properties& props, const Image& image)
{
    Properties p = props;
    if (Properties* ex = p.group(kPropExifDictionary)) {
        ex->set("PixelXDimension", PropertyValue(image.width));
        ex->set("PixelYDimension", PropertyValue(image.height));
    }
    return p;
}

} // namespace

namespace {

// The pixels, which are in `pixelsIn`, drawn into the image's space in their own rows.
bool convertInOwnRows(const Image& image, const ColorSpaceRef& pixelsIn, std::string& error)
{
    Image& own = const_cast<Image&>(image); // the caller holds the only reference
    // The context is laid directly over the image's own rows, so no second buffer is made by this
    // function. Other layouts, such as gray or RGB with alpha, get no context and end in the error
    // below.
    std::unique_ptr<BitmapContext> ctx =
        image.model == ColorModel::RGB && image.samplesPerPixel == 3 && image.alpha == AlphaInfo::None
            ? BitmapContext::create(own.pixels.data(), image.width, image.height, image.bitsPerComponent,
                                    image.bytesPerRow, image.space, false)
            : nullptr;
    PixelView v = image.view();
    // The view claims the space the pixels are really in, while the context has the space the
    // image is labelled with. Drawing one onto the other at full size performs the conversion.
    v.space = pixelsIn;
    if (!ctx || !ctx->drawImage(v, {0, 0, double(image.width), double(image.height)})) {
        error = "the pixels cannot be converted into the image's space";
        return false;
    }
    return true;
}

EncodedBytes encode(const ImageRef& image, const ColorSpaceRef& pixelsIn, const std::string& type,
                    const Properties& properties, const MetadataTree* xmp, std::string* error);

} // namespace

// Empties the object: a second call returns nothing. Bytes in the vector are moved out, whereas
// those in m_inPlace have another container type and must be copied.
std::vector<uint8_t> EncodedBytes::takeVector()
{
    std::vector<uint8_t> bytes = m_inPlace.empty() ? std::move(m_vector) : std::vector<uint8_t>(m_inPlace);
    m_vector = std::vector<uint8_t>();
    m_inPlace = PixelBytes();
    return bytes;
}

std::vector<uint8_t> encodeImage(const ImageRef& image, const std::string& type,
                                 const Properties& properties, const MetadataTree* xmp,
                                 std::string* error)
{
    return encode(image, nullptr, type, properties, xmp, error).takeVector();
}

// Takes pixels that are still in pixelsIn although the image is labelled with another space.
// Conversion may overwrite the image's own rows, so the caller must hold the sole reference and
// not expect the old values afterwards.
EncodedBytes encodeImageInPlace(const ImageRef& image, const ColorSpaceRef& pixelsIn, const std::string& type,
                                const Properties& properties, const MetadataTree* xmp, std::string* error)
{
    // Equal spaces, or an image without one, are passed on as a null pixelsIn, which encode treats
    // as nothing to convert. A null image also gets through, and encode reports it.
    const bool convert = image && pixelsIn && image->space && !pixelsIn->equals(*image->space);
    return encode(image, convert ? pixelsIn : nullptr, type, properties, xmp, error);
}

std::vector<uint8_t> encodeImageConverting(const ImageRef& image, const ColorSpaceRef& pixelsIn,
                                           const std::string& type, const Properties& properties,
                                           const MetadataTree* xmp, std::string* error)
{
    return encodeImageInPlace(image, pixelsIn, type, properties, xmp, error).takeVector();
}

namespace {

// Turns one image into the bytes of a complete file. An empty result means failure. Colour
// conversion is settled first, then each branch normalises the image to what its format can store
// and adds the metadata in the way that format needs.
EncodedBytes encode(const ImageRef& image, const ColorSpaceRef& pixelsIn, const std::string& type,
                    const Properties& properties, const MetadataTree* xmp, std::string* error)
{
    std::vector<uint8_t> out;
    PixelBytes jpeg;
    std::string e;
    if (!image) {
        if (error) *error = "no image to encode";
        return {};
    }
    // Rows that a JPEG encoding converts just before it encodes them, while they are in the
    // caches; anything else is converted whole first.
    detail::RGBARows rows;
    // The pointer comparison shows that no normalised copy is needed, so rows works on the same
    // pixels that the JPEG branch encodes. The flags must match the ones used in that branch.
    // initInOwnRows stands last so that it runs only once the other conditions hold.
    const bool convertWhileEncoding = pixelsIn && type == kTypeJPEG &&
                                      detail::normaliseForEncoding(image, false, false, true) == image &&
                                      rows.initInOwnRows(image->view(), pixelsIn, image->space);
    // The converted rows go to the encoder and nowhere else: results within one level of the 16-bit
    // transform's serve there (the encoder's own quantisation moves them by more).
    if (convertWhileEncoding)
        rows.allowWithinALevel();
    if (pixelsIn && !convertWhileEncoding && !convertInOwnRows(*image, pixelsIn, e)) {
        if (error) *error = e;
        return {};
    }
    const Properties props = withPixelDimensions(properties, *image);
    double dx = 0, dy = 0;
    int unit = 2;
    resolutionFor(props, dx, dy, unit);
    bool ok = false;
    if (type == kTypeJPEG) {
        ImageRef img = detail::normaliseForEncoding(image, false, false, true);
        const PropertyValue* q = props.find(kDestQuality);
        // Used when the property is absent or is not a number.
        const double quality = q ? q->toDouble(0.9) : 0.9;
        std::vector<std::pair<int, std::vector<uint8_t>>> markers;
        std::vector<uint8_t> exif = detail::exifBlock(props);
        if (!exif.empty()) {
            // In an APP1 segment the Exif block is preceded by this six-byte identifier, which
            // sets it apart from XMP, carried under the same marker 0xE1.
            std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
            app1.insert(app1.end(), exif.begin(), exif.end());
            markers.emplace_back(0xE1, std::move(app1));
        }
        // One tree can give several payloads, since a JPEG segment has a limited length; each
        // becomes a marker of its own.
        if (xmp && !xmp->empty())
            for (std::vector<uint8_t>& payload : detail::jpegXmpPayloads(*xmp))
                markers.emplace_back(0xE1, std::move(payload));
        std::vector<uint8_t> app13 = detail::iptcApp13Payload(props);
        if (!app13.empty())
            markers.emplace_back(0xED, std::move(app13));
        // These encoders take dots per inch, so values per centimetre are scaled: 100 becomes 254.
        const double fx = unit == 3 ? 2.54 : 1.0;
        // A failed normalisation leaves e empty, and the general message further down is then
        // used.
        ok = img && (convertWhileEncoding
                         ? detail::jpegEncodeConverting(*img, rows, quality, dx * fx, dy * fx, markers, jpeg, e)
                         : detail::jpegEncode(*img, quality, dx * fx, dy * fx, markers, jpeg, e));
    } else if (type == kTypePNG) {
        ImageRef img = detail::normaliseForEncoding(image, true, true, true);
        const double fx = unit == 3 ? 2.54 : 1.0;
        ok = img && detail::pngEncode(*img, dx * fx, dy * fx, out, e);
        // Metadata is added to the finished file in a second step, unlike JPEG, whose segments are
        // written along with the picture.
        if (ok && hasMetadata(props, xmp))
            ok = detail::embedMetadata(out, props, xmp, e);
    } else if (type == kTypeTIFF) {
        ImageRef img = detail::normaliseForEncoding(image, true, true, true);
        // 1 is uncompressed in TIFF; a Compression value in the properties overrides it.
        int compression = 1;
        if (const Properties* tiff = props.group(kPropTIFFDictionary))
            if (const PropertyValue* c = tiff->find("Compression"))
                compression = int(c->toInt(1));
        // The resolution goes in unscaled together with its unit, because TIFF can store either
        // one.
        ok = img && detail::tiffEncode(*img, compression, dx, dy, unit, out, e);
        if (ok && hasMetadata(props, xmp))
            ok = detail::embedMetadata(out, props, xmp, e);
    } else if (type == kTypeBMP) {
        // Gray is expanded to RGB and 16 bits are reduced to 8, while alpha may stay. Metadata
        // other than the resolution is not written in this branch.
        ImageRef img = detail::normaliseForEncoding(image, false, true, false);
        const double fx = unit == 3 ? 2.54 : 1.0;
        ok = img && detail::bmpEncode(*img, dx * fx, dy * fx, out, e);
    } else {
        e = "no encoder for " + type;
    }
    if (!ok) {
        if (error) *error = e.empty() ? "encoding failed" : e;
        return {};
    }
    return jpeg.empty() ? EncodedBytes(std::move(out)) : EncodedBytes(std::move(jpeg));
}

} // namespace

// A missing space is taken as sRGB; that labels the pixels and converts nothing. The bitmap is
// copied into a packed image first, so it is left unchanged. The quality argument replaces any
// quality in the properties.
std::vector<uint8_t> encodeBitmap(const Bitmap& bitmap, const std::string& type, double quality,
                                  const Properties& properties, ColorSpaceRef space,
                                  std::string* error)
{
    const PixelView v = bitmap.view(space ? space : ColorSpace::sRGB());
    ImageRef image = createImage(v.data, v.width, v.height, v.bitsPerComponent, v.samplesPerPixel,
                                 v.bytesPerRow, v.model, v.alpha, v.space);
    if (!image) {
        if (error) *error = "bitmap has no valid layout";
        return {};
    }
    Properties p = properties;
    p.set(kDestQuality, PropertyValue(quality));
    return encodeImage(image, type, p, nullptr, error);
}

// Permissions a newly created file would normally get: with a umask of 022 the result is 0644.
unsigned newFileMode()
{
    // The umask can only be read by setting it, which races with every thread that creates a file
    // meanwhile; the kernel also reports it in the process status, which changes nothing.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The value follows the six characters of the label and is octal; strtoul skips the blanks
        // between them.
        if (line.compare(0, 6, "Umask:") == 0)
            return 0666u & ~unsigned(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    // Reached when the process status offers no such line. The lock keeps two callers of this
    // function from reading each other's temporary 0 as the mask, which would then be restored as
    // the real one.
    static std::mutex guard;
    std::lock_guard<std::mutex> lock(guard);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~unsigned(mask);
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error)
{
    return writeFileAtomically(path, bytes.data(), bytes.size(), error);
}

// Writes to a temporary file and renames it over the target, so others see either the old file or
// the complete new one. On failure the temporary file is removed and the target stays as it was.
bool writeFileAtomically(const std::string& path, const uint8_t* bytes, size_t size, std::string* error)
{
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file lies beside the target because rename cannot cross file systems.
    // "/a/b.jpg" is written as "/a/.b.jpg." plus six characters chosen by mkstemp.
    std::string tmp = dir + "/." + base + ".XXXXXX";
    // mkstemp writes the chosen name back into its argument, so it needs a modifiable, terminated
    // buffer. The later unlink and rename use that name.
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        if (error) *error = "cannot create a file in " + dir + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp made the file for this user alone; it opens up only as far as the file it replaces
    // was open, or as the umask lets a new file be.
    struct stat existing {};
    // lstat does not follow links, so a symbolic link does not count as a file being replaced: the
    // new file gets the default mode, and rename replaces the link itself, not what it points to.
    const bool replacesFile = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    ::fchmod(fd, replacesFile ? (existing.st_mode & 0777) : mode_t(newFileMode()));
    size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, bytes + done, size - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // The message is composed before close and unlink, since either may change errno.
            if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(name.data());
            return false;
        }
        done += size_t(w);
    }
    // Some file systems report a write error only on close, so the rename goes ahead only if
    // closing succeeded.
    if (::close(fd) != 0 || ::rename(name.data(), path.c_str()) != 0) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(name.data());
        return false;
    }
    return true;
}

std::unique_ptr<ImageDestination> ImageDestination::createWithFile(const std::string& path,
                                                                   const std::string& type,
                                                                   size_t count, std::string* error)
{
    // Must agree with the branches in encode: a type accepted here without an encoder there would
    // fail only in finalize.
    if (type != kTypeJPEG && type != kTypePNG && type != kTypeTIFF && type != kTypeBMP) {
        if (error) *error = "no encoder for " + type;
        return nullptr;
    }
    if (count != 1) {
        if (error) *error = "one image per file";
        return nullptr;
    }
    // The platform refuses a destination it cannot write; find out now, not at the end.
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    struct stat st;
    // The directory must be writable because the temporary file is created in it. An existing
    // target must be writable as well, although rename alone would not demand it, so a read-only
    // file is refused. A target that does not exist yet is fine.
    if (::access(dir.c_str(), W_OK) != 0 ||
        (::stat(path.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || ::access(path.c_str(), W_OK) != 0))) {
        if (error) *error = "cannot write " + path;
        return nullptr;
    }
    std::unique_ptr<ImageDestination> d(new ImageDestination);
    d->m_path = path;
    d->m_type = type;
    return d;
}

ImageDestination::~ImageDestination() = default;

// Nothing is encoded yet. A second call replaces the first image and its properties.
void ImageDestination::addImage(const ImageRef& image, const Properties& properties)
{
    m_image = image;
    m_properties = properties;
}

// Keeps its own copy, so the caller may change or drop the tree before finalize.
void ImageDestination::setMetadata(const MetadataTree& tree)
{
    m_tree = std::make_unique<MetadataTree>(tree);
}

// Call after addImage; setMetadata is optional. The file is written only once encoding has
// succeeded, so a failed encoding leaves an existing target untouched. The reason for a failure is
// in m_error.
bool ImageDestination::finalize()
{
    if (!m_image) {
        m_error = "no image added";
        return false;
    }
    std::vector<uint8_t> bytes = encodeImage(m_image, m_type, m_properties, m_tree.get(), &m_error);
    if (bytes.empty())
        return false;
    return writeFileAtomically(m_path, bytes, &m_error);
}

} // namespace imageio
