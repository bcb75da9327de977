/*
 * Turns a requested resize into one target side, the other left 0, and reads an image's upright
 * size from its properties. readImageSize supplies the kind of width and height forImage expects:
 * quarter turns already applied. forImage itself is plain arithmetic and touches no file.
 */
#include "ResizeConfiguration.h"

#include "imageio/ImageIO.h"

#include <QFile>

namespace ResizeConfiguration {

namespace {

Resize byWidth(int width)
{
    return Resize{true, ByWidth, width, 0};
}

Resize byHeight(int height)
{
    return Resize{true, ByHeight, 0, height};
}

} // namespace

Resize forImage(ResizeMode mode, int value, int w, int h)
{
    if (mode == ResizeMode::None || value <= 0)
        return Resize{};
    switch (mode) {
    case ResizeMode::Scale:
        // 64-bit products: a 100,000-pixel side at a large percentage overflows 32 bits.
        if (w < h) {
            // Compares without dividing first: 600 x 900 at 5 percent gives 3000 < 3200, so the
            // width becomes 32 instead of 30.
            if (qint64(w) * value < MinShortSide * 100)
                return byWidth(MinShortSide);
        } else if (qint64(h) * value < MinShortSide * 100) {
            // The height is the short side but a width is returned, so this is the width that
            // brings the height to 32: 900 x 600 gives 900 * 32 / 600 = 48.
            return byWidth(h > 0 ? int(float(w) * MinShortSide / float(h)) : MinShortSide);
        }
        return byWidth(int(qint64(w) * value / 100));
    case ResizeMode::Width:
        return byWidth(value);
    case ResizeMode::Height:
        return byHeight(value);
    case ResizeMode::Long:
        // Square images take the width, here and in Short.
        return h > w ? byHeight(value) : byWidth(value);
    case ResizeMode::Short:
        return h < w ? byHeight(value) : byWidth(value);
    default:
        return byWidth(w);
    }
}

bool readImageSize(const QString& path, int& w, int& h)
{
    std::unique_ptr<imageio::ImageSource> source =
        imageio::ImageSource::createWithFile(QFile::encodeName(path).toStdString());
    if (!source)
        return false;
    const imageio::Properties props = source->properties();
    const imageio::PropertyValue* pw = props.find(imageio::kPropPixelWidth);
    const imageio::PropertyValue* ph = props.find(imageio::kPropPixelHeight);
    // w and h stay untouched on failure.
    if (!pw || !ph || pw->toInt() <= 0 || ph->toInt() <= 0)
        return false;
    w = int(pw->toInt());
    h = int(ph->toInt());
    // Orientations 5 to 8 turn the picture a quarter; any other value (damaged ones included)
    // keeps it as stored, as the decoder does.
    const imageio::PropertyValue* o = props.find(imageio::kPropOrientation);
    const int64_t orientation = o ? o->toInt(1) : 1;
    if (orientation >= 5 && orientation <= 8)
        std::swap(w, h);
    return true;
}

} // namespace ResizeConfiguration
