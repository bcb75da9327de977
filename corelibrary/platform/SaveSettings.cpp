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

// Guards g_dataFolder alone. Both accessors lock it just long enough to write or copy the text, so
// file work in load and save runs outside the lock.
QMutex g_folderMutex;
QString g_dataFolder;

// The leading integer of a text, as the settings file's readers have always taken it: leading
// blanks and a sign allowed, anything after the digits ignored, 0 when there are none.
int intValue(const QString& text)
{
    // "-12px" gives -12, and " +7" gives 7.
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        negative = t[i++] == QLatin1Char('-');
    qint64 v = 0;
    // Stopping once v reaches INT32_MAX keeps the 64-bit accumulator from overflowing on long
    // digit runs. With "99999999999" the loop ends after ten digits at 9999999999, which the clamp
    // below turns into 2147483647.
    for (; i < t.size() && t[i].isDigit() && v < INT32_MAX; ++i)
        v = v * 10 + t[i].digitValue();
    v = std::min<qint64>(v, INT32_MAX);
    return int(negative ? -v : v);
}

} // namespace

// A new record is never purely built-in defaults, since construction reads the disk whenever the
// shared file exists.
SaveSettings::SaveSettings() { toDefault(); }

std::unique_ptr<SaveSettings> SaveSettings::init() { return std::make_unique<SaveSettings>(); }

void SaveSettings::setDataFolder(const QString& folder)
{
    QMutexLocker lock(&g_folderMutex);
    g_dataFolder = folder;
}

QString SaveSettings::dataFolder()
{
    QMutexLocker lock(&g_folderMutex);
    // Setting an empty folder brings the default location back.
    if (!g_dataFolder.isEmpty())
        return g_dataFolder;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Corvantis/Lumivo Shared/");
}

QString SaveSettings::pathForDataFile()
{
    const QString folder = dataFolder();
    // The result of mkpath is not looked at here; when the folder can't be made, opening the file
    // fails and load or save deals with it.
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("SaveSettings.xml"));
}

// The built-in values go in first and load then overlays what the file holds, so load has to stay
// last. Custom size, sharpening, depth, resolution and fixed quality are not in the file and
// therefore come out of here at their built-in values.
void SaveSettings::toDefault()
{
    _iWhereMode = 0;
    _bSubfolder = false;
    _sSubfolder = QStringLiteral("GLiMRA");
    _iNameTemplate = 0;
    _iOverwriteMode = 0;
    _sPrefix.clear();
    _iFileType = 0;
    _bResize = false;
    _iResizeMode = 0;
    _bShowDialog = true;
    _sLastLocations.clear();
    _selfFolder.clear();
    _bFixedJpegQuality = false;
    _fJpegQiality = 0.0f;
    _iColorSpace = 0;
    _bSharpen = false;
    _bAutoShapren = false;
    _iCustomW = 0;
    _iCustomH = 0;
    _iSharpen = 0;
    _depth = 0;
    _iDefaultDPI = 0;
    load();
}

// Overlays the file on the current values rather than resetting them. A file that is missing or
// not well-formed XML changes nothing, and an element that is absent or unknown leaves its field
// alone.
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
        if (name == QLatin1String("iWhereMode")) _iWhereMode = intValue(value);
        else if (name == QLatin1String("bSubfolder")) _bSubfolder = intValue(value) == 1;
        else if (name == QLatin1String("sSubfolder")) _sSubfolder = value;
        else if (name == QLatin1String("iNameTemplate")) _iNameTemplate = intValue(value);
        else if (name == QLatin1String("iOverwriteMode")) _iOverwriteMode = intValue(value);
        else if (name == QLatin1String("sPrefix")) _sPrefix = value;
        else if (name == QLatin1String("iFileType")) _iFileType = intValue(value);
        else if (name == QLatin1String("bResize")) _bResize = intValue(value) == 1;
        else if (name == QLatin1String("iResizeMode")) _iResizeMode = intValue(value);
        else if (name == QLatin1String("bShowDialog")) _bShowDialog = intValue(value) == 1;
        else if (name == QLatin1String("sLastLocations")) _sLastLocations = value;
        else if (name == QLatin1String("iColorSpace")) _iColorSpace = intValue(value);
        // After every element, whatever its name.
        _bShowDialog = true;
        // Runs inside the loop, so one element of any name is enough to make this mode 1, whatever
        // iOverwriteMode the file carries. Without a readable file the 0 from toDefault stands.
        _iOverwriteMode = 1;
        // Caps the mode at the highest case getScaledSize knows: a stored 20 becomes 15. Negative
        // values pass through and are treated there like 0.
        _iResizeMode = std::min(_iResizeMode, 15);
    }
}

// Writes the same element names that load compares against, so a renamed or added field must
// change in both. QSaveFile collects the output in a temporary file and replaces the real one at
// commit, so a failed write leaves the previous settings in place.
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
        num("iWhereMode", _iWhereMode);
        num("bSubfolder", _bSubfolder ? 1 : 0);
        xml.writeTextElement(QStringLiteral("sSubfolder"), _sSubfolder);
        num("iNameTemplate", _iNameTemplate);
        num("iOverwriteMode", _iOverwriteMode);
        xml.writeTextElement(QStringLiteral("sPrefix"), _sPrefix);
        num("iFileType", _iFileType);
        num("bResize", _bResize ? 1 : 0);
        num("iResizeMode", _iResizeMode);
        num("bShowDialog", _bShowDialog ? 1 : 0);
        xml.writeTextElement(QStringLiteral("sLastLocations"), _sLastLocations);
        num("iColorSpace", _iColorSpace);
        xml.writeEndElement();
        xml.writeEndDocument();
        // The writer's error state is tested first, so a document that failed part way is never
        // committed.
        ok = !xml.hasError() && file.commit();
    }
    if (!ok)
        qWarning().noquote() << "Could not write document out...";
    return ok;
}

void SaveSettings::makeEqualTo(const SaveSettings& o)
{
    _iWhereMode = o._iWhereMode;
    _bSubfolder = o._bSubfolder;
    _iNameTemplate = o._iNameTemplate;
    _iOverwriteMode = o._iOverwriteMode;
    _iFileType = o._iFileType;
    _bResize = o._bResize;
    _iResizeMode = o._iResizeMode;
    _bShowDialog = o._bShowDialog;
    _iColorSpace = o._iColorSpace;
    _iCustomW = o._iCustomW;
    _iCustomH = o._iCustomH;
    _bSharpen = o._bSharpen;
    _bAutoShapren = o._bAutoShapren;
    _iSharpen = o._iSharpen;
    _depth = o._depth;
    _iDefaultDPI = o._iDefaultDPI;
    // Takes the effective quality, not the flag and value behind it, so the copy ends up with a
    // fixed quality. A source without one, resizing in mode 4, hands over 0.85, and later mode
    // changes on the copy no longer affect it.
    setJPEGQuality(o.getJPEGQuality());
    _sSubfolder = o._sSubfolder;
    _sPrefix = o._sPrefix;
    _sLastLocations = o._sLastLocations;
}

QSize SaveSettings::getScaledSize(int width, int height) const
{
    if (!_bResize || width <= 0 || height <= 0)
        return QSize(width, height);
    const double w = width, h = height;
    const double aspect = w / h;
    // Keeps the aspect ratio while bringing the area to at most p, and never enlarges. The width
    // solves nw * nw / aspect = p. For 6000 x 4000 and p = 1000000 it is 1224.7, giving 1224 x
    // 816; both sides are cut down, not rounded, so the area stays within the limit.
    auto pixelLimit = [&](double p) {
        if (w * h <= p)
            return QSize(width, height);
        const double nw = std::sqrt(p * w / h);
        return QSize(int(nw), int(nw / aspect));
    };
    // Limits the longer side: with 2048, 6000 x 4000 becomes 2048 x 1365 and 4000 x 6000 becomes
    // 1365 x 2048. Square images take the height branch.
    auto longSide = [&](double l) {
        if (aspect > 1.0)
            return w <= l ? QSize(width, height) : QSize(int(l), int(l / aspect));
        return h <= l ? QSize(width, height) : QSize(int(l * aspect), int(l));
    };
    switch (_iResizeMode) {
    case 1: return pixelLimit(5000000.0);
    case 2: return pixelLimit(2000000.0);
    case 3: return pixelLimit(1000000.0);
    case 4: return longSide(2048.0);
    case 5: return longSide(1024.0);
    // The custom size is used as it stands, so this mode can change the aspect ratio or enlarge.
    case 6: return QSize(_iCustomW, _iCustomH);
    case 7: return QSize(width, height); // done by the engine resize, never asked here
    case 8: return QSize(int(w / 2.0), int(h / 2.0));
    case 9: return QSize(int(w / 4.0), int(h / 4.0));
    // Modes 10 and 11 limit one side and derive the other: a custom height of 1000 turns 6000 x
    // 4000 into 1500 x 1000.
    case 10:
        return h <= _iCustomH ? QSize(width, height) : QSize(int(_iCustomH * aspect), _iCustomH);
    case 11:
        return w <= _iCustomW ? QSize(width, height) : QSize(_iCustomW, int(_iCustomW / aspect));
    case 12: return pixelLimit(24000000.0);
    case 13: return pixelLimit(12000000.0);
    case 14: return pixelLimit(6000000.0);
    case 15: return pixelLimit(2000000.0);
    default:
        // Zero and negative modes share the ten-million-pixel limit. Modes above 15, which the
        // setter accepts though load does not, leave the size unchanged.
        if (_iResizeMode <= 0)
            return pixelLimit(10000000.0);
        return QSize(width, height);
    }
}

float SaveSettings::getJPEGQuality() const
{
    // A fixed quality wins over the resize mode. Otherwise only the 2048 and 1024 long-side modes,
    // with resizing on, go below 0.93.
    if (_bFixedJpegQuality)
        return _fJpegQiality;
    if (!_bResize)
        return 0.93f;
    if (_iResizeMode == 4)
        return 0.85f;
    if (_iResizeMode == 5)
        return 0.80f;
    return 0.93f;
}

void SaveSettings::setJPEGQuality(float q)
{
    // A value outside 0.1 to 1, such as 0, is the way back to the quality derived from the resize
    // mode. NaN fails both comparisons and does the same.
    if (q >= 0.1f && q <= 1.0f) {
        _bFixedJpegQuality = true;
        _fJpegQiality = q;
    } else {
        _bFixedJpegQuality = false;
    }
}

ColorSpaceRef SaveSettings::createOutputColorSpace(const ColorSpaceRef& source, const QString& profilePath) const
{
    // Falls back to sRGB when the profile is missing, can't be read or doesn't support output, so
    // callers need no separate check for a bad path.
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
    switch (_iColorSpace) {
    case 1: return proPhoto();
    case 2: return ColorSpace::adobeRGB1998();
    // Modes 3 to 5 keep the source's space and use the space of modes 0 to 2 only when the source
    // is null.
    case 3: return source ? source : ColorSpace::sRGB();
    case 4: return source ? source : proPhoto();
    case 5: return source ? source : ColorSpace::adobeRGB1998();
    default: return ColorSpace::sRGB();
    }
}

void SaveSettings::disableOriginalColorSpace()
{
    // Subtracting 3 turns "source, or else this space" into that space outright: 3 becomes sRGB, 4
    // ProPhoto, 5 Adobe RGB.
    if (_iColorSpace >= 3 && _iColorSpace <= 5)
        _iColorSpace -= 3;
}

// Settles each axis separately: the TIFF value first, then the DPI property, then the default. The
// result always goes to the DPI properties, but the TIFF group is written only when it has neither
// resolution.
void SaveSettings::updateResolutionInDictionary(Properties& properties, Properties& tiff) const
{
    const int base = _iDefaultDPI < 1 ? 72 : _iDefaultDPI;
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
            // Unit 2 is inches in TIFF. The values just written are already per inch, so
            // conversion is switched off, and a centimetre unit left in the group is overwritten.
            tiff.set("ResolutionUnit", PropertyValue(2));
            tiff.set("XResolution", horizontal);
            tiff.set("YResolution", vertical);
            convertUnit = false;
        }
    }
    if (convertUnit) {
        const PropertyValue* unit = tiff.find("ResolutionUnit");
        // Unit 3 is centimetres: 118 dots per centimetre gives 299.72, stored as 299.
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
    QStringList list = _sLastLocations.split(QLatin1Char(':'));
    // Splitting an empty text yields one empty entry; dropping it makes "nothing remembered" an
    // empty list, which getOutPath and saveLocation test for.
    if (!list.isEmpty() && list.first().isEmpty())
        list.removeFirst();
    return list;
}

void SaveSettings::setSavedLocations(const QStringList& folders)
{
    _sLastLocations = folders.join(QLatin1Char(':'));
}

namespace {

// The output extension: JPEG when asked for, else the input's own.
QString outputExtension(int fileType, const QFileInfo& input)
{
    return fileType == 1 ? QStringLiteral("jpg") : input.suffix();
}

} // namespace

QString SaveSettings::getOutPath(const QString& inputPath, int counter) const
{
    const QFileInfo input(inputPath);
    QString folder = input.absolutePath();
    if (_iWhereMode == 1) {
        const QStringList saved = getSavedLocations();
        if (saved.isEmpty())
            return QString();
        folder = saved.first();
    }
    if (_bSubfolder && !_sSubfolder.isEmpty()) {
        folder = QDir(folder).filePath(_sSubfolder);
        // Creates the subfolder as a side effect, even though no image is written here.
        if (!QDir().mkpath(folder))
            return QString();
    }
    // Cuts only the last extension, so "a.b.tif" keeps "a.b".
    const QString base = input.completeBaseName();
    QString name;
    switch (_iNameTemplate) {
    case 0: name = base + QStringLiteral("_GLiMRA"); break;
    // Only this template uses the counter: prefix "Trip" and counter 7 give "Trip_007".
    case 1: name = _sPrefix + QString::asprintf("_%03d", counter); break;
    case 2: name = base + _sPrefix; break;
    default: name = base; break;
    }
    const QString extension = outputExtension(_iFileType, input);
    const QDir dir(folder);
    const QString path = dir.filePath(name + QLatin1Char('.') + extension);
    if (!QFileInfo::exists(path))
        return path;
    // When the name is taken, mode 2 gives a null path, mode 1 looks for a numbered name, and
    // other modes return the existing file's path.
    if (_iOverwriteMode == 2)
        return QString();
    if (_iOverwriteMode != 1)
        return path;
    // Tries "name [001].jpg", then "name [002].jpg" and so on. The free name is not reserved, so a
    // second call before the file is written returns the same one.
    for (int i = 1; i <= 9999; ++i) {
        const QString candidate = dir.filePath(name + QString::asprintf(" [%03d].", i) + extension);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

QString SaveSettings::getExampleString(const QString& inputPath) const
{
    const QFileInfo input(inputPath);
    const QString extension = outputExtension(_iFileType, input);
    // Follows the templates of getOutPath with the counter held at 1, so the two must change
    // together. It never touches the disk or adds a bracketed number.
    switch (_iNameTemplate) {
    case 0: return input.completeBaseName() + QStringLiteral("_GLiMRA.") + extension;
    case 1: return _sPrefix + QStringLiteral("_001.") + extension;
    case 2: return input.completeBaseName() + _sPrefix + QLatin1Char('.') + extension;
    default: return QString(QLatin1String(""));
    }
}

QString SaveSettings::saveLocation() const
{
    if (_iWhereMode == 0)
        return _selfFolder;
    const QStringList saved = getSavedLocations();
    return saved.isEmpty() ? QString() : saved.first();
}

void SaveSettings::setSaveLocation(const QString& location)
{
    if (_selfFolder.isNull())
        return;
    _selfFolder = location;
}
