#pragma once
// The image services the platform layer is written against: image sources with property
// dictionaries and an XMP tree, decoded images, bitmaps, colour spaces, drawing contexts under
// affine transforms, image destinations and the lossless copy of an encoded file with merged
// metadata. Callers read as if the platform's services were there; the codecs behind it are
// libjpeg-turbo, libpng, libtiff, libheif, LibRaw (thread-safe build), lcms2 and exiv2.
//
// Conventions of this layer:
// - Pixel rows run top to bottom, samples interleaved; 16-bit samples are held in host order.
// - Coordinates of drawing contexts have their origin at the top-left pixel corner, y downwards.
// - Every failure is a value (a null result or false) with a text in `lastError`; nothing throws
//   out of this layer and nothing exits the process.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace imageio {

// ---------------------------------------------------------------------------------------------
// Property dictionaries: the key names the platform uses.
class Properties;
class PropertyValue;
using PropertyArray = std::vector<PropertyValue>;

extern const char* const kPropOrientation;     // "Orientation", EXIF values 1 to 8
extern const char* const kPropDPIWidth;        // "DPIWidth"
extern const char* const kPropDPIHeight;       // "DPIHeight"
extern const char* const kPropDepth;           // "Depth", bits per sample
extern const char* const kPropPixelWidth;      // "PixelWidth"
extern const char* const kPropPixelHeight;     // "PixelHeight"
extern const char* const kPropHasAlpha;        // "HasAlpha"
extern const char* const kPropColorModel;      // "ColorModel": "RGB", "Gray", "CMYK"
extern const char* const kPropProfileName;     // "ProfileName": description of the ICC profile
extern const char* const kPropFileSize;        // "FileSize", container property
extern const char* const kPropExifDictionary;  // "{Exif}"
extern const char* const kPropTIFFDictionary;  // "{TIFF}"
extern const char* const kPropIPTCDictionary;  // "{IPTC}"
extern const char* const kPropGPSDictionary;   // "{GPS}"

class PropertyValue {
public:
    enum class Type { None, Integer, Real, Text, Array, Dictionary };

    PropertyValue();
    PropertyValue(int v);
    PropertyValue(int64_t v);
    PropertyValue(double v);
    PropertyValue(const char* v);
    PropertyValue(std::string v);
    PropertyValue(PropertyArray v);
    PropertyValue(const Properties& v);
    PropertyValue(const PropertyValue& other);
    PropertyValue(PropertyValue&& other) noexcept;
    PropertyValue& operator=(const PropertyValue& other);
    PropertyValue& operator=(PropertyValue&& other) noexcept;
    ~PropertyValue();

    Type type() const { return m_type; }
    bool isNumber() const { return m_type == Type::Integer || m_type == Type::Real; }
    // Numbers convert to each other; a text converts when it reads whole as a number; an array
    // answers with its first element. Anything else gives the fallback.
    int64_t toInt(int64_t fallback = 0) const;
    double toDouble(double fallback = 0.0) const;
    std::string toText() const;
    const PropertyArray& array() const;   // empty for other types
    const Properties* dictionary() const; // null for other types
    Properties* dictionary();
    bool operator==(const PropertyValue& other) const;
    bool operator!=(const PropertyValue& other) const { return !(*this == other); }

private:
    Type m_type = Type::None;
    int64_t m_int = 0;
    double m_real = 0.0;
    std::string m_text;
    PropertyArray m_array;
    std::unique_ptr<Properties> m_dict;
};

class Properties {
public:
    bool contains(const std::string& key) const { return m_map.count(key) != 0; }
    const PropertyValue* find(const std::string& key) const;
    PropertyValue* find(const std::string& key);
    void set(const std::string& key, PropertyValue value) { m_map[key] = std::move(value); }
    bool remove(const std::string& key) { return m_map.erase(key) != 0; }
    // The nested group of that name, or null when absent or not a dictionary.
    const Properties* group(const std::string& key) const;
    Properties* group(const std::string& key);
    bool empty() const { return m_map.empty(); }
    size_t size() const { return m_map.size(); }
    const std::map<std::string, PropertyValue>& items() const { return m_map; }
    bool operator==(const Properties& o) const { return m_map == o.m_map; }

private:
    std::map<std::string, PropertyValue> m_map;
};

// ---------------------------------------------------------------------------------------------
// Colour spaces.
enum class ColorModel { RGB, Gray, CMYK, Unknown };

class ColorSpace;
using ColorSpaceRef = std::shared_ptr<const ColorSpace>;

class ColorSpace {
public:
    // The three output spaces are built from their primaries and tone curves.
    static ColorSpaceRef sRGB();
    static ColorSpaceRef adobeRGB1998();
    static ColorSpaceRef proPhotoRGB();
    // A space from an embedded or file ICC profile; null when lcms2 cannot read it.
    static ColorSpaceRef fromICC(const std::vector<uint8_t>& icc);
    static ColorSpaceRef fromICCFile(const std::string& path);
    // Grey with the sRGB tone curve, used for grey images without a profile.
    static ColorSpaceRef genericGray();
    // An RGB space of the given white and primaries (x, y of red, green, blue) with the sRGB tone
    // curve, for files that name their colours by primaries instead of embedding a profile.
    static ColorSpaceRef withSRGBCurve(double whiteX, double whiteY, const double primaries[6],
                                       const char* description);

    ColorModel model() const { return m_model; }
    const std::vector<uint8_t>& iccData() const { return m_icc; }
    const std::string& name() const { return m_name; }
    // True for RGB spaces, which an output file can be tagged with.
    bool supportsOutput() const { return m_model == ColorModel::RGB; }
    // The same space: the same profile bytes, or two RGB matrix-shaper profiles that describe the
    // same colours (colorants, which carry the primaries and the white point, and tone curves), so
    // that an embedded "sRGB IEC61966-2.1" is our sRGB and needs no conversion.
    bool equals(const ColorSpace& other) const;
    void* lcmsProfile() const { return m_profile.get(); } // cmsHPROFILE, owned by this object

    // Reads the profile's tags: built with the lcms2 lock held.
    ColorSpace(ColorModel model, std::vector<uint8_t> icc, std::string name,
               std::shared_ptr<void> profile);

private:
    ColorModel m_model;
    std::vector<uint8_t> m_icc;
    std::string m_name;
    std::shared_ptr<void> m_profile;
    // What an RGB matrix-shaper profile describes: its three colorants (XYZ, D50) and its three
    // tone curves sampled; empty for any other profile, which then equals only its own bytes.
    std::vector<double> m_description;
};

// ---------------------------------------------------------------------------------------------
// Pixels.
enum class AlphaInfo {
    None, PremultipliedLast, PremultipliedFirst, Last, First, NoneSkipLast, NoneSkipFirst, Only
};
bool alphaInfoHasAlpha(AlphaInfo info);

// An allocator whose elements are left as they are when a vector is made or grown to a size
// (resize(n), vector(n)); a value given (resize(n, 0), assign(n, 0)) is still written.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept
    {
    }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value)
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The pixel memory of images and bitmaps. It is not cleared when it is sized: every decoder and
// every maker of a bitmap writes each byte of its rows before anything reads it, and clearing the
// tens of megabytes of a photograph first would be a pass over memory (and its page faults) for
// nothing. Where a maker writes only part of the rows (drawing, padding), it clears them itself.
class PixelBytes : public std::vector<uint8_t, UninitializedAllocator<uint8_t>> {
public:
    using Base = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;
    using Base::Base;
    PixelBytes() = default;
    PixelBytes(PixelBytes&&) noexcept = default;
    PixelBytes& operator=(PixelBytes&&) noexcept = default;
    // Copies go through memcpy: the vector's own element-wise copy, which it takes for an
    // allocator of its own, is several times slower on a photograph.
    PixelBytes(const PixelBytes& other) : Base() { copyFrom(other); }
    PixelBytes& operator=(const PixelBytes& other)
    {
        if (this != &other)
            copyFrom(other);
        return *this;
    }
    // A copy as a plain byte vector, for callers that keep pixels in one.
    operator std::vector<uint8_t>() const { return std::vector<uint8_t>(begin(), end()); }

private:
    void copyFrom(const PixelBytes& other)
    {
        clear(); // nothing old is carried over when the memory grows
        resize(other.size());
        if (!other.empty())
            std::memcpy(data(), other.data(), other.size());
    }
};

// A read-only description of pixels that drawing accepts. Samples are in model order
// (R G B, grey, C M Y K) with alpha last when present; no colour space means device pixels,
// which drawing copies without conversion.
struct PixelView {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int bitsPerComponent = 8;  // 8 or 16
    int samplesPerPixel = 4;   // colour samples + alpha or skip sample
    size_t bytesPerRow = 0;
    ColorModel model = ColorModel::RGB;
    AlphaInfo alpha = AlphaInfo::PremultipliedLast;
    ColorSpaceRef space;
};

// The decoded, immutable first image of a file.
class Image {
public:
    int width = 0;
    int height = 0;
    int bitsPerComponent = 8;
    int samplesPerPixel = 3;
    size_t bytesPerRow = 0;
    ColorModel model = ColorModel::RGB;
    AlphaInfo alpha = AlphaInfo::None;
    ColorSpaceRef space; // the embedded profile, or the format's default
    PixelBytes pixels;

    PixelView view() const;
};
using ImageRef = std::shared_ptr<const Image>;

// Creates a decoded image from raw memory (copied); null when the layout is inconsistent.
ImageRef createImage(const uint8_t* data, int width, int height, int bitsPerComponent,
                     int samplesPerPixel, size_t bytesPerRow, ColorModel model, AlphaInfo alpha,
                     ColorSpaceRef space);
// The same pixels tagged with another colour space, without converting them.
ImageRef createImageCopyWithColorSpace(const ImageRef& image, ColorSpaceRef space);

extern const char* const kDeviceRGBColorSpaceName; // "NSDeviceRGBColorSpace"

// A mutable bitmap: 8 or 16 bits per sample, 3 or 4 samples, premultiplied alpha last.
class Bitmap {
public:
    int width = 0;
    int height = 0;
    int bitsPerSample = 8;
    int samplesPerPixel = 4;
    bool hasAlpha = true;
    size_t bytesPerRow = 0;
    std::string colorSpaceName = kDeviceRGBColorSpaceName;
    PixelBytes pixels;

    // Null when the size is not positive or exceeds the decoding limits.
    static std::unique_ptr<Bitmap> create(int width, int height, int bitsPerSample,
                                          int samplesPerPixel, bool hasAlpha,
                                          size_t bytesPerRow = 0);
    uint8_t* row(int y) { return pixels.data() + size_t(y) * bytesPerRow; }
    const uint8_t* row(int y) const { return pixels.data() + size_t(y) * bytesPerRow; }
    PixelView view(ColorSpaceRef space = nullptr) const;
};
using BitmapRef = std::shared_ptr<Bitmap>;

// ---------------------------------------------------------------------------------------------
// Drawing.
namespace detail {
struct ConvertTarget;
}

struct AffineTransform {
    // x' = a x + c y + tx, y' = b x + d y + ty
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Clockwise on screen (y points down) by `degrees`.
    static AffineTransform rotation(double degrees);
    // Rotation clockwise by `degrees` about (cx, cy).
    static AffineTransform rotation(double degrees, double cx, double cy);
    // Maps a stored image of size (w, h) onto its upright frame by the EXIF orientation 1..8;
    // other values give the identity. The upright size is (h, w) for orientations 5 to 8.
    static AffineTransform exifOrientation(int orientation, double w, double h);
    // Quarter turns clockwise of an image of size (w, h) into its turned frame.
    static AffineTransform quarterTurns(int turns, double w, double h);

    // (this then other): a point goes through this transform first.
    AffineTransform then(const AffineTransform& other) const;
    AffineTransform inverted(bool* ok = nullptr) const;
    void map(double x, double y, double& ox, double& oy) const;
    bool isIdentity() const;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A drawing surface over caller memory. Layout: RGBA with premultiplied alpha last, or RGB
// without alpha; 8 bits per sample, or 16 bits in host order.
class BitmapContext {
public:
    // Null when the parameters cannot describe a surface (see lastError).
    static std::unique_ptr<BitmapContext> create(void* data, int width, int height,
                                                 int bitsPerComponent, size_t bytesPerRow,
                                                 ColorSpaceRef space, bool withAlpha = true);

    int width() const { return m_width; }
    int height() const { return m_height; }
    int bitsPerComponent() const { return m_bits; }
    const ColorSpaceRef& colorSpace() const { return m_space; }

    // The current transform maps user coordinates to device pixels.
    void concatTransform(const AffineTransform& t) { m_ctm = t.then(m_ctm); }
    void setTransform(const AffineTransform& t) { m_ctm = t; }
    const AffineTransform& transform() const { return m_ctm; }
    // Smooth scaling (area average when shrinking, bilinear otherwise) is the default; off
    // takes the nearest pixel.
    void setSmoothScaling(bool on) { m_smooth = on; }

    // Draws `src` so that its pixel area fills `dest` (user space) under the current transform,
    // converting its colours into the context's space and depth. Pixels with alpha are
    // composited over what is there. False when the source cannot be converted.
    bool drawImage(const PixelView& src, const Rect& dest);
    void clear();

private:
    BitmapContext() = default;
    // Draws `src` under `M` (source pixels to device pixels) when M is a whole-pixel translation,
    // converting row by row into the surface; false when M is anything else.
    bool drawUnscaled(const PixelView& src, const detail::ConvertTarget& target, const AffineTransform& M);
    uint8_t* m_data = nullptr;
    int m_width = 0, m_height = 0, m_bits = 8, m_samples = 4;
    size_t m_bytesPerRow = 0;
    ColorSpaceRef m_space;
    AffineTransform m_ctm;
    bool m_smooth = true;
};

// ---------------------------------------------------------------------------------------------
// XMP metadata tree.
class MetadataTree {
public:
    MetadataTree();
    MetadataTree(const MetadataTree& other);
    MetadataTree& operator=(const MetadataTree& other);
    ~MetadataTree();

    // Parses an XMP packet; null when it is not valid XMP.
    static std::unique_ptr<MetadataTree> fromPacket(const std::string& packet);
    std::string packet() const;

    // Paths are "prefix:Name", nested ones "prefix:Name[1]/prefix:Field".
    std::vector<std::string> paths() const;
    // Walks every tag in document order until the visitor answers false.
    void enumerateTags(const std::function<bool(const std::string& path,
                                                const std::string& value)>& visitor) const;
    bool contains(const std::string& path) const;
    std::string value(const std::string& path) const;
    bool setValue(const std::string& path, const std::string& value);
    bool remove(const std::string& path);
    bool empty() const;

    struct Data;
    Data* data() const { return m_data.get(); }

private:
    std::unique_ptr<Data> m_data;
};

// ---------------------------------------------------------------------------------------------
// Type identifiers.
extern const char* const kTypeJPEG;  // "public.jpeg"
extern const char* const kTypePNG;   // "public.png"
extern const char* const kTypeTIFF;  // "public.tiff"
extern const char* const kTypeHEIC;  // "public.heic"
extern const char* const kTypeBMP;   // "com.microsoft.bmp"
extern const char* const kTypeGIF;   // "com.compuserve.gif"
extern const char* const kTypeRAW;   // "public.camera-raw-image"

// Decoding limits, checked against the declared size before any pixel memory is taken.
struct Limits {
    int64_t maxPixels = 400'000'000;  // 400 megapixels
    int maxDimension = 100'000;
};
Limits limits();
void setLimits(const Limits& l);

// ImageSource::count() of the file at `path`, reading only the parts of it that say so (a
// TIFF's directories, a HEIF file's boxes); 1 where the file cannot be read.
size_t imageCountOfFile(const std::string& path);

class ImageSource {
public:
    ~ImageSource();
    // Null when the file cannot be read or no decoder recognises it. The path's extension is
    // used only to tell camera RAW files built on TIFF from plain TIFF files.
    static std::unique_ptr<ImageSource> createWithFile(const std::string& path,
                                                       std::string* error = nullptr);
    static std::unique_ptr<ImageSource> createWithData(std::vector<uint8_t> data,
                                                       const std::string& nameHint = {},
                                                       std::string* error = nullptr);

    const std::string& type() const { return m_type; }
    // The images of the file that stand on their own: the pages of a TIFF (not their
    // reduced-resolution copies), the frames of a GIF or an animated PNG, the top-level images of
    // a HEIF file; 1 for the other formats. Only the first is ever decoded.
    size_t count() const;
    // The first image; null with lastError() when the data is corrupt or too large.
    ImageRef createImage(size_t index = 0);
    // The first image with its pixels already in `space` where that can be done while decoding
    // (a JPEG's opaque 8-bit RGB rows through the colour table, converted while they are still in
    // the caches): the image's space then is `space`, and its bytes those that drawing
    // createImage()'s image into an 8-bit RGB bitmap of `space` gives. Otherwise createImage()'s
    // image. `fileSpace` is the space of the file's own pixels either way.
    ImageRef createImageIn(const ColorSpaceRef& space, ColorSpaceRef& fileSpace);
    Properties properties(size_t index = 0);
    Properties containerProperties();
    // The XMP tree of the first image; null when it has none.
    std::unique_ptr<MetadataTree> metadata(size_t index = 0);
    // The file's bytes as read, or the data handed over.
    const uint8_t* bytes() const { return m_fileBytes.empty() ? m_data.data() : m_fileBytes.data(); }
    size_t byteCount() const { return m_fileBytes.empty() ? m_data.size() : m_fileBytes.size(); }
    const std::string& lastError() const { return m_error; }

    struct Codec;

private:
    ImageSource() = default;
    static std::unique_ptr<ImageSource> create(std::vector<uint8_t> data, PixelBytes fileBytes,
                                               const std::string& nameHint, std::string* error);
    bool loadMetadata();
    std::vector<uint8_t> m_data;
    // A file's bytes are read over memory that is not cleared first, unlike a vector's.
    PixelBytes m_fileBytes;
    std::string m_type;
    std::string m_name;
    std::string m_error;
    Codec* m_codec = nullptr;
    bool m_metadataLoaded = false;
    Properties m_properties;
    std::unique_ptr<MetadataTree> m_xmp;
    std::vector<uint8_t> m_icc;
};

// Encoding. Properties carry "{Exif}", "{TIFF}", "{IPTC}", "Orientation", "DPIWidth",
// "DPIHeight"; "{TIFF}" "Compression" 5 asks a TIFF for LZW; "ImageCompressionQuality" (0..1)
// is the JPEG quality.
extern const char* const kDestQuality; // "ImageCompressionQuality"

class ImageDestination {
public:
    // Null when the type has no encoder or the file cannot be created for writing.
    static std::unique_ptr<ImageDestination> createWithFile(const std::string& path,
                                                            const std::string& type,
                                                            size_t count = 1,
                                                            std::string* error = nullptr);
    ~ImageDestination();
    void addImage(const ImageRef& image, const Properties& properties);
    // The XMP tree written beside the properties.
    void setMetadata(const MetadataTree& tree);
    // Encodes and writes through a temporary file renamed over the target. False on failure.
    bool finalize();
    const std::string& lastError() const { return m_error; }

private:
    ImageDestination() = default;
    std::string m_path, m_type, m_error;
    ImageRef m_image;
    Properties m_properties;
    std::unique_ptr<MetadataTree> m_tree;
};

// Encodes to memory; an empty result with `error` set on failure.
std::vector<uint8_t> encodeImage(const ImageRef& image, const std::string& type,
                                 const Properties& properties, const MetadataTree* xmp,
                                 std::string* error = nullptr);
// encodeImage of an image whose pixels are still in `pixelsIn`, not yet in the image's own space:
// the same bytes as drawing them into the image's space in their own rows and then encodeImage.
// A JPEG of opaque 8-bit RGB converts each batch of rows just before it is encoded (while they
// are in the caches), anything else the whole image first. The pixels are converted where they
// lie: the caller must hold the only reference to the image.
std::vector<uint8_t> encodeImageConverting(const ImageRef& image, const ColorSpaceRef& pixelsIn,
                                           const std::string& type, const Properties& properties,
                                           const MetadataTree* xmp, std::string* error = nullptr);
// Encoded bytes left where their encoder wrote them: a JPEG's in the memory it was encoded into,
// which a std::vector result would take a copy of; other formats' in their vector.
class EncodedBytes {
public:
    EncodedBytes() = default;
    explicit EncodedBytes(std::vector<uint8_t> bytes) : m_vector(std::move(bytes)) {}
    explicit EncodedBytes(PixelBytes bytes) : m_inPlace(std::move(bytes)) {}
    const uint8_t* data() const { return m_inPlace.empty() ? m_vector.data() : m_inPlace.data(); }
    size_t size() const { return m_inPlace.empty() ? m_vector.size() : m_inPlace.size(); }
    bool empty() const { return size() == 0; }
    // The bytes as a vector (a copy where they were encoded in place); this is left empty.
    std::vector<uint8_t> takeVector();

private:
    std::vector<uint8_t> m_vector;
    PixelBytes m_inPlace;
};
// encodeImageConverting (encodeImage where `pixelsIn` is null) with the bytes where the encoder
// wrote them: the same bytes, without a copy of a JPEG's.
EncodedBytes encodeImageInPlace(const ImageRef& image, const ColorSpaceRef& pixelsIn, const std::string& type,
                                const Properties& properties, const MetadataTree* xmp,
                                std::string* error = nullptr);
// A bitmap encoded as JPEG (quality 0..1), PNG or BMP, tagged with `space` (sRGB when null).
std::vector<uint8_t> encodeBitmap(const Bitmap& bitmap, const std::string& type, double quality,
                                  const Properties& properties, ColorSpaceRef space,
                                  std::string* error = nullptr);

// Copies the encoded image of `source` to `destPath` without re-encoding its pixels. With
// `mergeMetadata`, the tags of `metadata` are merged into the file's XMP, and the IPTC record
// is brought in line with it. Written through a temporary file renamed over the target.
struct CopyOptions {
    bool mergeMetadata = false;
    const MetadataTree* metadata = nullptr;
};
bool copyImageSource(const std::string& destPath, const ImageSource& source,
                     const CopyOptions& options, std::string* error = nullptr);

// Writes bytes to `path` through a temporary file in the same folder, renamed over it. The file
// keeps the permission bits of the regular file it replaces; a new one gets newFileMode().
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error = nullptr);
bool writeFileAtomically(const std::string& path, const uint8_t* bytes, size_t size, std::string* error = nullptr);

// The mode a new file gets under the process's umask as it is now: 0666 without the umask's bits.
unsigned newFileMode();

} // namespace imageio
