// Decoding a file's first image, the capture properties, the RAW routing test, orientation
// turns and the drawing contexts of the platform layer.
#include "platform/BitmapUtils.h"

#include <QDebug>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

using namespace imageio;

namespace {

// A null group is allowed, so the result of props.group() can be passed straight in: a missing
// dictionary then reads like a missing key.
const PropertyValue* entry(const Properties* group, const char* key)
{
    return group ? group->find(key) : nullptr;
}

// Trimming makes a value of blanks only count as empty, which the Make and Model tests further
// down depend on.
QString text(const PropertyValue& v)
{
    return QString::fromStdString(v.toText()).trimmed();
}

// The first image of an open source, with the JPEG rule: a JPEG is accepted only when it
// decodes with an RGB colour model.
ImageRef firstImage(ImageSource& source)
{
    ImageRef image = source.createImage(0);
    // Other file types are returned just as decoded, so the result can be null or have another
    // colour model; the caller has to test for both.
    if (source.type() != kTypeJPEG)
        return image;
    if (!image || image->model != ColorModel::RGB) {
        qWarning().noquote() << "invalid or non-RGB source image, unsupported";
        return nullptr;
    }
    // The platform's decoding of a three-component JPEG is libjpeg-turbo's own with its default
    // output settings, so a second decoding would give the same bytes; the image and the colour
    // space of its embedded profile are returned as they are.
    return image;
}

} // namespace

// Most fields are reset to a neutral value before the lookup, but iso, cameraModel and
// hasCameraModel are written only when the file has something for them. A value put into iso
// beforehand therefore survives a file without a rating.
void BitmapUtils::readCaptureProperties(const Properties& props, CaptureProperties& out)
{
    const Properties* exif = props.group(kPropExifDictionary);
    const Properties* tiff = props.group(kPropTIFFDictionary);

    out.orientation = 1;
    // The entry in the EXIF dictionary is read last and so wins over the top-level one; with
    // neither, 1 means the picture is stored upright.
    if (const PropertyValue* o = props.find(kPropOrientation))
        out.orientation = int(o->toInt(1));
    if (const PropertyValue* o = entry(exif, "Orientation"))
        out.orientation = int(o->toInt(1));

    if (const PropertyValue* iso = entry(exif, "ISOSpeedRatings")) {
        // The rating may be stored as a list or as a single number. An empty list or a value of
        // another type leaves iso alone, and larger ratings are cut to 3200, so 12800 is reported
        // as 3200. getExifOrientation reads the same entry without this limit.
        const bool present = iso->type() == PropertyValue::Type::Array ? !iso->array().empty() : iso->isNumber();
        if (present)
            out.iso = int(std::min<int64_t>(iso->toInt(0), 3200));
    }

    out.flashNotFired = false;
    // Bit 0 of the EXIF Flash value is set when the flash fired: 16 has it clear and gives true,
    // 25 has it set and gives false. Without the entry the field stays false, the same answer as
    // for a fired flash.
    if (const PropertyValue* flash = entry(exif, "Flash"))
        out.flashNotFired = (flash->toInt(0) & 1) == 0;

    // Make and Model joined by one blank; a missing one is left out rather than printed.
    const PropertyValue* make = entry(tiff, "Make");
    const PropertyValue* model = entry(tiff, "Model");
    if (make || model) {
        QStringList parts;
        if (make && !text(*make).isEmpty())
            parts << text(*make);
        if (model && !text(*model).isEmpty())
            parts << text(*model);
        out.cameraModel = parts.join(QLatin1Char(' '));
        // Set as soon as either entry exists, even if both texts are blank; cameraModel is then an
        // empty string that replaces the caller's value.
        out.hasCameraModel = true;
    }

    out.lensModel.clear();
    if (const PropertyValue* lens = entry(exif, "LensModel"))
        out.lensModel = text(*lens);

    out.aperture = 0.0f;
    // FNumber is used directly. ApertureValue is the logarithmic APEX form and has to be
    // converted: a value of 6 gives 2^(6/2) = 8, that is f/8.
    if (const PropertyValue* f = entry(exif, "FNumber"))
        out.aperture = float(f->toDouble());
    else if (const PropertyValue* av = entry(exif, "ApertureValue"))
        out.aperture = float(std::pow(2.0, av->toDouble() / 2.0));

    out.focalLength = 0.0f;
    if (const PropertyValue* fl = entry(exif, "FocalLength"))
        out.focalLength = float(fl->toDouble());
    out.exposureCompensation = 0.0f;
    if (const PropertyValue* eb = entry(exif, "ExposureBiasValue"))
        out.exposureCompensation = float(eb->toDouble());

    out.shutterSpeed = 0.0f;
    // The result is in seconds. ExposureTime already is; ShutterSpeedValue is an APEX exponent, so
    // 7 gives 2^-7 = 1/128 s.
    if (const PropertyValue* et = entry(exif, "ExposureTime"))
        out.shutterSpeed = float(et->toDouble());
    else if (const PropertyValue* sv = entry(exif, "ShutterSpeedValue"))
        out.shutterSpeed = float(std::pow(2.0, -sv->toDouble()));
}

// Neither colour space nor orientation is changed here. Null means that the file did not open or
// that firstImage gave nothing; a file other than a JPEG may still arrive with a model other than
// RGB.
ImageRef BitmapUtils::CreateCGImageFromPath(const QString& path)
{
    std::unique_ptr<ImageSource> source = ImageSource::createWithFile(path.toStdString());
    if (!source)
        return nullptr;
    return firstImage(*source);
}

// Each output pointer may be null. When the file does not open or its image is not RGB, none of
// them is written; when only the final conversion fails, they have been filled already although
// the result is null. The pixels stay in stored order, so a caller that wants them upright applies
// the orientation itself, for example with bitmapExifCompensated.
BitmapRef BitmapUtils::sRGBA8imageFromFileName(const QString& path, int* iso, int* orientation,
                                               bool* flashNotFired, QString* cameraModel,
                                               QString* lensModel, float* aperture,
                                               float* focalLength, float* exposureCompensation,
                                               float* shutterSpeed)
{
    std::string error;
    std::unique_ptr<ImageSource> source = ImageSource::createWithFile(path.toStdString(), &error);
    if (!source) {
        qWarning().noquote() << QStringLiteral("Plugin: file open failed create CGImage from %1").arg(path);
        return nullptr;
    }
    qInfo().noquote() << QStringLiteral("image type= %1").arg(QString::fromStdString(source->type()));
    ImageRef image = firstImage(*source);
    // firstImage checks the model for JPEG files only, so the test is repeated here for the other
    // types.
    if (!image || image->model != ColorModel::RGB) {
        if (image || source->type() != kTypeJPEG) // the JPEG rule has said it already
            qWarning().noquote() << "invalid or non-RGB source image, unsupported";
        if (!source->lastError().empty())
            qWarning().noquote() << QString::fromStdString(source->lastError());
        return nullptr;
    }
    CaptureProperties cap;
    // iso goes in as well as out: seeding the record with the caller's number keeps it unchanged
    // for a file without a rating.
    if (iso)
        cap.iso = *iso;
    readCaptureProperties(source->properties(0), cap);
    if (iso)
        *iso = cap.iso;
    if (orientation)
        *orientation = cap.orientation;
    if (flashNotFired)
        *flashNotFired = cap.flashNotFired;
    // Written only when the file has a Make or Model entry, whereas the lens text and the numbers
    // below are overwritten with an empty string or 0 when absent.
    if (cameraModel && cap.hasCameraModel)
        *cameraModel = cap.cameraModel;
    if (lensModel)
        *lensModel = cap.lensModel;
    if (aperture)
        *aperture = cap.aperture;
    if (focalLength)
        *focalLength = cap.focalLength;
    if (exposureCompensation)
        *exposureCompensation = cap.exposureCompensation;
    if (shutterSpeed)
        *shutterSpeed = cap.shutterSpeed;
    return sRGBA8FromCGImageRef(image);
}

// The precondition of sRGBInOwnRows, which does not test it again. The sole reference matters
// because the conversion overwrites the pixels, which another holder would see; the size checks
// keep each row and the whole picture inside the buffer. The image must not be null.
bool BitmapUtils::convertibleInOwnRows(const ImageRef& image)
{
    const Image& im = *image;
    return image.use_count() == 1 && im.model == ColorModel::RGB && im.alpha == AlphaInfo::None &&
           im.bitsPerComponent == 8 && im.samplesPerPixel == 3 && im.bytesPerRow >= size_t(im.width) * 3 &&
           im.pixels.size() >= im.bytesPerRow * size_t(im.height);
}

// The pixel buffer is moved, not copied, so no second picture is allocated. Afterwards `own` still
// has its dimensions but no usable pixels and must not be drawn.
BitmapRef BitmapUtils::takeRgbPixels(Image& own)
{
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = own.width;
    bitmap->height = own.height;
    bitmap->bitsPerSample = 8;
    bitmap->samplesPerPixel = 3;
    bitmap->hasAlpha = false;
    bitmap->bytesPerRow = own.bytesPerRow;
    bitmap->pixels = std::move(own.pixels);
    return bitmap;
}

// On success the caller's image has given up its pixels to the returned bitmap, which keeps the
// image's row length including any padding; do not assume width x 3.
BitmapRef BitmapUtils::sRGBInOwnRows(ImageRef& image)
{
    const Image& im = *image;
    Image& own = const_cast<Image&>(im); // the caller holds the only reference
    // Target and source share address and row length, so each pixel lands exactly on itself;
    // another row length here would overwrite pixels not yet read.
    std::unique_ptr<BitmapContext> ctx = BitmapContext::create(own.pixels.data(), im.width, im.height, 8,
                                                               im.bytesPerRow, ColorSpace::sRGB(), false);
    // Each pixel of a row is read before it is written, so drawing the image into its own rows
    // converts it in place.
    if (!ctx || !ctx->drawImage(im.view(), {0, 0, double(im.width), double(im.height)}))
        return nullptr;
    return takeRgbPixels(own);
}

// Draws at 1:1 into a new buffer with four bytes per pixel and no row padding. The source is left
// untouched, so this also works for images with several holders or other layouts, at the cost of a
// second picture in memory.
BitmapRef BitmapUtils::sRGBA8FromCGImageRef(const ImageRef& image)
{
    if (!image)
        return nullptr;
    std::unique_ptr<Bitmap> bitmap = Bitmap::create(image->width, image->height, 8, 4, true,
                                                    size_t(image->width) * 4);
    if (!bitmap)
        return nullptr;
    std::unique_ptr<BitmapContext> ctx = CreateARGBBitmapContext(
        ColorSpace::sRGB(), bitmap->pixels.data(), 8, bitmap->bytesPerRow, bitmap->width, bitmap->height);
    if (!ctx || !ctx->drawImage(image->view(), {0, 0, double(image->width), double(image->height)}))
        return nullptr;
    return BitmapRef(bitmap.release());
}

// Decides by the extension alone, without opening the file. Whatever is not in the list counts as
// RAW, including a name without an extension: "a.JPG" gives false, "a.cr2" and "a" give true.
bool BitmapUtils::isRaw(const QString& path)
{
    static const QStringList notRaw = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("tif"),
                                       QStringLiteral("tiff"), QStringLiteral("bmp"), QStringLiteral("png"),
                                       QStringLiteral("gif"), QStringLiteral("heic")};
    return !notRaw.contains(QFileInfo(path).suffix().toLower());
}

// The sign of the orientation gives the direction: a positive value turns a stored picture
// upright, a negative one turns an upright picture back to how it was stored. maxDim limits the
// longer side; pictures are never enlarged.
std::unique_ptr<Bitmap> BitmapUtils::scaledImageRep(const Bitmap& bitmap, int orientation, int maxDim,
                                                    int bitsPerSample, const std::string& colorSpaceName)
{
    const int o = std::abs(orientation);
    const int w = bitmap.width, h = bitmap.height;
    // Only the four turned orientations exchange the sides: a value outside 1..8 draws with
    // no transform, and exchanging the sides for it would cut the picture off.
    const bool swap = o >= 5 && o <= 8;
    const int uw = swap ? h : w;
    const int uh = swap ? w : h;
    if (uw <= 0 || uh <= 0)
        return nullptr;
    // Example: 4000 x 3000 with orientation 6 and maxDim 1000 has the turned size 3000 x 4000, so
    // m = min(0.333, 0.25) = 0.25 and the result is 750 x 1000. The limits are compared with the
    // turned sides, and fractions of a pixel are cut off.
    float m = 1.0f;
    if (maxDim < uw || maxDim < uh)
        m = float(std::min(double(maxDim) / uw, double(maxDim) / uh));
    const int ow = int(uw * double(m));
    const int oh = int(uh * double(m));
    const int bps = bitsPerSample == 16 ? 16 : 8;
    std::unique_ptr<Bitmap> out = Bitmap::create(ow, oh, bps, 4, true, size_t(ow) * (bps == 16 ? 8 : 4));
    if (!out)
        return nullptr;
    // Only a label: the context gets no colour space, so the name must describe values the source
    // already has.
    out->colorSpaceName = colorSpaceName;
    // Bitmap to bitmap in the same device space: the pixels move without colour conversion.
    std::unique_ptr<BitmapContext> ctx =
        BitmapContext::create(out->pixels.data(), ow, oh, bps, out->bytesPerRow, nullptr);
    if (!ctx)
        return nullptr;
    AffineTransform t;
    if (orientation >= 0) {
        // The turn comes first and the scale second, because exifOrientation works with the
        // unscaled source size w x h.
        t = AffineTransform::exifOrientation(o, w, h).then(AffineTransform::scale(m, m));
    } else {
        // The source is upright; its stored frame has the swapped size for orientations 5 to 8.
        const int sw = swap ? h : w, sh = swap ? w : h;
        // The forward map from stored to upright is built for the stored frame and then inverted.
        // For an upright 3000 x 4000 picture and orientation -6 the stored frame is 4000 x 3000,
        // which is also the output size. bitmapExifCompensated passes the longer side as maxDim,
        // so m is 1 on this path.
        t = AffineTransform::exifOrientation(o, sw, sh).then(AffineTransform::scale(m, m)).inverted();
    }
    ctx->setTransform(t);
    if (!ctx->drawImage(bitmap.view(nullptr), {0, 0, double(w), double(h)}))
        return nullptr;
    return out;
}

// Replaces the caller's reference and leaves the old bitmap to its other holders. If the turn
// fails, the reference stays on the unturned bitmap and nothing is reported. The result has four
// channels even when the source had three, so row length and channel count must be read again
// afterwards.
void BitmapUtils::bitmapExifCompensated(BitmapRef& bitmap, int orientation, bool invert)
{
    if (!bitmap || orientation == 1)
        return;
    std::unique_ptr<Bitmap> turned =
        scaledImageRep(*bitmap, invert ? -orientation : orientation, std::max(bitmap->width, bitmap->height),
                       bitmap->bitsPerSample, kDeviceRGBColorSpaceName);
    if (turned)
        bitmap = BitmapRef(turned.release());
}

// The context draws into the caller's memory, which must hold bytesPerRow x height bytes and
// outlive the context. A depth other than 8 is taken as 16.
std::unique_ptr<BitmapContext> BitmapUtils::CreateARGBBitmapContext(const ColorSpaceRef& colorSpace,
                                                                    void* memory, int bitsPerChannel,
                                                                    size_t bytesPerRow, int width,
                                                                    int height)
{
    if (!colorSpace)
        return nullptr;
    if (!memory) {
        std::fprintf(stderr, "Memory not allocated!\n");
        return nullptr;
    }
    std::unique_ptr<BitmapContext> ctx = BitmapContext::create(
        memory, width, height, bitsPerChannel == 8 ? 8 : 16, bytesPerRow, colorSpace, true);
    if (!ctx)
        std::fprintf(stderr, "Context not created!\n");
    return ctx;
}

// Rows are packed without padding, so the memory must hold width x height x 3 bytes, or x 6 at 16
// bits. The fallback differs from CreateARGBBitmapContext: here a depth other than 16 is taken as
// 8.
std::unique_ptr<BitmapContext> BitmapUtils::CreateRGBBitmapContext(const ImageRef& image,
                                                                   const ColorSpaceRef& colorSpace,
                                                                   void* memory, int bitsPerChannel)
{
    if (!colorSpace || !image)
        return nullptr;
    if (!memory) {
        std::fprintf(stderr, "Memory not allocated!\n");
        return nullptr;
    }
    const int bits = bitsPerChannel == 16 ? 16 : 8;
    std::unique_ptr<BitmapContext> ctx = BitmapContext::create(
        memory, image->width, image->height, bits, size_t(image->width) * (bits == 16 ? 6 : 3), colorSpace, false);
    if (!ctx)
        std::fprintf(stderr, "Context not created!\n");
    return ctx;
}

// Reads the properties without asking for the image itself. False means the file did not open, and
// both outputs are then untouched. A file without an orientation yields 1, while one without an
// ISO rating leaves *iso as it was.
bool BitmapUtils::getExifOrientation(int* orientation, int* iso, const QString& path)
{
    std::unique_ptr<ImageSource> source = ImageSource::createWithFile(path.toStdString());
    if (!source)
        return false;
    const Properties props = source->properties(0);
    if (orientation) {
        const PropertyValue* o = props.find(kPropOrientation);
        *orientation = o ? int(o->toInt(1)) : 1;
    }
    if (iso)
        if (const Properties* exif = props.group(kPropExifDictionary))
            if (const PropertyValue* v = exif->find("ISOSpeedRatings"))
                *iso = int(v->toInt(*iso));
    return true;
}

void BitmapUtils::toByteString(const QString& text, char (&buffer)[1024])
{
    // Clearing the whole buffer supplies the terminating zero for the copy below and leaves no old
    // bytes behind the text.
    std::memset(buffer, 0, sizeof buffer);
    const QByteArray utf8 = text.toUtf8();
    // At most 511 bytes are copied. If a three-byte character starts at byte 510, byte 511 is a
    // continuation byte, n drops to 510 and the character is left out whole.
    int n = std::min(utf8.size(), 511);
    // Never end inside a multi-byte sequence: back up over continuation bytes.
    if (n < utf8.size())
        while (n > 0 && (uchar(utf8[n]) & 0xC0) == 0x80)
            --n;
    std::memcpy(buffer, utf8.constData(), size_t(n));
}
