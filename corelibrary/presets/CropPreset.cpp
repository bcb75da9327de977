/*
 * Holds one crop recipe, converts it to and from XML and picks its display name. Reading runs from
 * fromFile through fromXml, which hands each known block to its own reader; writing runs from save
 * through toXml and writeNames, so an element added on one side needs its counterpart on the
 * other. The mode field selects the crop block to write and is set again from the block met on
 * reading.
 */
#include "presets/CropPreset.h"

#include "environment/Environment.h"
#include "fileutils/FileUtils.h"

#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Numbers use "." and no group separators whatever the user's locale.
double realOf(const QString& text)
{
    // Text that is not a number gives 0 instead of an error: " 2.5 " reads as 2.5, "wide" as 0.
    bool ok = false;
    const double v = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok ? v : 0.0;
}

// Takes whole numbers only: "3" gives 3, while "3.0" does not convert and gives 0.
int intOf(const QString& text)
{
    bool ok = false;
    const int v = QLocale::c().toInt(text.trimmed(), &ok);
    return ok ? v : 0;
}

// Keeps six significant digits, so 0.12345678 is written as 0.123457 and comes back rounded.
QString realText(double v) { return QString::number(v, 'g', 6); }

// With deleteLater as deleter, the object outlives its last reference until the event loop runs,
// so that reference may be dropped while the preset is still emitting a signal.
QSharedPointer<CropPreset> makeCropPreset()
{
    return QSharedPointer<CropPreset>(new CropPreset, &QObject::deleteLater);
}

} // namespace

CropPreset::CropPreset() = default;

// Emits changed() even when the text stays the same; in a managed preset that can lead to a save.
// Only a null language selects the current one.
void CropPreset::setName(const QString& name, QString language)
{
    if (language.isNull())
        language = Environment::languageIsoCode();
    names.insert(language, name);
    emit changed();
}

// Tries the "user" entry, the requested language, "en", then the first entry in key order. A
// "user" name thus hides the translations, and with only "de" and "fr" stored a request for "it"
// returns the "de" name.
QString CropPreset::name(QString language) const
{
    auto it = names.constFind(QStringLiteral("user"));
    if (it != names.constEnd())
        return it.value();
    if (language.isNull())
        language = Environment::languageIsoCode();
    it = names.constFind(language);
    if (it != names.constEnd())
        return it.value();
    it = names.constFind(QStringLiteral("en"));
    if (it != names.constEnd())
        return it.value();
    if (!names.isEmpty())
        return names.constBegin().value();
    return QString();
}

// The readers match these element names literally and skip unknown ones, so renaming an element
// here makes existing files lose that value.
void CropPreset::toXml(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("cropPreset"));
    if (mode == 0) {
        writer.writeStartElement(QStringLiteral("cropSettings"));
        writer.writeTextElement(QStringLiteral("flipX"), QString::number(cropSettings.flipX ? 1 : 0));
        writer.writeTextElement(QStringLiteral("flipY"), QString::number(cropSettings.flipY ? 1 : 0));
        writer.writeTextElement(QStringLiteral("rotation"), realText(cropSettings.rotation));
        // Position goes before size because readCropSettings applies the values in file order, and
        // moving an edge there changes the size too.
        writer.writeStartElement(QStringLiteral("cropRect"));
        writer.writeTextElement(QStringLiteral("x"), realText(cropSettings.cropRect.x()));
        writer.writeTextElement(QStringLiteral("y"), realText(cropSettings.cropRect.y()));
        writer.writeTextElement(QStringLiteral("width"), realText(cropSettings.cropRect.width()));
        writer.writeTextElement(QStringLiteral("height"), realText(cropSettings.cropRect.height()));
        writer.writeEndElement();
        writer.writeEndElement();
    } else if (mode == 1) {
        const QHeadCropProperties& h = headCropProperties;
        writer.writeStartElement(QStringLiteral("headCropProperties"));
        writer.writeTextElement(QStringLiteral("headSize"), realText(h.headSize));
        writer.writeTextElement(QStringLiteral("offX"), realText(h.offX));
        writer.writeTextElement(QStringLiteral("offY"), realText(h.offY));
        writer.writeTextElement(QStringLiteral("widthRatio"), QString::number(h.widthRatio));
        writer.writeTextElement(QStringLiteral("heightRatio"), QString::number(h.heightRatio));
        writer.writeTextElement(QStringLiteral("uiAR"), QString::number(h.uiAR));
        writer.writeTextElement(QStringLiteral("targetHeadTopGap"), realText(h.targetHeadTopGap));
        writer.writeTextElement(QStringLiteral("uiCustomArW"), realText(h.uiCustomArW));
        writer.writeTextElement(QStringLiteral("uiCustomArH"), realText(h.uiCustomArH));
        writer.writeTextElement(QStringLiteral("type"), QString::number(h.type));
        writer.writeEndElement();
    }
    writeNames(writer);
    writer.writeEndElement();
}

void CropPreset::writeNames(QXmlStreamWriter& writer) const
{
    writer.writeStartElement(QStringLiteral("names"));
    for (auto it = names.constBegin(); it != names.constEnd(); ++it) {
        writer.writeStartElement(QStringLiteral("name"));
        writer.writeAttribute(QStringLiteral("locale"), it.key());
        writer.writeCharacters(it.value());
        writer.writeEndElement();
    }
    writer.writeEndElement();
}

// Leaves filePath alone; CropPresetDirectorySaver::save records the path after a successful write.
bool CropPreset::save(const QString& path)
{
    if (!FileUtils::mkdirForFile(path))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QXmlStreamWriter writer(&file);
    toXml(writer);
    // The writer remembers a failed write, so one check after the whole document is enough. The
    // old file is replaced only by commit(), which can itself still fail.
    if (writer.hasError()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// Does not return null: malformed XML ends the loop, and the preset keeps what was read so far.
// Each block reader consumes its element up to the end tag, so the loop goes on with the next
// sibling. If both crop blocks occur, the later one decides the mode.
QSharedPointer<CropPreset> CropPreset::fromXml(QXmlStreamReader& reader)
{
    QSharedPointer<CropPreset> preset = makeCropPreset();
    // Walk the start elements; "cropPreset" is entered, known blocks read, others skipped.
    while (!reader.atEnd() && !reader.hasError()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("cropPreset"))
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QStringRef name = reader.name();
        if (name == QLatin1String("cropPreset")) {
            continue;
        } else if (name == QLatin1String("headCropProperties")) {
            preset->mode = 1;
            preset->readHeadCropProperties(reader);
        } else if (name == QLatin1String("cropSettings")) {
            preset->mode = 0;
            preset->readCropSettings(reader);
        } else if (name == QLatin1String("names")) {
            preset->readNames(reader);
        } else {
            reader.skipCurrentElement();
        }
    }
    return preset;
}

// Null means that the file could not be opened, not that its content failed to parse.
QSharedPointer<CropPreset> CropPreset::fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QSharedPointer<CropPreset>();
    QXmlStreamReader reader(&file);
    QSharedPointer<CropPreset> preset = fromXml(reader);
    preset->filePath = path;
    return preset;
}

// Expects the reader on the block's start tag and stops at its end tag. An absent element leaves
// its field unchanged.
void CropPreset::readHeadCropProperties(QXmlStreamReader& reader)
{
    QHeadCropProperties& h = headCropProperties;
    while (reader.readNextStartElement()) {
        const QStringRef n = reader.name();
        // The two ratios go through realOf and are cut to whole numbers, so "3.7" gives 3 where
        // intOf would give 0.
        if (n == QLatin1String("headSize"))
            h.headSize = realOf(reader.readElementText());
        else if (n == QLatin1String("offX"))
            h.offX = realOf(reader.readElementText());
        else if (n == QLatin1String("offY"))
            h.offY = realOf(reader.readElementText());
        else if (n == QLatin1String("targetHeadTopGap"))
            h.targetHeadTopGap = realOf(reader.readElementText());
        else if (n == QLatin1String("uiCustomArW"))
            h.uiCustomArW = realOf(reader.readElementText());
        else if (n == QLatin1String("uiCustomArH"))
            h.uiCustomArH = realOf(reader.readElementText());
        else if (n == QLatin1String("widthRatio"))
            h.widthRatio = static_cast<int>(realOf(reader.readElementText()));
        else if (n == QLatin1String("heightRatio"))
            h.heightRatio = static_cast<int>(realOf(reader.readElementText()));
        else if (n == QLatin1String("uiAR"))
            h.uiAR = intOf(reader.readElementText());
        else if (n == QLatin1String("type"))
            h.type = intOf(reader.readElementText());
        else
            reader.skipCurrentElement();
    }
}

void CropPreset::readCropSettings(QXmlStreamReader& reader)
{
    CropSettings& c = cropSettings;
    while (reader.readNextStartElement()) {
        const QStringRef n = reader.name();
        if (n == QLatin1String("flipX")) {
            c.flipX = intOf(reader.readElementText()) != 0;
        } else if (n == QLatin1String("flipY")) {
            c.flipY = intOf(reader.readElementText()) != 0;
        } else if (n == QLatin1String("rotation")) {
            c.rotation = realOf(reader.readElementText());
        } else if (n == QLatin1String("cropRect")) {
            // Size must follow position. From a rectangle spanning 0 to 1, x 0.2 leaves a width of
            // 0.8, and width 0.5 then gives 0.2 to 0.7. In the other order, width 0.5 gives 0 to
            // 0.5, and x 0.2 shrinks the width to 0.3.
            while (reader.readNextStartElement()) {
                const QStringRef r = reader.name();
                if (r == QLatin1String("x"))
                    c.cropRect.setLeft(realOf(reader.readElementText())); // keeps the right edge
                else if (r == QLatin1String("y"))
                    c.cropRect.setTop(realOf(reader.readElementText())); // keeps the bottom edge
                else if (r == QLatin1String("width"))
                    c.cropRect.setWidth(realOf(reader.readElementText()));
                else if (r == QLatin1String("height"))
                    c.cropRect.setHeight(realOf(reader.readElementText()));
                else
                    reader.skipCurrentElement();
            }
        } else {
            reader.skipCurrentElement();
        }
    }
}

// Adds to the names already held; when a locale occurs twice, the later text wins.
void CropPreset::readNames(QXmlStreamReader& reader)
{
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("name")) {
            // Copied into a string before readElementText() moves the reader on.
            const QString key = reader.attributes().value(QStringLiteral("locale")).toString();
            names.insert(key, reader.readElementText());
        } else {
            reader.skipCurrentElement();
        }
    }
}

QSharedPointer<CropPreset> CropPreset::clone() const
{
    QSharedPointer<CropPreset> copy = makeCropPreset();
    copy->mode = mode;
    copy->headCropProperties = headCropProperties;
    copy->cropSettings = cropSettings;
    copy->names = names;
    // A copy of a built-in preset becomes an ordinary one that can be saved. filePath stays empty,
    // so the saver picks a new file instead of overwriting the original's.
    copy->builtIn = false;
    return copy;
}
