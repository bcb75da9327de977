#pragma once
// Stateless image utilities of the platform layer: decoding a file's first image with the JPEG
// rules, loading as sRGB RGBA 8-bit with the capture properties, the RAW routing test, turning
// bitmaps upright by their EXIF orientation, drawing contexts, and the JPEG IPTC resource patch.
#include "imageio/ImageIO.h"
#include "platform/PlatformRecords.h"

#include <QString>

#include <memory>

class LMVPlatformImpl;
class ParametersLVStack;
class PlatformCropSettings;
class PrecalcParams;
class SaveSettings;
struct LMVIMAGE;
struct LMVRAWParams;

// What the save pipeline reports progress to: a percentage and a request to redraw.
class SaveProgress {
public:
    virtual void setValue(double percent) = 0;
    virtual void redraw() = 0;
    virtual ~SaveProgress() {}
};

class BitmapUtils {
public:
    // The capture properties of a file's first image. Callers preset the values that a file
    // without the entry leaves untouched (ISO -1, no camera model).
    struct CaptureProperties {
        int iso = -1;                // first ISOSpeedRatings value, capped at 3200
        int orientation = 1;         // EXIF orientation 1..8
        bool flashNotFired = false;
        bool hasCameraModel = false; // false: no Make and no Model
        QString cameraModel;
        QString lensModel;
        float aperture = 0.0f;             // f-number
        float focalLength = 0.0f;          // millimetres
        float exposureCompensation = 0.0f; // EV
        float shutterSpeed = 0.0f;         // seconds
    };
    // Applies the capture rules to a property dictionary (shared with the save pipeline).
    static void readCaptureProperties(const imageio::Properties& properties, CaptureProperties& out);

    // The first image of the file, or null. JPEG files whose decoded colour model is not RGB
    // (greyscale, CMYK) are refused.
    static imageio::ImageRef CreateCGImageFromPath(const QString& path);
    // The first image as an sRGB RGBA 8-bit bitmap, with its capture properties; null when the
    // file cannot be decoded or is not RGB. Null out-pointers are skipped.
    static imageio::BitmapRef sRGBA8imageFromFileName(const QString& path, int* iso, int* orientation,
                                                      bool* flashNotFired, QString* cameraModel,
                                                      QString* lensModel, float* aperture,
                                                      float* focalLength, float* exposureCompensation,
                                                      float* shutterSpeed);
    static imageio::BitmapRef sRGBA8FromCGImageRef(const imageio::ImageRef& image);
    // Whether an image's own rows can take its pixels converted into sRGB: opaque 8-bit RGB that
    // nothing but the caller holds (a converted image must not be seen by another reader as the
    // original).
    static bool convertibleInOwnRows(const imageio::ImageRef& image);
    // The pixels of an opaque 8-bit RGB image moved into a 3-sample bitmap; the image is left empty.
    static imageio::BitmapRef takeRgbPixels(imageio::Image& own);
    // The pixels of such an image converted into sRGB where they lie (the bytes of drawing them
    // into an sRGB bitmap), handed over as a 3-sample bitmap; null when the conversion fails, and
    // then the image's pixels are no longer the original.
    static imageio::BitmapRef sRGBInOwnRows(imageio::ImageRef& image);
    // RGBA rows of 8 or 16 bits with premultiplied alpha last. The engine and the models read
    // colours, not colours weighted by their coverage: partlyCovered() tells whether any pixel is
    // not fully covered, straightenColours() divides such pixels' colours by their alpha in place
    // (false, and nothing changed, when every pixel is covered) and weightColours() multiplies them
    // again. Both round to nearest, so a pixel left alone in between comes back to its very bytes.
    static bool partlyCovered(const uint8_t* pixels, int width, int height, size_t bytesPerRow, int bitsPerSample);
    static bool straightenColours(uint8_t* pixels, int width, int height, size_t bytesPerRow, int bitsPerSample);
    static void weightColours(uint8_t* pixels, int width, int height, size_t bytesPerRow, int bitsPerSample);
    // Whether an image's colours reach the engine through straightColoursBitmap(): 8-bit samples
    // with straight (unassociated) alpha, some pixel not fully covered. Premultiplied into 8 bits,
    // a colour at coverage a keeps a + 1 levels, and straightened again it leaves a combed
    // histogram that the analysis (tint above all) reads as something the photograph does not show.
    static bool hasStraightPartialCoverage(const imageio::Image& image);
    // Such an image drawn into an sRGB RGBA bitmap of 8 bits as if it were opaque, its own alpha
    // then put in the fourth sample: the straight colours straightenColours() would give, at the
    // full precision of the source, for weightColours() to weight after the correction. Colours
    // under an alpha of 0 are 0, as straightened ones are. Null when the drawing fails.
    static imageio::BitmapRef straightColoursBitmap(const imageio::Image& image);
    // A save that decodes a tagged photograph itself converts it in its own rows (default) or, off,
    // draws it into a new RGBA bitmap: for tests that hold the one to the other.
    static void setSaveConvertsInOwnRows(bool enabled);
    // True when the extension is none of jpg, jpeg, tif, tiff, bmp, png, gif and heic.
    static bool isRaw(const QString& path);

    // A new RGBA bitmap turned by the EXIF orientation (negative: the inverse) and scaled so
    // that neither upright side exceeds maxDim.
    static std::unique_ptr<imageio::Bitmap> scaledImageRep(const imageio::Bitmap& bitmap,
                                                           int orientation, int maxDim,
                                                           int bitsPerSample,
                                                           const std::string& colorSpaceName);
    static void bitmapExifCompensated(imageio::BitmapRef& bitmap, int orientation, bool invert);

    // RGBA with premultiplied alpha last, 8 bits, or 16-bit host-order samples for any other
    // bit count.
    static std::unique_ptr<imageio::BitmapContext> CreateARGBBitmapContext(
        const imageio::ColorSpaceRef& colorSpace, void* memory, int bitsPerChannel,
        size_t bytesPerRow, int width, int height);
    static std::unique_ptr<imageio::BitmapContext> CreateRGBBitmapContext(
        const imageio::ImageRef& image, const imageio::ColorSpaceRef& colorSpace, void* memory,
        int bitsPerChannel);
    static bool getExifOrientation(int* orientation, int* iso, const QString& path);

    // Inserts the missing pad byte after an odd-sized IPTC resource of a JPEG file's first
    // Photoshop APP13 segment; any other file is left as it is.
    static void patchJPEG_8BIM_IPTC(const QString& path);

    // ---- Save pipeline ----------------------------------------------------------------------
    // Corrects one file at full resolution and writes it in the format the output path's extension
    // names, through a temporary file beside the output that is renamed over it only when whole. 0
    // written (uncorrected when under kSmallestCorrected pixels on a side, which lastUncorrected()
    // then says); -1 failed (nothing written, a log line says why); -9 refused as a flat image, -10
    // as clip art (nothing written). `predecoded`, when given, is the input's first image already
    // decoded (the caller checked that the file is unchanged); it is used in place of a second
    // decoding. `preconverted`, when given with it, is that 8-bit image already drawn into the
    // working sRGB RGBA bitmap, and `predecoded` then only describes the source (its size, layout
    // and colour space; its pixels may be gone): the colours are not converted again.
    // `preanalysed`, when given with them, is the unturned working bitmap's reduction for the
    // analysis (downscaleArea to kAnalysisSize, made in the load's own reduction pass); it is used
    // only where the working bitmap is not turned, in place of reducing it again. `presource`,
    // when given with `predecoded`, is the open source that image was decoded from: its file's
    // bytes and metadata are read from it rather than from the file a second time.
    // Why the last load or processImageFromPath of this thread failed, for the job's error line:
    // the file cannot be read, the output cannot be written, or the decoder's reason (damaged
    // data, a size over the decoding limit); empty after a success or where no reason is known.
    static QString lastFailure();
    static void setLastFailure(const QString& cause);
    // Why the last processImageFromPath of this thread wrote its image uncorrected (its size);
    // empty when it was corrected or not written.
    static QString lastUncorrected();
    static int processImageFromPath(const QString& inputPath, const QString& outputPath, ParametersLVStack* params,
                                    PrecalcParams* precalc, const SaveSettings& saveSettings,
                                    const PlatformCropSettings* crop, bool fixOrientation,
                                    const QString& exifComment, const LMVImageTransfer* watermark,
                                    SaveProgress* progress, int fileNum, int filesTotal,
                                    LMVPlatformImpl* platform, void* rawLibHandle, const LMVRAWParams* rawParams,
                                    void* aiEngineDynamic, imageio::ImageRef predecoded = nullptr,
                                    imageio::BitmapRef preconverted = nullptr,
                                    std::shared_ptr<imageio::Bitmap> preanalysed = nullptr,
                                    std::unique_ptr<imageio::ImageSource> presource = nullptr);
    // The longer side of the reduced copy that the analysis of a full-scale correction reads.
    static constexpr int kAnalysisSize = 1200;
    // The engine analyses images of at least this many pixels on each side; smaller ones are
    // written uncorrected.
    static constexpr int kSmallestCorrected = 32;
    // Analyses and corrects a bitmap in place: 0, the precalculation's non-zero result, or -1
    // without a stack or when the engine failed to correct it. `analysis`, when given with the
    // size and layout of downscaleArea(bitmap, kAnalysisSize), is taken as that reduction.
    static int processFullScaleImage(imageio::Bitmap& bitmap, ParametersLVStack* params, int iso,
                                     const QString& cameraModel, bool flashNotFired, PrecalcParams* precalc,
                                     LMVPlatformImpl* platform, void* aiEngineDynamic,
                                     imageio::Bitmap* analysis = nullptr);

    // ---- Crop builders -----------------------------------------------------------------------
    // Flips and quarter turns, then the crop window with its fine rotation and the output size.
    // The result may be the input bitmap itself when nothing changes. A caller that holds the only
    // reference to `bitmap` hands it over: an opaque bitmap may then be converted into
    // `outputSpace` in its own rows, so such a caller must not read it afterwards.
    static imageio::BitmapRef createCropRotatedBitmapImageRep(const imageio::BitmapRef& bitmap,
                                                              const PlatformCropSettings& crop,
                                                              const SaveSettings& settings,
                                                              const imageio::ColorSpaceRef& outputSpace);
    // The same result drawn in one pass: turns, flips, window, fine rotation and output size
    // combined into a single transform.
    static imageio::BitmapRef createCropRotatedBitmapImageRepBAK(const imageio::BitmapRef& bitmap,
                                                                 const PlatformCropSettings& crop,
                                                                 const SaveSettings& settings,
                                                                 const imageio::ColorSpaceRef& outputSpace);
    // Hands `bitmap` over in the same way when its reference is the only one.
    static imageio::BitmapRef createFlipRotated90(const imageio::BitmapRef& bitmap, const PlatformCropSettings& crop,
                                                  const SaveSettings& settings,
                                                  const imageio::ColorSpaceRef& outputSpace);
    static imageio::BitmapRef createScaledRotated45(const imageio::BitmapRef& bitmap,
                                                    const PlatformCropSettings& crop, const SaveSettings& settings);

    // ---- Watermark, engine resize and sharpening --------------------------------------------
    static void applyWatermark(const LMVImageTransfer* watermark, imageio::Bitmap& bitmap);
    static LumivoImageTransfer allocScaledTransfer(const LMVImageTransfer& transfer, int targetWidth);
    static void deleteTransfer(LumivoImageTransfer& transfer);
    static void applyLMVResizeAndSharp(imageio::BitmapRef& bitmap, const SaveSettings& settings,
                                       LMVPlatformImpl* platform);
    static imageio::BitmapRef createLMVResizedBitmap(const imageio::Bitmap& bitmap, int width, int height, bool fill,
                                                     LMVPlatformImpl* platform);
    static bool applyLMVSharpen(imageio::Bitmap& bitmap, int amount, bool automatic, LMVPlatformImpl* platform);
    static void fillLMVIMAGE(LMVIMAGE& image, const imageio::Bitmap& bitmap);

    // A text as a NUL-terminated UTF-8 byte string of at most 511 bytes in a 1024-byte buffer,
    // cut at a character boundary.
    static void toByteString(const QString& text, char (&buffer)[1024]);
};
