#pragma once
// Private to the image I/O layer: one decoder/encoder pair per format, behind plain functions.
#include "imageio/ImageIO.h"

#include <string>
#include <utility>
#include <vector>

namespace imageio {
class DecodedRows;
}

namespace imageio::detail {

// What a decoder can tell from the file's header without decoding the pixels.
struct CodecInfo {
    int width = 0;
    int height = 0;
    int depth = 8;
    ColorModel model = ColorModel::RGB;
    bool hasAlpha = false;
    double dpiX = 0.0; // 0 when the file states none
    double dpiY = 0.0;
    std::vector<uint8_t> icc;
};

std::string sniffType(const uint8_t* data, size_t size, const std::string& nameHint);
bool checkLimits(int64_t width, int64_t height, std::string& error);
std::string lowerExtension(const std::string& path);

bool jpegInfo(const uint8_t* data, size_t size, CodecInfo& info, std::string& error);
ImageRef jpegDecode(const uint8_t* data, size_t size, std::string& error);
// jpegDecode with opaque 8-bit RGB rows converted into `target` (where not null) as they are
// decoded, where the colour table converts them: the image's space then says `target`.
// `fileSpace` is the space the file's pixels are in (what jpegDecode would give the image).
// `reader`, when given, is handed each batch of rows after its conversion (see DecodedRows).
ImageRef jpegDecodeConverted(const uint8_t* data, size_t size, const ColorSpaceRef& target,
                             ColorSpaceRef& fileSpace, std::string& error, DecodedRows* reader = nullptr);
// Markers are (marker code, payload) pairs written after the JFIF header and before the ICC
// profile, e.g. (JPEG_APP0 + 1, "Exif\0\0" + TIFF block).
bool jpegEncode(const Image& image, double quality, double dpiX, double dpiY,
                const std::vector<std::pair<int, std::vector<uint8_t>>>& markers,
                PixelBytes& out, std::string& error);
class RGBARows;
// jpegEncode of an 8-bit RGB image whose rows `rows` (set up over the image's own pixels, in the
// colour table's road) converts in place, each batch just before it is encoded: the pixels are
// left converted. The caller must be the image's only holder.
bool jpegEncodeConverting(const Image& image, RGBARows& rows, double quality, double dpiX, double dpiY,
                          const std::vector<std::pair<int, std::vector<uint8_t>>>& markers,
                          PixelBytes& out, std::string& error);

// The images of a file that stand on their own (pages, frames; not a page's reduced-resolution
// copy, a thumbnail or a mask): what ImageSource::count() answers. At least 1.
size_t imageCount(const std::string& type, const uint8_t* data, size_t size);
size_t tiffPageCount(const uint8_t* data, size_t size);
size_t gifImageCount(const uint8_t* data, size_t size);
size_t heifImageCount(const uint8_t* data, size_t size);
size_t pngImageCount(const uint8_t* data, size_t size);
// The same of an open file (read from `fd`, which stays open) and of a file by its path.
size_t tiffPageCountOfFile(int fd);
size_t pngImageCountOfFile(int fd);
size_t heifImageCountOfFile(const std::string& path);

bool pngInfo(const uint8_t* data, size_t size, CodecInfo& info, std::string& error);
ImageRef pngDecode(const uint8_t* data, size_t size, std::string& error);
bool pngEncode(const Image& image, double dpiX, double dpiY, std::vector<uint8_t>& out,
               std::string& error);

bool tiffInfo(const uint8_t* data, size_t size, CodecInfo& info, std::string& error);
ImageRef tiffDecode(const uint8_t* data, size_t size, std::string& error);
// compression: 1 none, 5 LZW. Resolution in the given unit (2 inch, 3 centimetre).
bool tiffEncode(const Image& image, int compression, double xRes, double yRes, int resUnit,
                std::vector<uint8_t>& out, std::string& error);

bool heifInfo(const uint8_t* data, size_t size, CodecInfo& info, std::string& error);
ImageRef heifDecode(const uint8_t* data, size_t size, std::string& error);
// EXIF (TIFF block without the "Exif\0\0" prefix) and XMP packets of the primary image.
void heifMetadata(const uint8_t* data, size_t size, std::vector<uint8_t>& exif, std::string& xmp);

struct RawInfo {
    std::string make, model;
    int iso = 0;
    int orientation = 1;
};
bool rawInfo(const uint8_t* data, size_t size, CodecInfo& info, RawInfo& raw, std::string& error);
ImageRef rawDecode(const uint8_t* data, size_t size, std::string& error);

// A resolution in dots per inch as the whole pixels per metre that PNG and BMP store, each in 31
// bits. False where a value is not a number, not positive or does not fit (a damaged EXIF value
// of billions): the file then states no resolution of its own rather than a wrapped one.
inline bool pixelsPerMetre(double dpiX, double dpiY, uint32_t& x, uint32_t& y)
{
    const double mx = dpiX / 0.0254 + 0.5, my = dpiY / 0.0254 + 0.5;
    if (!(mx >= 1.0 && mx <= 2147483647.0 && my >= 1.0 && my <= 2147483647.0))
        return false;
    x = uint32_t(mx);
    y = uint32_t(my);
    return true;
}

bool bmpGifInfo(const uint8_t* data, size_t size, CodecInfo& info, std::string& error);
ImageRef bmpGifDecode(const uint8_t* data, size_t size, std::string& error);
bool bmpEncode(const Image& image, double dpiX, double dpiY, std::vector<uint8_t>& out,
               std::string& error);

// Metadata (exiv2).
void readMetadata(const uint8_t* data, size_t size, const std::string& type, Properties& props,
                  std::unique_ptr<MetadataTree>& xmp);
void propertiesFromExifBlock(const std::vector<uint8_t>& tiffBlock, Properties& props);
// The EXIF block (TIFF structure, no prefix) and IPTC resource block (a Photoshop 3.0 APP13
// payload) for the given properties; empty when there is nothing to write.
std::vector<uint8_t> exifBlock(const Properties& props);
std::vector<uint8_t> iptcApp13Payload(const Properties& props);
// The APP1 payloads of `xmp` in a JPEG: its main packet, then the extended XMP that packet names
// (what the tree carried in, or what does not fit one segment); empty where it cannot be written.
std::vector<std::vector<uint8_t>> jpegXmpPayloads(const MetadataTree& xmp);
// Writes properties and XMP into an encoded PNG or TIFF file in memory.
bool embedMetadata(std::vector<uint8_t>& file, const Properties& props, const MetadataTree* xmp,
                   std::string& error);

// Layout normalisation for the encoders: 8-bit (or 16-bit when allowed) RGB, RGBA, grey or
// grey+alpha with straight (not premultiplied) alpha, colours in `space` when given.
// Answers the image itself when its layout already fits (no copy).
ImageRef normaliseForEncoding(const ImageRef& imageRef, bool allow16, bool allowAlpha,
                              bool allowGray);

// Colour conversion helpers used by drawing.
struct ConvertTarget {
    int bits = 8;       // 8 or 16
    ColorSpaceRef space; // null: device pixels, no colour conversion
};
// Converts `src` into an RGBA buffer (premultiplied alpha) of the target depth; rows packed.
bool convertToRGBA(const PixelView& src, const ConvertTarget& target, std::vector<uint8_t>& out,
                   bool& opaque, std::string& error);

// An 8-bit RGB to RGB conversion's own table (see ColorSpace.cpp), shared through the transform
// cache.
struct ColourTable;
// The results of one conversion through a colour table, kept for the colours it meets again (see
// ColorSpace.cpp).
struct KeptColours;
// The table's grid one 32-bit word a node, for results within one level (see ColorSpace.cpp).
struct PackedTable;
class MatrixShaper;

// The same conversion a row at a time, into memory the caller holds (a drawing surface's own
// rows), so that no converted copy of the whole image is made.
class RGBARows {
public:
    // False with `error` when the layout cannot be converted.
    bool init(const PixelView& src, const ConvertTarget& target, std::string& error);
    // Opaque 8-bit RGB rows (three samples a pixel, no alpha) of `layout`, whose pixels are in
    // `from`, set up to be converted into `to` in their own bytes through the colour table; false
    // where that road is not taken. The pixels need not exist yet: without them the rows are set
    // up on a stand-in address, to be moved onto the pixels with rebase() before the first row.
    bool initInOwnRows(PixelView layout, const ColorSpaceRef& from, const ColorSpaceRef& to);
    // Lets the opaque rows of a large image (a megapixel or more) that go through the colour table
    // take its packed form instead (where the processor has AVX-512; between two matrix-shaper
    // spaces with their curves and matrix in front of it), or else the matrix-shaper conversion
    // (two matrix-shaper spaces): each result then lies within one level of the 16-bit
    // transform's, for about half the exact table's cost or less. Only for pixels that leave the
    // process, as a file's are encoded, never for those the engine measures. Answers whether they
    // take either.
    bool allowWithinALevel();
    // True when opaque rows go through the packed table (all of them, or those the matrix-shaper
    // conversion in front of it leaves).
    bool usesPackedTable() const { return m_packed != nullptr; }
    // True when the layout has no alpha, so every converted pixel is opaque.
    bool opaqueLayout() const { return m_opaqueLayout; }
    // True when opaque rows go through the colour table.
    bool usesColourTable() const { return m_table != nullptr; }
    // True when the table's results are kept for the colours this conversion meets again.
    bool usesKeptColours() const { return m_kept != nullptr; }
    // True when opaque rows go through both spaces' curves and matrices (matrix-shaper profiles),
    // the table taking only the colours where the two part by more than a level.
    bool usesMatrixShaper() const { return m_shaper != nullptr; }
    const std::shared_ptr<const MatrixShaper>& matrixShaper() const { return m_shaper; }
    // Writes row `y` as width x 4 samples of the target depth into `out`; clears `opaque` when a
    // pixel's alpha is not full.
    void convert(int y, uint8_t* out, bool& opaque);
    // Writes row `y` as width x 3 samples (8-bit RGB) into `out` when it goes through the colour
    // table and every pixel of it is opaque; false, with nothing written, otherwise. `out` may be
    // the row itself when the source has three samples a pixel: a conversion in place.
    bool convertRGB(int y, uint8_t* out);
    // The same layout at another address (rows set up before their pixels were allocated).
    void rebase(const uint8_t* data) { m_src.data = data; }

private:
    // An opaque 8-bit RGB row through the 8-bit transform, with the colour table.
    void convert8(const uint8_t* row, uint8_t* out);
    // An opaque 8-bit RGB row through the scalar form of the colour table, with the colour cache;
    // `outSpp` 4 (RGBA) or 3 (RGB).
    void tableRowCached(const uint8_t* row, uint8_t* out, int outSpp);
    // An 8-bit RGB row through the matrix-shaper conversion, its colours in marked cells through
    // the table; false (with `checkAlpha`) at a fourth sample other than 255, the row partly
    // written.
    bool shaperRow(const uint8_t* row, uint8_t* out, int outSpp, bool checkAlpha);

    // 2^20 colours (8 MB) stay in the table: most of a photograph's repeats.
    static constexpr int kColourCacheBits = 20;
    PixelView m_src;
    int m_n = 0, m_inBytes = 1, m_outBytes = 1;
    bool m_opaqueLayout = true, m_transform = false, m_plainCopy = false;
    std::shared_ptr<void> m_transform16, m_transform8; // cmsHTRANSFORM, shared with the cache
    // Opaque 8-bit RGB rows are interpolated in this table when it could be built (it gives the
    // 16-bit transform's own results); m_transform8 and the colour cache below are the road
    // where it could not.
    std::shared_ptr<const ColourTable> m_table;
    // The table's results for the colours this conversion has met, when the image is large enough
    // to repeat them; null where each row goes through the table itself.
    std::shared_ptr<KeptColours> m_kept;
    // The packed form of the table, where results within one level are allowed.
    std::shared_ptr<const PackedTable> m_packed;
    // The matrix-shaper conversion in front of the table, when both spaces are matrix-shapers;
    // its colours left to the table, their results and where they stand in the row.
    std::shared_ptr<const MatrixShaper> m_shaper;
    ColorSpaceRef m_from, m_to; // the conversion's two spaces, for the forms allowed later
    std::vector<uint32_t> m_shaperColours, m_shaperResults;
    std::vector<int> m_shaperAt;
    std::vector<uint16_t> m_row, m_rgba;
    // The colour cache: a 24-bit colour and the four bytes of its RGBA result (alpha full).
    std::vector<uint32_t> m_keys, m_values;
    std::vector<uint8_t> m_missColours, m_missResults;
    std::vector<int> m_missAt;
};

// The SSSE3 form of the plain RGB to RGBA copy on (default, where the processor has it) or off,
// for tests that hold it to its scalar twin.
void setVectorCopiesEnabled(bool enabled);
// The same for the AVX2 form of the colour table's interpolation.
void setVectorColourTableEnabled(bool enabled);
// The AVX-512 form of it on (default, where the processor has it) or off, so that the AVX2 form
// runs; it is used only while the vector forms are on.
void setWideColourTableEnabled(bool enabled);
// The kept results in front of the AVX-512 form of the table on (default) or off, for tests that
// hold them to the table's own.
void setKeptColoursEnabled(bool enabled);
// The word of the kept results' store that the colour R | G << 8 | B << 16 takes, for tests that
// put several colours on one word.
uint32_t keptColourWord(uint32_t colour);
// The matrix-shaper conversion in front of the table on (default) or off, for tests that hold
// the table itself to the 16-bit transform.
void setMatrixShaperEnabled(bool enabled);
// The packed form of the table for results within one level on (default) or off, so that the
// matrix-shaper conversion is what such results take, as on a processor without AVX-512.
void setPackedTableEnabled(bool enabled);

} // namespace imageio::detail
