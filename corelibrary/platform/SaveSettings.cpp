// The save settings record and its shared settings file.
#include "platform/SaveSettings.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamWriter>

#include <cmath>

using namespace imageio;

namespace {

QMutex g_folderMutex;
QString g_dataFolder;

// The leading integer of a text, as the settings file's readers have always taken it: leading
// blanks and a sign allowed, anything after the digits ignored, 0 when there are none.
int intValue(const QString& text)
{
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        negative = t[i++] == QLatin1Char('-');
    qint64 v = 0;
    for (; i < t.size() && t[i].isDigit() && v < INT32_MAX; ++i)
        v = v * 10 + t[i].digitValue();
    v = std::min<qint64>(v, INT32_MAX);
    return int(negative ? -v : v);
}

} // namespace

SaveSettings::SaveSettings() { toDefault(); }

void SaveSettings::setDataFolder(const QString& folder)
{
    QMutexLocker lock(&g_folderMutex);
    g_dataFolder = folder;
}

QString SaveSettings::dataFolder()
{
    QMutexLocker lock(&g_folderMutex);
    if (!g_dataFolder.isEmpty())
        return g_dataFolder;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Corvantis/Lumivo Shared/");
}

QString SaveSettings::pathForDataFile()
{
    const QString folder = dataFolder();
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("SaveSettings.xml"));
}

void SaveSettings::toDefault()
{
    iWhereMode = 0;
    bSubfolder = false;
    sSubfolder = QStringLiteral("GLiMRA");
    iNameTemplate = 0;
    iOverwriteMode = 0;
    sPrefix.clear();
    iFileType = 0;
    bResize = false;
    iResizeMode = 0;
    bShowDialog = true;
    sLastLocations.clear();
    _selfFolder.clear();
    _bFixedJpegQuality = false;
    _fJpegQiality = 0.0f;
    iColorSpace = 0;
    bSharpen = false;
    bAutoShapren = false;
    iCustomW = 0;
    iCustomH = 0;
    iSharpen = 0;
    depth = 0;
    iDefaultDPI = 0;
    load();
}

void SaveSettings::load()
{
    QFile file(pathForDataFile());
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDomDocument doc;
    if (!doc.setContent(&file))
        return;
    const QDomElement root = doc.documentElement();
    for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
        const QString name = e.tagName();
        const QString value = e.text();
        if (name == QLatin1String("iWhereMode")) iWhereMode = intValue(value);
        else if (name == QLatin1String("bSubfolder")) bSubfolder = intValue(value) == 1;
        else if (name == QLatin1String("sSubfolder")) sSubfolder = value;
        else if (name == QLatin1String("iNameTemplate")) iNameTemplate = intValue(value);
        else if (name == QLatin1String("iOverwriteMode")) iOverwriteMode = intValue(value);
        else if (name == QLatin1String("sPrefix")) sPrefix = value;
        else if (name == QLatin1String("iFileType")) iFileType = intValue(value);
        else if (name == QLatin1String("bResize")) bResize = intValue(value) == 1;
        else if (name == QLatin1String("iResizeMode")) iResizeMode = intValue(value);
        else if (name == QLatin1String("bShowDialog")) bShowDialog = intValue(value) == 1;
        else if (name == QLatin1String("sLastLocations")) sLastLocations = value;
        else if (name == QLatin1String("iColorSpace")) iColorSpace = intValue(value);
        // After every element, whatever its name.
        bShowDialog = true;
        iOverwriteMode = 1;
        iResizeMode = std::min(iResizeMode, 15);
    }
}

bool SaveSettings::save() const
{
    QSaveFile file(pathForDataFile());
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        QXmlStreamWriter xml(&file);
        xml.setAutoFormatting(true);
        xml.writeStartDocument();
        xml.writeStartElement(QStringLiteral("saveSettings"));
        auto num = [&xml](const char* name, int v) {
            xml.writeTextElement(QLatin1String(name), QString::number(v));
        };
        num("iWhereMode", iWhereMode);
        num("bSubfolder", bSubfolder ? 1 : 0);
        xml.writeTextElement(QStringLiteral("sSubfolder"), sSubfolder);
        num("iNameTemplate", iNameTemplate);
        num("iOverwriteMode", iOverwriteMode);
        xml.writeTextElement(QStringLiteral("sPrefix"), sPrefix);
        num("iFileType", iFileType);
        num("bResize", bResize ? 1 : 0);
        num("iResizeMode", iResizeMode);
        num("bShowDialog", bShowDialog ? 1 : 0);
        xml.writeTextElement(QStringLiteral("sLastLocations"), sLastLocations);
        num("iColorSpace", iColorSpace);
        xml.writeEndElement();
        xml.writeEndDocument();
        ok = !xml.hasError() && file.commit();
    }
    if (!ok)
        qWarning().noquote() << "Could not write document out...";
    return ok;
}

void SaveSettings::makeEqualTo(const SaveSettings& o)
{
    iWhereMode = o.iWhereMode;
    bSubfolder = o.bSubfolder;
    iNameTemplate = o.iNameTemplate;
    iOverwriteMode = o.iOverwriteMode;
    iFileType = o.iFileType;
    bResize = o.bResize;
    iResizeMode = o.iResizeMode;
    bShowDialog = o.bShowDialog;
    iColorSpace = o.iColorSpace;
    iCustomW = o.iCustomW;
    iCustomH = o.iCustomH;
    bSharpen = o.bSharpen;
    bAutoShapren = o.bAutoShapren;
    iSharpen = o.iSharpen;
    depth = o.depth;
    iDefaultDPI = o.iDefaultDPI;
    setJPEGQuality(o.getJPEGQuality());
    sSubfolder = o.sSubfolder;
    sPrefix = o.sPrefix;
    sLastLocations = o.sLastLocations;
}

QSize SaveSettings::getScaledSize(int width, int height) const
{
    if (!bResize || width <= 0 || height <= 0)
        return QSize(width, height);
    const double w = width, h = height;
    const double aspect = w / h;
    auto pixelLimit = [&](double p) {
        if (w * h <= p)
            return QSize(width, height);
        const double nw = std::sqrt(p * w / h);
        return QSize(int(nw), int(nw / aspect));
    };
    auto longSide = [&](double l) {
        if (aspect > 1.0)
            return w <= l ? QSize(width, height) : QSize(int(l), int(l / aspect));
        return h <= l ? QSize(width, height) : QSize(int(l * aspect), int(l));
    };
    switch (iResizeMode) {
    case 1: return pixelLimit(5000000.0);
    case 2: return pixelLimit(2000000.0);
    case 3: return pixelLimit(1000000.0);
    case 4: return longSide(2048.0);
    case 5: return longSide(1024.0);
    case 6: return QSize(iCustomW, iCustomH);
    case 7: return QSize(width, height); // done by the engine resize, never asked here
    case 8: return QSize(int(w / 2.0), int(h / 2.0));
    case 9: return QSize(int(w / 4.0), int(h / 4.0));
    case 10:
        return h <= iCustomH ? QSize(width, height) : QSize(int(iCustomH * aspect), iCustomH);
    case 11:
        return w <= iCustomW ? QSize(width, height) : QSize(iCustomW, int(iCustomW / aspect));
    case 12: return pixelLimit(24000000.0);
    case 13: return pixelLimit(12000000.0);
    case 14: return pixelLimit(6000000.0);
    case 15: return pixelLimit(2000000.0);
    default:
        if (iResizeMode <= 0)
            return pixelLimit(10000000.0);
        return QSize(width, height);
    }
}

float SaveSettings::getJPEGQuality() const
{
    if (_bFixedJpegQuality)
        return _fJpegQiality;
    if (!bResize)
        return 0.93f;
    if (iResizeMode == 4)
        return 0.85f;
    if (iResizeMode == 5)
        return 0.80f;
    return 0.93f;
}

void SaveSettings::setJPEGQuality(float q)
{
    if (q >= 0.1f && q <= 1.0f) {
        _bFixedJpegQuality = true;
        _fJpegQiality = q;
    } else {
        _bFixedJpegQuality = false;
    }
}

ColorSpaceRef SaveSettings::createOutputColorSpace(const ColorSpaceRef& source, const QString& profilePath) const
{
    auto proPhoto = [&profilePath]() -> ColorSpaceRef {
        if (!QFileInfo::exists(profilePath))
            return ColorSpace::sRGB();
        ColorSpaceRef cs = ColorSpace::fromICCFile(profilePath.toStdString());
        if (!cs || !cs->supportsOutput()) {
            qWarning().noquote() << QStringLiteral("unreadable output profile %1, writing sRGB").arg(profilePath);
            return ColorSpace::sRGB();
        }
        return cs;
    };
    switch (iColorSpace) {
    case 1: return proPhoto();
    case 2: return ColorSpace::adobeRGB1998();
    case 3: return source ? source : ColorSpace::sRGB();
    case 4: return source ? source : proPhoto();
    case 5: return source ? source : ColorSpace::adobeRGB1998();
    default: return ColorSpace::sRGB();
    }
}

void SaveSettings::disableOriginalColorSpace()
{
    if (iColorSpace >= 3 && iColorSpace <= 5)
        iColorSpace -= 3;
}

void SaveSettings::updateResolutionInDictionary(Properties& properties, Properties& tiff) const
{
    const int base = iDefaultDPI < 1 ? 72 : iDefaultDPI;
    PropertyValue horizontal(base), vertical(base);
    const PropertyValue* xr = tiff.find("XResolution");
    const PropertyValue* yr = tiff.find("YResolution");
    if (xr)
        horizontal = *xr;
    else if (const PropertyValue* w = properties.find(kPropDPIWidth))
        horizontal = *w;
    bool convertUnit = true;
    if (yr) {
        vertical = *yr;
    } else {
        if (const PropertyValue* h = properties.find(kPropDPIHeight))
            vertical = *h;
        if (!xr) {
            tiff.set("ResolutionUnit", PropertyValue(2));
            tiff.set("XResolution", horizontal);
            tiff.set("YResolution", vertical);
            convertUnit = false;
        }
    }
    if (convertUnit) {
        const PropertyValue* unit = tiff.find("ResolutionUnit");
        if (unit && unit->toInt() == 3) {
            // Dots per centimetre to dots per inch, from the integer part.
            horizontal = PropertyValue(int64_t(double(horizontal.toInt()) * 2.54));
            vertical = PropertyValue(int64_t(double(vertical.toInt()) * 2.54));
        }
    }
    properties.set(kPropDPIWidth, horizontal);
    properties.set(kPropDPIHeight, vertical);
}

QStringList SaveSettings::getSavedLocations() const
{
    QStringList list = sLastLocations.split(QLatin1Char(':'));
    if (!list.isEmpty() && list.first().isEmpty())
        list.removeFirst();
    return list;
}

void SaveSettings::setSavedLocations(const QStringList& folders)
{
    sLastLocations = folders.join(QLatin1Char(':'));
}
