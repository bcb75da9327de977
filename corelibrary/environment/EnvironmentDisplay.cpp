// Display colour space, thumbnail sizes, the stored top-of-head parameters and the members that
// concern running inside an image editor.

#include "environment/Environment.h"
#include "environment/EnvironmentState.h"
#include "environment/HostApplicationSearch.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QRegularExpression>
#include <QSurfaceFormat>

namespace st = lmv::envstate;

void Environment::setDisplayColorSpace(const unsigned char* iccProfile, int length)
{
    if (length <= 0 || !iccProfile)
        return;
    // QByteArray copies the bytes here, so the caller may release its buffer after the call.
    QColorSpace space = QColorSpace::fromIccProfile(
        QByteArray(reinterpret_cast<const char*>(iccProfile), length));
    qInfo() << "setDisplayColorSpace len: " << length;
    if (!space.isValid()) {
        qInfo() << "displayColorSpace invalid, setting to sRgb";
        // A bad profile replaces the earlier colour space with sRGB instead of keeping it, so the
        // stored value is always valid.
        space = QColorSpace(QColorSpace::SRgb);
    }
    st::displayColorSpace = space;
}

QColorSpace Environment::displayColorSpace() { return st::displayColorSpace; }

bool Environment::squareThumbnailsInFilmStrip() { return true; }
QSize Environment::thumbnailSize() { return QSize(112, 112); }   // device-independent pixels
int Environment::previewHeight() { return 200; }                 // device-independent pixels

void Environment::setLMVTOPHEADParams(LMVTOPHEADParams params) { st::topheadParams = params; }
LMVTOPHEADParams Environment::getLMVTOPHEADParams() { return st::topheadParams; }

// Call this on the GUI thread, because Qt may create a window behind an offscreen surface on some
// platforms.
bool Environment::isOpenGLAvailable()
{
    // Contexts and surfaces need the GUI application; without one there is no OpenGL to offer.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    QSurfaceFormat format;
    format.setMajorVersion(4);
    format.setMinorVersion(3);

    bool contextValid = false;
    bool surfaceValid = false;
    {
        // The inner block destroys the context and the surface before the answer is returned. The
        // results of create() need no check, since isValid() reports a failure.
        QOpenGLContext context;
        context.setFormat(format);
        context.create();
        contextValid = context.isValid();
        QOffscreenSurface surface;
        surface.setFormat(format);
        surface.create();
        surfaceValid = surface.isValid();
    }
    return contextValid && surfaceValid;
}

bool Environment::isPhotoshopPlugin() { return st::isPhotoshopPlugin; }
void Environment::setIsPhotoshopPlugin(bool on) { st::isPhotoshopPlugin = on; }

QString Environment::getPhotoshopPath()
{
    // The folders are passed in, so the search itself depends on no fixed location.
    return lmv::env_detail::findImageEditorBundle(QDir::homePath() + QStringLiteral("/Library/Preferences"),
                                                  QStringLiteral("/Applications"));
}

namespace lmv::env_detail {

namespace {

const QString kEditorPrefix = QStringLiteral("Adobe Photoshop");

// The largest run of digits in a name, 0 when it has none.
qint64 versionOf(const QString& name)
{
    // Static, so that the pattern is compiled once and not for each name.
    static const QRegularExpression digits(QStringLiteral("[0-9]+"));
    qint64 best = 0;
    QRegularExpressionMatchIterator it = digits.globalMatch(name);
    while (it.hasNext()) {
        bool ok = false;
        const qint64 value = it.next().captured(0).toLongLong(&ok);
        // A run of digits too long for 64 bits fails to convert and is passed over. "Adobe
        // Photoshop CC 2019 v20" gives 2019, the larger of its two numbers.
        if (ok && value > best)
            best = value;
    }
    return best;
}

// An application bundle is a folder named "<name>.app".
bool isApplicationBundle(const QString& path)
{
    const QFileInfo info(path);
    return info.isDir() && info.suffix() == QLatin1String("app");
}

void consider(const QString& candidate, qint64 version, QString& result, qint64& bestVersion)
{
    // The comparison is strict, so of two bundles with equal versions the one considered first
    // stays.
    if (isApplicationBundle(candidate) && bestVersion < version) {
        result = candidate;
        bestVersion = version;
    }
}

} // namespace

QString findImageEditorBundle(const QString& preferencesRoot, const QString& applicationsRoot)
{
    QString result;
    // Starts below zero so that a bundle without any digits in its name, which counts as version
    // 0, can still be chosen.
    qint64 bestVersion = -1;

    QDirIterator prefs(preferencesRoot, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (prefs.hasNext()) {
        prefs.next();
        const QString fileName = prefs.fileName();
        QStringList words = fileName.split(QLatin1Char(' '));
        // Accepts names such as "Adobe Photoshop 2023 Paths". The size test comes first because
        // the later ones read the first two words.
        if (words.size() <= 2 || words.last() != QLatin1String("Paths")
            || words.at(0) + QLatin1Char(' ') + words.at(1) != kEditorPrefix)
            continue;
        QFile file(prefs.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QString text = QString::fromUtf8(file.readAll());
        // Whatever precedes the first slash is skipped, and the text is cut at the next zero
        // character below, which leaves only the path.
        const int slash = text.indexOf(QLatin1Char('/'));
        if (slash < 0)
            continue;   // no folder path in the file
        text = text.mid(slash);
        const int zero = text.indexOf(QChar(0));
        if (zero >= 0)
            text.truncate(zero);
        // Dropping "Paths" leaves the application's name: "Adobe Photoshop 2023 Paths" becomes
        // "Adobe Photoshop 2023.app".
        words.removeLast();
        const QString appName = words.join(QLatin1Char(' ')).trimmed() + QStringLiteral(".app");
        // The two parts are joined without a separator, so the stored path has to end in a slash.
        // Otherwise the result names no bundle and consider() ignores it.
        consider(text + appName, versionOf(fileName), result, bestVersion);
    }

    // Runs even when the preferences gave a result, since a newer version may be installed here.
    // On a tie the earlier find is kept.
    const QFileInfoList apps = QDir(applicationsRoot).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& folder : apps) {
        if (!folder.fileName().startsWith(kEditorPrefix))
            continue;
        const QString path = folder.absoluteFilePath();
        // Expects the bundle inside a folder of the same name, as in "Adobe Photoshop 2023/Adobe
        // Photoshop 2023.app".
        const QString candidate = path + QLatin1Char('/') + folder.fileName() + QStringLiteral(".app");
        consider(candidate, versionOf(folder.fileName()), result, bestVersion);
    }
    return result;
}

} // namespace lmv::env_detail
