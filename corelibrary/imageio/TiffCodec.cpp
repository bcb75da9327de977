// TIFF through libtiff over memory, with per-handle error handlers (libtiff's default handler
// prints to standard error) and a cap on single allocations.
#include "imageio/Codecs.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace imageio::detail {

namespace {

// Reads and writes TIFF images in memory by giving libtiff callbacks over a MemFile, with a
// TiffHandle closing what was opened. Info and decoding gather the tags into a Layout; decoding
// then copies plain 8- and 16-bit samples directly and sends other layouts through libtiff's RGBA
// reader. Page counting walks the directories instead, and can also start from a file descriptor.
// Encoding sets the tags, writes row by row into a growing vector and closes the handle before it
// reports success. The MemFile must outlive the handle, because libtiff keeps its address.
struct MemFile {
    const uint8_t* data = nullptr; // reading
    std::vector<uint8_t>* out = nullptr; // writing
    // The readable length; while writing it grows together with the vector, so the two stay equal.
    uint64_t size = 0;
    // May lie beyond size after a seek while reading; memRead then returns 0.
    uint64_t pos = 0;
};

tmsize_t memRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemFile*>(h);
    // The position is tested first because size - pos is unsigned and would wrap after a seek past
    // the end.
    if (n <= 0 || f->pos >= f->size)
        return 0;
    // A read across the end is cut short: at position 90 of 100, a request for 20 bytes returns
    // 10.
    const uint64_t len = std::min<uint64_t>(uint64_t(n), f->size - f->pos);
    // While writing, libtiff may read back what it wrote. The vector's address is fetched on each
    // call because growing it can move the bytes.
    const uint8_t* src = f->out ? f->out->data() : f->data;
    std::memcpy(buf, src + f->pos, size_t(len));
    f->pos += len;
    return tmsize_t(len);
}

tmsize_t memWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemFile*>(h);
    // A handle opened for reading has no vector, so writes to it fail.
    if (!f->out || n < 0)
        return -1;
    // Only a write past the end grows the vector; one inside it patches bytes in place, as when
    // libtiff goes back to fill in a directory offset.
    if (f->pos + uint64_t(n) > f->out->size())
        f->out->resize(size_t(f->pos + uint64_t(n)));
    std::memcpy(f->out->data() + f->pos, buf, size_t(n));
    f->pos += uint64_t(n);
    f->size = std::max<uint64_t>(f->size, f->pos);
    return n;
}

toff_t memSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemFile*>(h);
    int64_t base = whence == SEEK_CUR ? int64_t(f->pos) : whence == SEEK_END ? int64_t(f->size) : 0;
    // toff_t is unsigned, so a negative offset arrives wrapped and the cast restores it: -8 from
    // the end of 100 bytes gives 92.
    const int64_t p = base + int64_t(off);
    if (p < 0)
        return toff_t(-1);
    // Growing here fills the gap with zeros and keeps the position within the vector for the next
    // read or write.
    if (f->out && uint64_t(p) > f->out->size())
        f->out->resize(size_t(p));
    f->pos = uint64_t(p);
    if (f->out)
        f->size = std::max<uint64_t>(f->size, f->pos);
    return toff_t(p);
}

// Nothing to release: the bytes belong to the caller.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemFile*>(h)->size; }
// Zero says that mapping is not available, so libtiff reads through memRead.
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

int errorHandler(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    auto* msg = static_cast<std::string*>(user);
    // Only the first message is kept, being nearest to the cause; later ones tend to be its
    // consequences.
    if (msg && msg->empty()) {
        char buf[512];
        std::vsnprintf(buf, sizeof buf, fmt, ap);
        *msg = std::string(module ? module : "TIFF") + ": " + buf;
    }
    // Nonzero marks the error as handled, which keeps libtiff from also calling its global
    // handler.
    return 1;
}

int warningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Owns the libtiff handle and its open options. Either may be null, so the destructor also serves
// a failed open and a handle already closed by tiffEncode. Pass it by reference: a copy would
// close both twice.
struct TiffHandle {
    TIFF* tif = nullptr;
    TIFFOpenOptions* opts = nullptr;
    ~TiffHandle()
    {
        if (tif)
            TIFFClose(tif);
        if (opts)
            TIFFOpenOptionsFree(opts);
    }
};

// Errors into `message`, warnings dropped, single allocations capped.
TIFFOpenOptions* openOptions(std::string& message)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    // The handler is given the string's address, so errors of later calls on the handle land there
    // too, not just those of opening.
    TIFFOpenOptionsSetErrorHandlerExtR(opts, errorHandler, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, warningHandler, nullptr);
    // 2 GiB for each allocation; the cast comes first because shifting a plain int 1 by 31 would
    // overflow.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(1) << 31);
    return opts;
}

bool openTiff(TiffHandle& h, MemFile& f, const char* mode, std::string& message)
{
    // Stored before the open is tried, so the destructor frees the options even if it fails.
    h.opts = openOptions(message);
    h.tif = TIFFClientOpenExt("memory", mode, &f, memRead, memWrite, memSeek, memClose, memSize,
                              memMap, memUnmap, h.opts);
    return h.tif != nullptr;
}

struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bps = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, sampleFormat = 1;
    uint16_t extraCount = 0;
    // Points into libtiff's own memory: never freed here, and valid only while the handle stays
    // open on this directory.
    uint16_t* extraTypes = nullptr;
    uint16_t compression = COMPRESSION_NONE;
};

void readLayout(TIFF* tif, Layout& l)
{
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    // The Defaulted calls fill in the TIFF default for an absent tag, where plain TIFFGetField
    // leaves the variable alone.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    // Needs spp, hence its place after it: a file without this tag is taken as RGB from three
    // samples up, else as gray.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.sampleFormat);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &l.extraCount, &l.extraTypes);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
}

ColorModel modelOf(uint16_t photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: return ColorModel::Gray;
    case PHOTOMETRIC_SEPARATED: return ColorModel::CMYK;
    // Palette, YCbCr and the rest count as RGB, which is what the RGBA reader makes of them.
    default: return ColorModel::RGB;
    }
}

void resolutionOf(TIFF* tif, double& dx, double& dy)
{
    float xr = 0, yr = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Both values must be present and positive, else dx and dy keep what the caller put in them.
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) &&
        xr > 0 && yr > 0) {
        // Converts to dots per inch: 100 per centimetre becomes 254. Any other unit gives 0, as
        // the numbers then describe only a ratio.
        const double f = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
        dx = xr * f;
        dy = yr * f;
    }
}

// Reads the whole image into contiguous rows of spp samples.
bool readContiguous(TIFF* tif, const Layout& l, PixelBytes& pixels, size_t rowBytes)
{
    // Tiled files need their own branch because libtiff's scanline calls refuse them.
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0)
            return false;
        const tmsize_t tileSize = TIFFTileSize(tif);
        // For the whole pixel, all samples together. Tiles of separate planes hold one sample a
        // pixel, so with spp above 1 they fail the size test below: 256 x 256 at 8 bits is 65536
        // bytes where three samples need 196608.
        const size_t pixelBytes = size_t(l.spp) * (l.bps / 8);
        // A tile is decoded whole, into memory of its own size: tiles far larger than the image
        // (a few bytes declaring 65536 x 65536 tiles) would take gigabytes for a few pixels. A
        // tile may hold as much as the whole image, or 64 MB.
        if (tileSize <= 0 || uint64_t(tileSize) < uint64_t(tw) * th * pixelBytes ||
            uint64_t(tileSize) > std::max<uint64_t>(pixels.size(), uint64_t(64) << 20))
            return false;
        std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
        for (uint32_t ty = 0; ty < l.height; ty += th) {
            for (uint32_t tx = 0; tx < l.width; tx += tw) {
                if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0)
                    return false;
                // Edge tiles are stored whole but only partly used: at width 300 with 256-wide
                // tiles, the second column supplies 44 pixels a row. The step between rows inside
                // the tile remains tw.
                const uint32_t rows = std::min(th, l.height - ty);
                const uint32_t cols = std::min(tw, l.width - tx);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(pixels.data() + size_t(ty + r) * rowBytes + size_t(tx) * pixelBytes,
                                tile.data() + size_t(r) * tw * pixelBytes, size_t(cols) * pixelBytes);
            }
        }
        return true;
    }
    const tmsize_t scan = TIFFScanlineSize(tif);
    if (scan <= 0)
        return false;
    // The larger of the two sizes: libtiff writes scan bytes into it, and the copy below takes
    // rowBytes out of it.
    std::vector<uint8_t> line(std::max<size_t>(size_t(scan), rowBytes));
    if (l.planar == PLANARCONFIG_CONTIG) {
        for (uint32_t y = 0; y < l.height; ++y) {
            if (TIFFReadScanline(tif, line.data(), y, 0) < 0)
                return false;
            std::memcpy(pixels.data() + size_t(y) * rowBytes, line.data(), rowBytes);
        }
        return true;
    }
    const size_t sampleBytes = l.bps / 8;
    // Planes are the outer loop because each is stored in strips of its own; taking them in turn
    // keeps the rows of compressed data in sequence.
    for (uint16_t s = 0; s < l.spp; ++s) {
        for (uint32_t y = 0; y < l.height; ++y) {
            if (TIFFReadScanline(tif, line.data(), y, s) < 0)
                return false;
            uint8_t* row = pixels.data() + size_t(y) * rowBytes;
            // Puts sample s of pixel x at its interleaved place: with three 16-bit samples, sample
            // 1 of pixel 2 goes to byte (2 * 3 + 1) * 2 = 14.
            for (uint32_t x = 0; x < l.width; ++x)
                std::memcpy(row + (size_t(x) * l.spp + s) * sampleBytes, line.data() + size_t(x) * sampleBytes,
                            sampleBytes);
        }
    }
    return true;
}

// The directories that are pages: not a reduced-resolution copy of one (a thumbnail, a preview)
// nor a transparency mask. libtiff refuses a chain of directories that loops back on itself;
// the bound stops one that is merely absurdly long.
size_t pagesOf(TIFF* tif)
{
    constexpr size_t kMostDirectories = 65536;
    size_t pages = 0;
    // Starts at the handle's current directory, the first after opening, and leaves the handle on
    // the last one reached.
    for (size_t d = 0; d < kMostDirectories; ++d) {
        uint32_t kind = 0;
        // A directory without the tag counts as a page.
        if (!TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &kind))
            kind = 0;
        // A bit test, since flags combine: the plain page flag, 2, still counts, while 3 (a
        // reduced page) does not.
        if (!(kind & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)))
            ++pages;
        // False at the end of the chain and also for a directory that cannot be read; the pages
        // found so far stand.
        if (!TIFFReadDirectory(tif))
            break;
    }
    return std::max<size_t>(pages, 1);
}

} // namespace

size_t tiffPageCount(const uint8_t* data, size_t size)
{
    MemFile f;
    f.data = data;
    f.size = size;
    TiffHandle h;
    std::string message;
    // Data that cannot be opened still counts as one image. The m in the mode turns memory mapping
    // off.
    return openTiff(h, f, "rm", message) ? pagesOf(h.tif) : 1;
}

size_t tiffPageCountOfFile(int fd)
{
    std::string message;
    TiffHandle h;
    h.opts = openOptions(message);
    // A descriptor of its own: libtiff closes the one it opened with (and leaves it on failure).
    const int own = ::dup(fd);
    // A duplicate shares its file position with fd, so reading moves the caller's position as
    // well.
    h.tif = own >= 0 ? TIFFFdOpenExt(own, "file", "rm", h.opts) : nullptr;
    if (!h.tif && own >= 0)
        ::close(own);
    return h.tif ? pagesOf(h.tif) : 1;
}

bool tiffInfo(const uint8_t* data, size_t size, CodecInfo& info, std::string& error)
{
    MemFile f;
    f.data = data;
    f.size = size;
    TiffHandle h;
    std::string message;
    if (!openTiff(h, f, "rm", message)) {
        error = message.empty() ? "TIFF: cannot open" : message;
        return false;
    }
    Layout l;
    readLayout(h.tif, l);
    // Clamped because the tags are unsigned: 4294967295 would turn negative as an int, and becomes
    // 2147483647 instead.
    info.width = int(std::min<uint32_t>(l.width, INT32_MAX));
    info.height = int(std::min<uint32_t>(l.height, INT32_MAX));
    info.depth = l.bps == 16 ? 16 : 8;
    info.model = modelOf(l.photometric);
    const int n = info.model == ColorModel::Gray ? 1 : info.model == ColorModel::CMYK ? 4 : 3;
    // An extra sample is alpha only if its type says so; an unspecified fourth sample of an RGB
    // image is not. The count is tested before the type array is read.
    info.hasAlpha = l.spp > n && l.extraCount > 0 &&
                    (l.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || l.extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
    resolutionOf(h.tif, info.dpiX, info.dpiY);
    uint32_t iccLen = 0;
    void* icc = nullptr;
    // The profile belongs to libtiff and goes with the handle, so its bytes are copied out.
    if (TIFFGetField(h.tif, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc && iccLen)
        info.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccLen);
    return true;
}

ImageRef tiffDecode(const uint8_t* data, size_t size, std::string& error)
{
    MemFile f;
    f.data = data;
    f.size = size;
    TiffHandle h;
    std::string message;
    if (!openTiff(h, f, "rm", message)) {
        error = message.empty() ? "TIFF: cannot open" : message;
        return nullptr;
    }
    Layout l;
    readLayout(h.tif, l);
    // Checked before any pixel memory is sized from the file's own numbers.
    if (!checkLimits(l.width, l.height, error))
        return nullptr;
    auto image = std::make_shared<Image>();
    image->width = int(l.width);
    image->height = int(l.height);
    ColorModel model = modelOf(l.photometric);
    const int n = model == ColorModel::Gray ? 1 : model == ColorModel::CMYK ? 4 : 3;
    uint16_t inkSet = INKSET_CMYK;
    // Separated images may use inks other than CMYK; those must not be taken for CMYK samples.
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_INKSET, &inkSet);
    // True where the stored samples can be used as they are: whole unsigned bytes or 16-bit words,
    // enough of them for the colour model, and a photometric meaning that needs no conversion
    // beyond inversion.
    const bool direct = (l.bps == 8 || l.bps == 16) && l.sampleFormat == SAMPLEFORMAT_UINT &&
                        l.spp >= n && l.spp <= 16 &&
                        (l.photometric == PHOTOMETRIC_RGB || l.photometric == PHOTOMETRIC_MINISBLACK ||
                         l.photometric == PHOTOMETRIC_MINISWHITE ||
                         (l.photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK && l.spp >= 4));
    if (direct) {
        const size_t sampleBytes = l.bps / 8;
        const size_t rowBytes = size_t(l.width) * l.spp * sampleBytes;
        PixelBytes raw(rowBytes * l.height); // every row is read into it
        if (!readContiguous(h.tif, l, raw, rowBytes)) {
            error = message.empty() ? "TIFF: cannot read image data" : message;
            return nullptr;
        }
        const bool alpha = l.spp > n && l.extraCount > 0 &&
                           (l.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA ||
                            l.extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
        // The colour samples plus alpha where there is one; further extra samples are dropped.
        const int outSpp = n + (alpha ? 1 : 0);
        image->bitsPerComponent = int(l.bps);
        image->samplesPerPixel = outSpp;
        image->model = model;
        image->alpha = !alpha ? AlphaInfo::None
                       : l.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA ? AlphaInfo::PremultipliedLast
                                                                   : AlphaInfo::Last;
        image->bytesPerRow = size_t(l.width) * outSpp * sampleBytes;
        // Rows already have the output's shape, so the buffer is handed over without a copy.
        if (outSpp == l.spp) {
            image->pixels = std::move(raw);
        } else {
            // Keeps the leading samples of each pixel, which suffices because alpha is the first
            // extra: with five 8-bit samples and four kept, pixel 2 moves from byte 10 to byte 8
            // of its row.
            image->pixels.resize(image->bytesPerRow * l.height);
            for (uint32_t y = 0; y < l.height; ++y)
                for (uint32_t x = 0; x < l.width; ++x)
                    std::memcpy(image->pixels.data() + y * image->bytesPerRow + x * outSpp * sampleBytes,
                                raw.data() + y * rowBytes + x * l.spp * sampleBytes, outSpp * sampleBytes);
        }
        if (l.photometric == PHOTOMETRIC_MINISWHITE) {
            for (size_t i = 0; i < image->pixels.size(); i += sampleBytes) {
                if (sampleBytes == 1) {
                    image->pixels[i] = uint8_t(255 - image->pixels[i]);
                } else {
                    uint16_t v;
                    // Copied through a uint16_t because the pixels are a byte buffer; libtiff has
                    // already brought the sample into host order.
                    std::memcpy(&v, &image->pixels[i], 2);
                    v = uint16_t(65535 - v);
                    std::memcpy(&image->pixels[i], &v, 2);
                }
            }
        }
    } else {
        // Palettes, bilevel, YCbCr and other layouts through libtiff's RGBA reader, 8 bits.
        char emsg[1024] = {0};
        // Asked first because the reader cannot convert every layout, and emsg then gives the
        // reason.
        if (!TIFFRGBAImageOK(h.tif, emsg)) {
            error = std::string("TIFF: unsupported layout: ") + emsg;
            return nullptr;
        }
        std::vector<uint32_t> rgba(size_t(l.width) * l.height);
        // Requests the top row first, where libtiff's plain call would start at the bottom. The
        // final 0 lets reading go on after an error in part of the data.
        if (!TIFFReadRGBAImageOriented(h.tif, l.width, l.height, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
            error = message.empty() ? "TIFF: cannot read image data" : message;
            return nullptr;
        }
        // Replaces the file's own model, so that the profile check below compares with what the
        // pixels now are: a CMYK profile is dropped once the pixels are RGB.
        model = ColorModel::RGB;
        image->bitsPerComponent = 8;
        image->samplesPerPixel = 4;
        image->model = model;
        // The reader fills the fourth byte with 255 where the file has no extra sample: a palette
        // or Lab image has no alpha, and must not gain one on its way out.
        image->alpha = l.extraCount > 0 ? AlphaInfo::PremultipliedLast : AlphaInfo::NoneSkipLast;
        image->bytesPerRow = size_t(l.width) * 4;
        image->pixels.resize(image->bytesPerRow * l.height);
        // Each word packs four channels; the macros extract them by shifting, so the bytes come
        // out as R, G, B, A on any host.
        for (size_t i = 0; i < rgba.size(); ++i) {
            image->pixels[i * 4 + 0] = uint8_t(TIFFGetR(rgba[i]));
            image->pixels[i * 4 + 1] = uint8_t(TIFFGetG(rgba[i]));
            image->pixels[i * 4 + 2] = uint8_t(TIFFGetB(rgba[i]));
            image->pixels[i * 4 + 3] = uint8_t(TIFFGetA(rgba[i]));
        }
    }
    uint32_t iccLen = 0;
    void* icc = nullptr;
    if (TIFFGetField(h.tif, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc && iccLen)
        image->space = ColorSpace::fromICC(std::vector<uint8_t>(static_cast<uint8_t*>(icc),
                                                                static_cast<uint8_t*>(icc) + iccLen));
    // A profile for another colour model cannot describe these samples, so the default below takes
    // its place.
    if (image->space && image->space->model() != model)
        image->space = nullptr;
    // CMYK has no default here: without a usable profile its space stays null.
    if (!image->space)
        image->space = model == ColorModel::RGB ? ColorSpace::sRGB()
                       : model == ColorModel::Gray ? ColorSpace::genericGray() : nullptr;
    return image;
}

bool tiffEncode(const Image& image, int compression, double xRes, double yRes, int resUnit,
                std::vector<uint8_t>& out, std::string& error)
{
    const bool gray = image.model == ColorModel::Gray;
    const bool alpha = alphaInfoHasAlpha(image.alpha);
    const int n = gray ? 1 : 3;
    // Also turns away CMYK: its four samples without alpha do not match the three expected of
    // anything not gray.
    if (image.samplesPerPixel != n + (alpha ? 1 : 0) ||
        (image.bitsPerComponent != 8 && image.bitsPerComponent != 16)) {
        error = "TIFF: unsupported layout";
        return false;
    }
    // MemFile starts with size 0, so the vector must start empty for the two to agree.
    out.clear();
    MemFile f;
    f.out = &out;
    TiffHandle h;
    std::string message;
    if (!openTiff(h, f, "w", message)) {
        error = message.empty() ? "TIFF: cannot create" : message;
        return false;
    }
    TIFF* tif = h.tif;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(image.bitsPerComponent));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(image.samplesPerPixel));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, gray ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    // 5 is the TIFF code for LZW; any other value writes uncompressed data.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression == 5 ? COMPRESSION_LZW : COMPRESSION_NONE);
    // Has to follow the compression tag, because libtiff knows the predictor tag only once the LZW
    // codec is set.
    if (compression == 5)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL); // photographs pack far better
    if (alpha) {
        uint16_t extra = image.alpha == AlphaInfo::PremultipliedLast ? EXTRASAMPLE_ASSOCALPHA
                                                                     : EXTRASAMPLE_UNASSALPHA;
        // Follows the samples-per-pixel tag, against which libtiff checks the number of extras.
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // Without two positive values no resolution is written at all.
    if (xRes > 0 && yRes > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(xRes));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(yRes));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(resUnit == 3 ? RESUNIT_CENTIMETER : RESUNIT_INCH));
    }
    if (image.space && !image.space->iccData().empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(image.space->iccData().size()),
                     image.space->iccData().data());
    // Comes after the size, sample and compression tags, from which libtiff works out the default
    // strip height.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // Rows go in ascending order, as compressed strips are built sequentially; stepping by
    // bytesPerRow skips any padding at a row's end.
    for (int y = 0; y < image.height; ++y) {
        if (TIFFWriteScanline(tif, const_cast<uint8_t*>(image.pixels.data()) + size_t(y) * image.bytesPerRow,
                              uint32_t(y), 0) < 0) {
            error = message.empty() ? "TIFF: write failed" : message;
            return false;
        }
    }
    // Written explicitly because TIFFClose returns nothing, and a failure there would go
    // unnoticed.
    if (!TIFFWriteDirectory(tif)) {
        error = message.empty() ? "TIFF: write failed" : message;
        return false;
    }
    // Closed here rather than in the destructor, since closing may still write to the vector,
    // whose final length is taken below.
    TIFFClose(tif);
    // Keeps the destructor from closing it a second time.
    h.tif = nullptr;
    out.resize(size_t(f.size));
    return true;
}

} // namespace imageio::detail
