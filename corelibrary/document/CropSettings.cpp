/*
 * Saves crop settings as XML, reads them back, compares them and turns them into the platform
 * layer's crop record. Numbers and flags pass through small text helpers in both directions, and
 * the reading ones fall back to 0 or false on text they cannot parse. Both readers reset their
 * object first, so an absent element keeps its default, and they skip elements they do not know.
 * The crop reader hands the nested head-crop element to that type's own reader and carries on
 * behind it.
 */
#include "document/CropSettings.h"

#include "parameters/LMVParams.h"

#include <QStringList>
#include <QTransform>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

namespace {

// Six significant digits: 0.12345678 is written as 0.123457, so a value that went through XML can
// compare unequal to its original under fuzzy().
QString realText(double v) { return QString::number(v, 'g', 6); }
QString boolText(bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }

// Unparsable text gives 0, not the member's default: a headSize of "abc" reads as 0.0, not 3.0.
double realOf(const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : 0.0;
}

int intOf(const QString& text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// Exact match only: "1" and "True" read as false.
bool boolOf(const QString& text) { return text == QLatin1String("true"); }

// Equal within 1e-12 of the smaller magnitude, so a value equals 0 only when it is 0.
bool fuzzy(double a, double b) { return std::fabs(a - b) * 1000000000000.0 <= std::min(std::fabs(a), std::fabs(b)); }

// Leaves the reader on the element's end tag, which the readNextStartElement() loops need to reach
// the next sibling. A child element inside the text raises a reader error, and that ends those
// loops.
QString text(QXmlStreamReader& reader) { return reader.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement); }

} // namespace

void QHeadCropProperties::toXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("head_crop_properties"));
    writer.writeTextElement(QStringLiteral("headSize"), realText(headSize));
    writer.writeTextElement(QStringLiteral("offX"), realText(offX));
    writer.writeTextElement(QStringLiteral("offY"), realText(offY));
    writer.writeTextElement(QStringLiteral("widthRatio"), QString::number(widthRatio, 10));
    writer.writeTextElement(QStringLiteral("heightRatio"), QString::number(heightRatio, 10));
    writer.writeTextElement(QStringLiteral("targetHeadTopGap"), realText(targetHeadTopGap));
    writer.writeTextElement(QStringLiteral("cropIsSet"), boolText(cropIsSet));
    writer.writeTextElement(QStringLiteral("uiAR"), QString::number(uiAR, 10));
    writer.writeTextElement(QStringLiteral("uiCustomArW"), realText(uiCustomArW));
    writer.writeTextElement(QStringLiteral("uiCustomArH"), realText(uiCustomArH));
    writer.writeTextElement(QStringLiteral("type"), QString::number(type, 10));
    writer.writeEndElement();
}

QHeadCropProperties& QHeadCropProperties::fromXml(QXmlStreamReader& reader)
{
    *this = QHeadCropProperties();
    // Ends at the parent's end tag and also on a reader error; after an error the members read so
    // far stay set, and the error remains in the reader for the caller to check.
    while (reader.readNextStartElement()) {
        const QStringRef n = reader.name();
        if (n == QLatin1String("headSize"))
            headSize = realOf(text(reader));
        else if (n == QLatin1String("offX"))
            offX = realOf(text(reader));
        else if (n == QLatin1String("offY"))
            offY = realOf(text(reader));
        else if (n == QLatin1String("widthRatio"))
            widthRatio = intOf(text(reader));
        else if (n == QLatin1String("heightRatio"))
            heightRatio = intOf(text(reader));
        else if (n == QLatin1String("targetHeadTopGap"))
            targetHeadTopGap = realOf(text(reader));
        else if (n == QLatin1String("cropIsSet"))
            cropIsSet = boolOf(text(reader));
        else if (n == QLatin1String("uiAR"))
            uiAR = intOf(text(reader));
        else if (n == QLatin1String("uiCustomArW"))
            uiCustomArW = realOf(text(reader));
        else if (n == QLatin1String("uiCustomArH"))
            uiCustomArH = realOf(text(reader));
        else if (n == QLatin1String("type"))
            type = intOf(text(reader));
        else
            reader.skipCurrentElement();
    }
    return *this;
}

LMVCropSettings CropSettings::toLMVSettings() const
{
    LMVCropSettings s{};
    s.bFlipX = flipX;
    s.bFlipY = flipY;
    s.crop_alpha = static_cast<float>(rotation);
    // cropRect lies in the rotated image, so it is turned by -rotation about the centre of the
    // unit square. With rotation 90 a point (x, y) goes to (y, 1 - x): the rectangle at (0, 0)
    // sized 0.5 x 0.25 becomes the one at (0, 0.5) sized 0.25 x 0.5, giving centre (0.125, 0.75).
    // The flips travel only as flags and do not move the rectangle.
    QTransform turnBack = QTransform::fromTranslate(0.5, 0.5);
    turnBack.rotate(-rotation, Qt::ZAxis);
    turnBack.translate(-0.5, -0.5);
    // Cuts off what reaches past the image; a crop wholly outside becomes an empty rectangle, with
    // centre and size 0.
    const QRectF r = turnBack.mapRect(cropRect).intersected(QRectF(0.0, 0.0, 1.0, 1.0));
    s.crop_center_x = static_cast<float>(r.x() + r.width() * 0.5);
    s.crop_center_y = static_cast<float>(r.y() + r.height() * 0.5);
    s.crop_w = static_cast<float>(r.width());
    s.crop_h = static_cast<float>(r.height());
    s.angle45 = static_cast<float>(angle45);
    return s;
}

void CropSettings::toXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("crop"));
    writer.writeTextElement(QStringLiteral("flipX"), boolText(flipX));
    writer.writeTextElement(QStringLiteral("flipY"), boolText(flipY));
    writer.writeTextElement(QStringLiteral("rotation"), realText(rotation));
    writer.writeTextElement(QStringLiteral("angle45"), realText(angle45));
    // The order x|y|width|height is what fromXml() relies on; the whole image is "0|0|1|1".
    writer.writeTextElement(QStringLiteral("cropRect"),
                            QStringList{realText(cropRect.x()), realText(cropRect.y()), realText(cropRect.width()),
                                        realText(cropRect.height())}
                                .join(QLatin1Char('|')));
    writer.writeTextElement(QStringLiteral("useAHC"), boolText(useAHC));
    headCropProperties.toXml(writer);
    writer.writeEndElement();
}

CropSettings& CropSettings::fromXml(QXmlStreamReader& reader)
{
    *this = CropSettings();
    while (reader.readNextStartElement()) {
        const QStringRef n = reader.name();
        if (n == QLatin1String("flipX")) {
            flipX = boolOf(text(reader));
        } else if (n == QLatin1String("flipY")) {
            flipY = boolOf(text(reader));
        } else if (n == QLatin1String("rotation")) {
            rotation = realOf(text(reader));
        } else if (n == QLatin1String("angle45")) {
            angle45 = realOf(text(reader));
        } else if (n == QLatin1String("cropRect")) {
            // Empty parts are kept so that "0||1|1" still counts as four, its gap reading as 0.
            // Any other number of parts gives an empty rectangle, not the whole-image default, and
            // ImageModel::hasCrop() takes that as no crop.
            const QStringList parts = text(reader).split(QLatin1Char('|'), Qt::KeepEmptyParts);
            if (parts.size() == 4)
                cropRect = QRectF(realOf(parts[0]), realOf(parts[1]), realOf(parts[2]), realOf(parts[3]));
            else
                cropRect = QRectF(0.0, 0.0, 0.0, 0.0);
        } else if (n == QLatin1String("useAHC")) {
            useAHC = boolOf(text(reader));
        } else if (n == QLatin1String("head_crop_properties")) {
            headCropProperties.fromXml(reader);
        } else {
            reader.skipCurrentElement();
        }
    }
    return *this;
}

bool CropSettings::operator==(const CropSettings& o) const
{
    if (useAHC != o.useAHC)
        return false;
    if (flipX != o.flipX || flipY != o.flipY || !fuzzy(rotation, o.rotation) || !fuzzy(angle45, o.angle45) ||
        !fuzzy(cropRect.x(), o.cropRect.x()) || !fuzzy(cropRect.y(), o.cropRect.y()) ||
        !fuzzy(cropRect.width(), o.cropRect.width()) || !fuzzy(cropRect.height(), o.cropRect.height()))
        return false;
    if (!useAHC)
        return true;
    const QHeadCropProperties& a = headCropProperties;
    const QHeadCropProperties& b = o.headCropProperties;
    // The aspect counts as a quotient, so 4:5 equals 8:10; without the cast, integer division
    // would turn both into 0.
    return fuzzy(a.headSize, b.headSize) && fuzzy(a.offX, b.offX) && fuzzy(a.offY, b.offY) &&
           fuzzy(a.targetHeadTopGap, b.targetHeadTopGap) &&
           fuzzy(static_cast<double>(a.widthRatio) / a.heightRatio, static_cast<double>(b.widthRatio) / b.heightRatio) &&
           a.type == b.type;
}
