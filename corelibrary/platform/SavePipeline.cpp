// The save pipeline: one input file corrected at full resolution and written as the output path's
// extension says, with the source's metadata, crop, size, sharpening and output colour space.
//
// Every output goes through a temporary file beside it that is renamed over the output only when it
// is whole; a failure of any step (decoding, correction, encoding, writing, metadata merge) answers
// -1 with a log line and leaves neither an output nor a temporary file behind.
#include "platform/BitmapUtils.h"

#include "parameters/ApplyPipeline.h"
#include "parameters/LMVRawEngine.h"
#include "platform/BitmapScaling.h"
#include "parameters/ParametersLVStack.h"
#include "parameters/PrecalcParams.h"
#include "platform/LMVPlatformImpl.h"
#include "platform/PlatformCropSettings.h"
#include "platform/SaveSettings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

using namespace imageio;

namespace {

const char* const kProPhotoProfile = "supportfiles/Profiles/ProPhotoRGB.icm";

void progressTo(SaveProgress* progress, int fileNum, int filesTotal, double fraction)
{
    if (!progress || filesTotal <= 0)
        return;
    progress->setValue((fileNum + fraction) * 100.0 / filesTotal);
    progress->redraw();
}

// The resize of `s` for pixels that lie a quarter turn from the picture as it is shown: a height
// to keep within becomes a width and the other way round, and an exact size turns. The other
// modes (pixel counts, long side, fractions) read the same either way.
void turnResizeQuarter(SaveSettings& s)
{
    if (s.iResizeMode() == 10)
        s.setIResizeMode(11);
    else if (s.iResizeMode() == 11)
        s.setIResizeMode(10);
    const int w = s.iCustomW();
    s.setICustomW(s.iCustomH());
    s.setICustomH(w);
}

// Removes the intermediate file of a metadata merge on every way out.
struct TemporaryFile {
    QString path;
    ~TemporaryFile()
    {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

// The pixels of a decoded image as the working bitmap. An 8- or 16-bit RGB image already in sRGB is
// taken over without drawing it again (the common case: no second full-size buffer); an opaque
// 8-bit RGB image in another space that only this save holds is converted into sRGB in its own
// rows (the same colours, no second buffer, and three samples a pixel, which the conversion back
// can take while the output is encoded); anything else is drawn into an RGBA bitmap in sRGB,
// which converts its colours.
std::atomic<bool> g_convertInOwnRows{true};

// `straightColours` is set where the bitmap holds straight colours beside their alpha
// (BitmapUtils::straightColoursBitmap) rather than premultiplied ones.
BitmapRef workingBitmap(ImageRef& image, bool& straightColours)
{
    if (g_convertInOwnRows.load(std::memory_order_relaxed) && image->space &&
        !image->space->equals(*ColorSpace::sRGB()) && BitmapUtils::convertibleInOwnRows(image)) {
        BitmapRef converted = BitmapUtils::sRGBInOwnRows(image);
        image.reset();
        return converted; // null: the conversion failed and the pixels are no longer the decoded ones
    }
    const Image& im = *image;
    const bool plainRGB = im.model == ColorModel::RGB && im.alpha == AlphaInfo::None && im.samplesPerPixel == 3 &&
                          (im.bitsPerComponent == 8 || im.bitsPerComponent == 16) &&
                          im.bytesPerRow == size_t(im.width) * 3 * (im.bitsPerComponent / 8);
    const bool inSRGB = !im.space || im.space->equals(*ColorSpace::sRGB());
    if (plainRGB && inSRGB) {
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = im.width;
        bitmap->height = im.height;
        bitmap->bitsPerSample = im.bitsPerComponent;
        bitmap->samplesPerPixel = 3;
        bitmap->hasAlpha = false;
        bitmap->bytesPerRow = im.bytesPerRow;
        if (image.use_count() == 1)
            bitmap->pixels = std::move(const_cast<Image&>(im).pixels); // the last owner gives its pixels up
        else
            bitmap->pixels = im.pixels;
        image.reset();
        return bitmap;
    }
    if (BitmapUtils::hasStraightPartialCoverage(im)) {
        BitmapRef straight = BitmapUtils::straightColoursBitmap(im);
        straightColours = straight != nullptr;
        image.reset();
        return straight;
    }
    const int bits = im.bitsPerComponent == 8 ? 8 : 16;
    std::unique_ptr<Bitmap> bitmap = Bitmap::create(im.width, im.height, bits, 4, true, size_t(im.width) * 4 * (bits / 8));
    if (!bitmap)
        return nullptr;
    std::unique_ptr<BitmapContext> ctx = BitmapUtils::CreateARGBBitmapContext(
        ColorSpace::sRGB(), bitmap->pixels.data(), bits, bitmap->bytesPerRow, bitmap->width, bitmap->height);
    if (!ctx || !ctx->drawImage(im.view(), {0, 0, double(im.width), double(im.height)}))
        return nullptr;
    image.reset();
    return BitmapRef(bitmap.release());
}

template <typename T>
inline bool alphaBelowFull(const T* alpha, int width, size_t step)
{
    bool partial = false;
    for (int x = 0; x < width; ++x)
        partial |= alpha[size_t(x) * step] != std::numeric_limits<T>::max();
    return partial;
}

// Whether any pixel's alpha (sample `alphaAt` of `samplesPerPixel`) is below full.
template <typename T>
bool partlyCoveredRows(const uint8_t* pixels, int width, int height, size_t bytesPerRow, int samplesPerPixel = 4,
                       int alphaAt = 3)
{
    for (int y = 0; y < height; ++y) {
        const T* alpha = reinterpret_cast<const T*>(pixels + size_t(y) * bytesPerRow) + alphaAt;
        // Four samples a pixel, the working bitmaps' layout, as a constant step the loop vectorises.
        if (samplesPerPixel == 4 ? alphaBelowFull(alpha, width, 4)
                                 : alphaBelowFull(alpha, width, size_t(samplesPerPixel)))
            return true;
    }
    return false;
}

// Each colour sample of the pixels not fully covered, through `rule`(sample, alpha, full).
template <typename T, typename Rule>
void recolourPartlyCovered(uint8_t* pixels, int width, int height, size_t bytesPerRow, Rule rule)
{
    constexpr uint64_t full = std::numeric_limits<T>::max();
    for (int y = 0; y < height; ++y) {
        T* p = reinterpret_cast<T*>(pixels + size_t(y) * bytesPerRow);
        for (int x = 0; x < width; ++x, p += 4) {
            const uint64_t a = p[3];
            if (a != full)
                for (int c = 0; c < 3; ++c)
                    p[c] = T(rule(uint64_t(p[c]), a, full));
        }
    }
}

// Where the alpha sample of a pixel of `image` lies.
int alphaSampleOf(const Image& image)
{
    return image.alpha == AlphaInfo::First ? 0 : image.samplesPerPixel - 1;
}

uint64_t straightSample(uint64_t v, uint64_t a, uint64_t full)
{
    return a ? std::min(full, (v * full + a / 2) / a) : 0;
}
uint64_t weightedSample(uint64_t v, uint64_t a, uint64_t full)
{
    return (v * a + full / 2) / full;
}

// The bitmap as an image to encode, tagged with `space`. Its pixels are moved, not copied, when
// nobody else holds the bitmap; a fourth sample that is no alpha is dropped in place.
ImageRef encodableImage(BitmapRef& bitmap, bool keepAlpha, const ColorSpaceRef& space)
{
    Bitmap& b = *bitmap;
    const int bytes = b.bitsPerSample / 8;
    const bool dropFourth = b.samplesPerPixel == 4 && !keepAlpha;
    auto image = std::make_shared<Image>();
    image->width = b.width;
    image->height = b.height;
    image->bitsPerComponent = b.bitsPerSample;
    image->model = ColorModel::RGB;
    image->space = space ? space : ColorSpace::sRGB();
    image->samplesPerPixel = dropFourth ? 3 : b.samplesPerPixel;
    image->alpha = b.samplesPerPixel == 4 ? (keepAlpha ? AlphaInfo::PremultipliedLast : AlphaInfo::None)
                                          : AlphaInfo::None;
    image->bytesPerRow = size_t(b.width) * image->samplesPerPixel * bytes;
    if (bitmap.use_count() == 1)
        image->pixels = std::move(b.pixels);
    else
        image->pixels = b.pixels;
    const size_t srcRow = b.bytesPerRow;
    bitmap.reset();
    if (dropFourth || srcRow != image->bytesPerRow) {
        // Compacting forwards never overwrites bytes that are still to be read.
        uint8_t* p = image->pixels.data();
        const int inStep = (dropFourth ? 4 : image->samplesPerPixel) * bytes;
        const int outStep = image->samplesPerPixel * bytes;
        for (int y = 0; y < image->height; ++y) {
            const uint8_t* src = p + size_t(y) * srcRow;
            uint8_t* dst = p + size_t(y) * image->bytesPerRow;
            for (int x = 0; x < image->width; ++x)
                std::memmove(dst + size_t(x) * outStep, src + size_t(x) * inStep, size_t(outStep));
        }
        image->pixels.resize(image->bytesPerRow * size_t(image->height));
    }
    return image;
}

LumivoImageTransfer transferOf(Bitmap& b)
{
    LumivoImageTransfer t;
    t.format = (b.bitsPerSample < 8 || b.bitsPerSample > 15) ? 1 : 0;
    t.width = b.width;
    t.height = b.height;
    t.stride = int32_t(b.bytesPerRow);
    t.bytesPerPixel = b.samplesPerPixel * b.bitsPerSample / 8;
    const int sample = b.bitsPerSample / 8;
    t.data[0] = b.pixels.data();
    t.data[1] = t.data[0] + sample;
    t.data[2] = t.data[0] + 2 * sample;
    return t;
}

// The RAW file developed at full size through the RAW library, as an RGB bitmap of 8 or 16 bits
// per sample; null when the library does not open the file or delivers nothing.
BitmapRef developRaw(LMVPlatformImpl* platform, void* rawLibHandle, const LMVRAWParams* rawParams,
                     const QString& path)
{
    std::unique_ptr<LMVRawEngine> engine(platform->createRawEngine(LMVRAWENGINE_LIBRAW, rawLibHandle));
    QByteArray name = path.toUtf8();
    if (!engine || name.size() > 511 || !engine->initWithFile(name.constData()) || engine->imageFinalW() <= 0 ||
        engine->imageFinalH() <= 0)
        return nullptr;
    LMVRAWParams defaults;
    LMVRawEngine::setToDefault(&defaults);
    LMVImageTransfer t{};
    if (!engine->deliverImage(2, 0, &t, rawParams ? rawParams : &defaults, platform)) {
        std::free(t.data[0]);
        return nullptr;
    }
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = t.width;
    bitmap->height = t.height;
    bitmap->bitsPerSample = t.format == 1 ? 16 : 8;
    bitmap->samplesPerPixel = t.bytesPerPixel / (t.format == 1 ? 2 : 1);
    bitmap->hasAlpha = t.fourChannels;
    bitmap->bytesPerRow = size_t(t.stride);
    bitmap->pixels.assign(t.data[0], t.data[0] + size_t(t.stride) * size_t(t.height));
    std::free(t.data[0]);
    return bitmap;
}

thread_local QString t_lastFailure;
thread_local QString t_lastUncorrected;

bool writeOutput(const QString& path, const EncodedBytes& bytes, const QString& outputPath)
{
    std::string error;
    if (!bytes.empty() && writeFileAtomically(path.toStdString(), bytes.data(), bytes.size(), &error))
        return true;
    if (!bytes.empty())
        t_lastFailure = error.empty() ? QStringLiteral("cannot write %1").arg(path) : QString::fromStdString(error);
    qWarning().noquote() << QStringLiteral("Write file %1 failed, probably insufficient rights!").arg(outputPath);
    if (!error.empty())
        qWarning().noquote() << QString::fromStdString(error);
    return false;
}

} // namespace

bool BitmapUtils::partlyCovered(const uint8_t* pixels, int width, int height, size_t bytesPerRow, int bitsPerSample)
{
    if (!pixels)
        return false;
    return bitsPerSample == 16 ? partlyCoveredRows<uint16_t>(pixels, width, height, bytesPerRow)
                               : partlyCoveredRows<uint8_t>(pixels, width, height, bytesPerRow);
}

bool BitmapUtils::straightenColours(uint8_t* pixels, int width, int height, size_t bytesPerRow, int bitsPerSample)
{
    if (!partlyCovered(pixels, width, height, bytesPerRow, bitsPerSample))
        return false;
    if (bitsPerSample == 16)
        recolourPartlyCovered<uint16_t>(pixels, width, height, bytesPerRow, straightSample);
    else
        recolourPartlyCovered<uint8_t>(pixels, width, height, bytesPerRow, straightSample);
    return true;
}

void BitmapUtils::weightColours(uint8_t* pixels, int width, int height, size_t bytesPerRow, int bitsPerSample)
{
    if (bitsPerSample == 16)
        recolourPartlyCovered<uint16_t>(pixels, width, height, bytesPerRow, weightedSample);
    else
        recolourPartlyCovered<uint8_t>(pixels, width, height, bytesPerRow, weightedSample);
}

bool BitmapUtils::hasStraightPartialCoverage(const Image& image)
{
    // A described image whose pixels went into a bitmap already has nothing to read.
    if (image.bitsPerComponent != 8 || (image.alpha != AlphaInfo::Last && image.alpha != AlphaInfo::First) ||
        image.samplesPerPixel < 2 || image.pixels.size() < image.bytesPerRow * size_t(image.height))
        return false;
    return partlyCoveredRows<uint8_t>(image.pixels.data(), image.width, image.height, image.bytesPerRow,
                                      image.samplesPerPixel, alphaSampleOf(image));
}

BitmapRef BitmapUtils::straightColoursBitmap(const Image& image)
{
    std::unique_ptr<Bitmap> bitmap = Bitmap::create(image.width, image.height, 8, 4, true, size_t(image.width) * 4);
    if (!bitmap)
        return nullptr;
    // The same pixels with their alpha skipped: the draw converts their colours as it converts an
    // opaque pixel's, and weights none of them.
    PixelView colours = image.view();
    colours.alpha = image.alpha == AlphaInfo::First ? AlphaInfo::NoneSkipFirst : AlphaInfo::NoneSkipLast;
    std::unique_ptr<BitmapContext> ctx = CreateARGBBitmapContext(ColorSpace::sRGB(), bitmap->pixels.data(), 8,
                                                                 bitmap->bytesPerRow, bitmap->width, bitmap->height);
    if (!ctx || !ctx->drawImage(colours, {0, 0, double(image.width), double(image.height)}))
        return nullptr;
    const int spp = image.samplesPerPixel;
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* a = image.pixels.data() + size_t(y) * image.bytesPerRow + alphaSampleOf(image);
        uint8_t* p = bitmap->row(y);
        for (int x = 0; x < image.width; ++x, p += 4) {
            p[3] = a[size_t(x) * spp];
            // Hidden colours stay out of the analysis, as straightened ones do.
            if (p[3] == 0)
                p[0] = p[1] = p[2] = 0;
        }
    }
    return BitmapRef(bitmap.release());
}

int BitmapUtils::processFullScaleImage(Bitmap& bitmap, ParametersLVStack* params, int iso, const QString& cameraModel,
                                       bool flashNotFired, PrecalcParams* precalc, LMVPlatformImpl* platform,
                                       void* aiEngineDynamic, Bitmap* analysis)
{
    if (!params)
        return -1;
    if (iso != 0 && params->count() > 0)
        params->layer(0)->iISO = iso;
    QByteArray model = cameraModel.toLatin1();
    model.truncate(255);
    // A reduction made while the image was loaded is taken as it is (the same bytes; it saves a
    // second read of the full-size pixels).
    Bitmap reduced;
    if (!analysis || !bitmapscaling::isAreaReductionShape(*analysis, bitmap, kAnalysisSize)) {
        reduced = bitmapscaling::downscaleArea(bitmap, kAnalysisSize);
        analysis = &reduced;
    }
    LumivoImageTransfer full = transferOf(bitmap);
    LumivoImageTransfer small = transferOf(*analysis);
    std::unique_ptr<PrecalcParams> own;
    if (!precalc || bitmap.bitsPerSample != 8) {
        own.reset(new PrecalcParams(platform));
        precalc = own.get();
    }
    const int r = precalc->precalculateParams(full, small, nullptr, iso, std::string(model.constData()), flashNotFired,
                                              nullptr, params->doLV(), params->doNoise(), params->doRedEye(),
                                              params->doFB(), false, false, false, params->contentRejection(),
                                              params->faces(), params->faceCount(), nullptr,
                                              static_cast<ILMVAIEngine*>(aiEngineDynamic));
    if (r != 0)
        return r;
    bool engineFailed = false;
    applyCorrectionToBufferStacked(full, nullptr, params, precalc, nullptr, iso, model.constData(), nullptr, 0, 0,
                                   nullptr, nullptr, &engineFailed);
    return engineFailed ? -1 : 0;
}

QString BitmapUtils::lastFailure() { return t_lastFailure; }

void BitmapUtils::setLastFailure(const QString& cause) { t_lastFailure = cause; }

QString BitmapUtils::lastUncorrected() { return t_lastUncorrected; }

int BitmapUtils::processImageFromPath(const QString& inputPath, const QString& outputPath, ParametersLVStack* params,
                                      PrecalcParams* precalc, const SaveSettings& saveSettings,
                                      const PlatformCropSettings* crop, bool fixOrientation,
                                      const QString& exifComment, const LMVImageTransfer* watermark,
                                      SaveProgress* progress, int fileNum, int filesTotal, LMVPlatformImpl* platform,
                                      void* rawLibHandle, const LMVRAWParams* rawParams,
                                      void* aiEngineDynamic, ImageRef predecoded, BitmapRef preconverted,
                                      std::shared_ptr<Bitmap> preanalysed, std::unique_ptr<ImageSource> presource)
{
    t_lastFailure.clear();
    t_lastUncorrected.clear();
    if (outputPath.isEmpty())
        return -1;
    // The kind of output comes from the file name's own suffix, never from a dot in a folder name.
    const QFileInfo outInfo(outputPath);
    const QString outExt = outInfo.suffix().toLower();
    const QString inExt = QFileInfo(inputPath).suffix().toLower();
    const bool outTIFF = outExt == QLatin1String("tif") || outExt == QLatin1String("tiff");
    const bool outJPEG = outExt == QLatin1String("jpg") || outExt == QLatin1String("jpeg");
    const bool outPNG = outExt == QLatin1String("png");
    const bool outBMP = outExt == QLatin1String("bmp");
    if (!outTIFF && !outJPEG && !outPNG && !outBMP) {
        qWarning().noquote() << QStringLiteral("processImageFromPath: no encoder for the extension \"%1\" of %2")
                                    .arg(outInfo.suffix(), outputPath);
        return -1;
    }
    const bool inTIFF = inExt == QLatin1String("tif") || inExt == QLatin1String("tiff");
    const bool inJPEG = inExt == QLatin1String("jpg") || inExt == QLatin1String("jpeg");

    SaveSettings settings;
    settings.makeEqualTo(saveSettings);
    if (settings.bResize() && (settings.iResizeMode() == 6 || settings.iResizeMode() == 7))
        settings.setBResize(false); // done by the engine resize, which gets the given settings
    progressTo(progress, fileNum, filesTotal, 0.5);

    // Reading the source.
    std::string error;
    if (!predecoded) {
        preconverted.reset();
        preanalysed.reset();
        presource.reset();
    }
    // The load's source holds the same bytes (the caller checked that the file is unchanged).
    std::unique_ptr<ImageSource> source =
        presource ? std::move(presource) : ImageSource::createWithFile(inputPath.toStdString(), &error);
    ImageRef image = source ? (predecoded ? std::move(predecoded) : source->createImage(0)) : nullptr;
    if (image && source->type() == kTypeJPEG && image->model != ColorModel::RGB) {
        qWarning().noquote() << "invalid or non-RGB source image, unsupported";
        image.reset();
    }
    const std::string& reason = source ? source->lastError() : error;
    if (!image) {
        qWarning().noquote() << QStringLiteral("processImageFromPath: file open failed create CGImage from %1").arg(inputPath);
        if (!reason.empty())
            qWarning().noquote() << QStringLiteral("%1: %2").arg(inputPath, QString::fromStdString(reason));
    }
    // A RAW file developed through a loaded RAW library replaces the platform's decoding.
    BitmapRef developed = rawLibHandle && platform && isRaw(inputPath)
                              ? developRaw(platform, rawLibHandle, rawParams, inputPath)
                              : nullptr;
    if (!image && !developed) {
        qWarning().noquote() << QStringLiteral("processImageFromPath: file open as raw failed from %1").arg(inputPath);
        // A photograph the server's user may not read is not a damaged one: the line says so.
        const int fd = ::open(QFile::encodeName(inputPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            t_lastFailure = QStringLiteral("cannot read %1: %2").arg(inputPath, QString::fromLocal8Bit(std::strerror(errno)));
        } else {
            ::close(fd);
            t_lastFailure = QString::fromStdString(reason);
        }
        return -1;
    }
    const bool sourceAlpha = image && alphaInfoHasAlpha(image->alpha);
    Properties props = image ? source->properties(0) : Properties();
    std::unique_ptr<MetadataTree> metadata = image ? source->metadata(0) : nullptr;
    ColorSpaceRef sourceSpace = developed ? ColorSpace::sRGB() : image->space;
    if (image && image->model != ColorModel::RGB)
        qWarning().noquote() << "non-RGB source image, unsupported";
    if (!sourceSpace || !sourceSpace->supportsOutput()) {
        qWarning().noquote() << "source color space does not support output";
        settings.disableOriginalColorSpace();
    }
    CaptureProperties cap;
    readCaptureProperties(props, cap);
    // Developed RAW pixels come upright.
    const int orientation = developed ? 1 : cap.orientation;
    // A width or height asked for is the picture's as it is shown. Where the output keeps the
    // pixels as stored under a quarter-turn orientation, the shown width is the stored height.
    SaveSettings finishing;
    finishing.makeEqualTo(saveSettings);
    if (!fixOrientation && orientation >= 5 && orientation <= 8) {
        turnResizeQuarter(settings);
        turnResizeQuarter(finishing);
    }
    PlatformCropSettings defaultCrop;
    std::unique_ptr<PlatformCropSettings> cropForCall = PlatformCropSettings::getCropSettingsForEXIFOrientation(
        fixOrientation ? 1 : orientation, crop ? crop : &defaultCrop, developed ? developed->width : image->width,
        developed ? developed->height : image->height);

    Properties tiffGroup;
    if (const Properties* t = props.group(kPropTIFFDictionary))
        tiffGroup = *t;
    tiffGroup.set("Software", PropertyValue(exifComment.toStdString()));
    if (fixOrientation)
        tiffGroup.set("Orientation", PropertyValue(1));
    settings.updateResolutionInDictionary(props, tiffGroup);
    props.set(kPropTIFFDictionary, PropertyValue(tiffGroup));
    if (fixOrientation) {
        props.set(kPropOrientation, PropertyValue(1));
        if (Properties* exif = props.group(kPropExifDictionary))
            if (exif->contains("Orientation"))
                exif->set("Orientation", PropertyValue(1));
    }
    Properties container = source ? source->containerProperties() : Properties();
    if (image && container.group(kPropTIFFDictionary)) {
        if (const Properties* t = source->properties(0).group(kPropTIFFDictionary))
            container.set(kPropTIFFDictionary, PropertyValue(*t));
    }
    source.reset(); // the encoded bytes are no longer needed

    // The load's reduction is of the decoded pixels as they lie: not of a developed RAW image, nor
    // of a turned one (a turned image is reduced after it is turned).
    if (developed || orientation != 1)
        preanalysed.reset();
    bool straightColours = false;
    BitmapRef working = developed      ? std::move(developed)
                        : preconverted ? std::move(preconverted)
                                       : workingBitmap(image, straightColours);
    image.reset();
    if (!working) {
        qWarning().noquote() << QStringLiteral("processImageFromPath: no working bitmap for %1").arg(inputPath);
        return -1;
    }
    bitmapExifCompensated(working, orientation, false);

    bool extraMetadata = false;
    if (metadata && !outBMP) {
        metadata->enumerateTags([&](const std::string& path, const std::string&) {
            const bool known = path.rfind("exif:", 0) == 0 || path.rfind("tiff:", 0) == 0 ||
                               path.rfind("photoshop:", 0) == 0 || path.rfind("xmp:CreatorTool", 0) == 0;
            if (!known)
                extraMetadata = true;
            return !extraMetadata;
        });
    }
    TemporaryFile intermediate;
    if (extraMetadata)
        intermediate.path = outInfo.absolutePath() + QStringLiteral("/.") + outInfo.completeBaseName() +
                            QStringLiteral(".") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                            QStringLiteral(".") + (outTIFF ? QStringLiteral("tif") : outPNG ? QStringLiteral("png")
                                                                                             : QStringLiteral("jpg"));
    const QString profilePath =
        QString::fromStdString(platform ? platform->resourcesDir() : std::string(".")) + QStringLiteral("/") + kProPhotoProfile;
    const ColorSpaceRef outputSpace =
        settings.createOutputColorSpace((inTIFF || inJPEG) ? sourceSpace : nullptr, profilePath);

    // A half-covered photograph would read as a darker one and come out brightened by its own
    // transparency: the engine gets its straight colours, drawn so from the source where they are
    // straight 8-bit ones, divided by their alpha otherwise.
    const bool straightened = straightColours ||
                              (sourceAlpha && working->hasAlpha && working->samplesPerPixel == 4 &&
                               straightenColours(working->pixels.data(), working->width, working->height,
                                                 working->bytesPerRow, working->bitsPerSample));
    if (straightened)
        preanalysed.reset(); // a reduction of the weighted colours
    const int r = processFullScaleImage(*working, params, cap.iso, cap.hasCameraModel ? cap.cameraModel : QString(),
                                        cap.flashNotFired, precalc, platform, aiEngineDynamic, preanalysed.get());
    preanalysed.reset();
    if (straightened)
        weightColours(working->pixels.data(), working->width, working->height, working->bytesPerRow,
                      working->bitsPerSample);
    if (r == -9 || r == -10)
        return r;
    if (r != 0 && (working->width < kSmallestCorrected || working->height < kSmallestCorrected)) {
        // The engine analyses nothing this small (an icon, a thumbnail): it is written as it came,
        // so that a batch keeps it, and the caller learns that it was not corrected.
        t_lastUncorrected = QStringLiteral("%1 x %2 pixels, under %3 on a side")
                                .arg(working->width)
                                .arg(working->height)
                                .arg(kSmallestCorrected);
        qInfo().noquote() << QStringLiteral("processImageFromPath: %1 is %2: written uncorrected").arg(inputPath, t_lastUncorrected);
    } else if (r != 0) {
        // An uncorrected image written as a success would be filed as corrected; the job fails
        // instead and its file stays whole.
        qWarning().noquote() << QStringLiteral("processImageFromPath: correction failed with status %1 for %2, nothing written")
                                    .arg(r)
                                    .arg(inputPath);
        return -1;
    }
    if (!fixOrientation)
        bitmapExifCompensated(working, orientation, true);
    progressTo(progress, fileNum, filesTotal, 0.75);

    if (outBMP) {
        applyLMVResizeAndSharp(working, finishing, platform);
        if (!working)
            return -1;
        ImageRef img = encodableImage(working, sourceAlpha, ColorSpace::sRGB());
        const EncodedBytes bytes = encodeImageInPlace(img, nullptr, kTypeBMP, container, nullptr, &error);
        if (!writeOutput(outputPath, bytes, outputPath))
            return -1;
        qInfo().noquote() << QStringLiteral("image processed to %1").arg(outputPath);
        progressTo(progress, fileNum, filesTotal, 0.99);
        return 0;
    }

    if (outJPEG)
        settings.setDepth(0);
    // A JPEG whose pixels only change space between here and the encoder (no crop, scaling,
    // watermark or sharpening in the output space) has its rows converted by the encoder just
    // before it encodes them, while they are in the caches: the same bytes, without a pass of its
    // own over the full image.
    const bool onlyConverted = cropForCall->isFullCrop() && cropForCall->angle45 == 0.0f && !settings.bResize() &&
                               !(finishing.bResize() &&
                                 (finishing.iResizeMode() == 6 || finishing.iResizeMode() == 7)) &&
                               !finishing.bSharpen() && !(watermark && watermark->fourChannels);
    const bool convertWhileEncoding = outJPEG && onlyConverted && outputSpace && working->bitsPerSample == 8 &&
                                      working->samplesPerPixel == 3 && !working->hasAlpha &&
                                      !outputSpace->equals(*ColorSpace::sRGB());
    BitmapRef result = createCropRotatedBitmapImageRep(working, *cropForCall, settings,
                                                       convertWhileEncoding ? ColorSpace::sRGB() : outputSpace);
    working.reset();
    if (result)
        applyWatermark(watermark, *result);
    applyLMVResizeAndSharp(result, finishing, platform);
    if (!result) {
        qWarning().noquote() << QStringLiteral("processImageFromPath: crop or resize failed for %1, nothing written").arg(inputPath);
        return -1;
    }

    const QString target = extraMetadata ? intermediate.path : outputPath;
    EncodedBytes bytes;
    if (outTIFF) {
        const int bits = result->bitsPerSample;
        if (bits == 8) {
            Properties* t = props.group(kPropTIFFDictionary);
            if (t)
                t->set("Compression", PropertyValue(5));
        }
        props.set(kPropDepth, PropertyValue(bits));
        ImageRef img = encodableImage(result, sourceAlpha, outputSpace);
        bytes = encodeImageInPlace(img, nullptr, kTypeTIFF, props, nullptr, &error);
    } else {
        // The metadata tree of this layer holds only XMP, so the merge brings back XMP and IPTC; the
        // EXIF group is written whole here rather than cut down to the pixel size and colour space.
        if (outPNG)
            props.set(kPropDepth, PropertyValue(result->bitsPerSample));
        else
            props.set(kDestQuality, PropertyValue(double(settings.getJPEGQuality())));
        ImageRef img = encodableImage(result, outPNG && sourceAlpha, outputSpace);
        // The JPEG's bytes are written from where the encoder put them.
        bytes = convertWhileEncoding
                    ? encodeImageInPlace(img, ColorSpace::sRGB(), kTypeJPEG, props, nullptr, &error)
                    : encodeImageInPlace(img, nullptr, outPNG ? kTypePNG : kTypeJPEG, props, nullptr, &error);
    }
    if (bytes.empty()) {
        qWarning().noquote() << QStringLiteral("processImageFromPath: encoding failed for %1: %2")
                                    .arg(outputPath, QString::fromStdString(error));
        return -1;
    }
    if (!writeOutput(target, bytes, outputPath))
        return -1;
    bytes = EncodedBytes();

    if (extraMetadata) {
        for (const char* tag : {"tiff:XResolution", "tiff:YResolution", "exif:PixelYDimension", "exif:PixelXDimension",
                                "tiff:Orientation", "tiff:ResolutionUnit", "exif:ColorSpace", "xmp:CreatorTool"})
            metadata->remove(tag);
        std::unique_ptr<ImageSource> written = ImageSource::createWithFile(intermediate.path.toStdString(), &error);
        CopyOptions options;
        options.mergeMetadata = true;
        options.metadata = metadata.get();
        if (!written || !copyImageSource(outputPath.toStdString(), *written, options, &error)) {
            qWarning().noquote() << QStringLiteral("processImageFromPath: metadata merge into %1 failed: %2")
                                        .arg(outputPath, QString::fromStdString(error));
            return -1;
        }
        patchJPEG_8BIM_IPTC(outputPath);
    }
    qInfo().noquote() << QStringLiteral("image processed to %1").arg(outputPath);
    progressTo(progress, fileNum, filesTotal, 0.99);
    return 0;
}

void BitmapUtils::setSaveConvertsInOwnRows(bool enabled)
{
    g_convertInOwnRows.store(enabled, std::memory_order_relaxed);
}
