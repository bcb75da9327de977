// Folders and locations. Every path is computed anew from the application identity and Qt's
// standard locations (XDG on Linux), so nothing here holds state beyond the three folder members.

#include "environment/Environment.h"
#include "environment/EnvironmentState.h"
#include "fileutils/FileUtils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

namespace st = lmv::envstate;

// Derives the program's folders from Qt's application-data and cache locations, and fills, reads
// or shows what lies in them. The parent of dataLocation() is the common root, and "Lumivo Shared"
// below it holds presets, looks, pending uploads and the log. Qt builds these locations from the
// organisation and application names, so both must be set before a path is asked for. Path getters
// generally create nothing: ensurePathsExist() makes the main folders, after which the copy
// methods can fill presets and looks. workDirectory() and the product help and resource folders
// are the exceptions, being created on request.
const char kPluginAppName[] = "Lumivo Atelion Plugin";

QString writable(QStandardPaths::StandardLocation location)
{
    return QStandardPaths::writableLocation(location);
}

// One level up as QDir::cdUp does it: when the parent does not exist, the folder itself is kept.
QString parentOf(const QString& folder)
{
    QDir dir(folder);
    dir.cdUp();
    return dir.absolutePath();
}

QString organization() { return QCoreApplication::organizationName(); }

} // namespace

void Environment::setBinDirectory(const QString& dir) { st::binDir = dir; }
void Environment::setResourcesDirectory(const QString& dir) { st::resourcesDir = dir; }
void Environment::setWorkDirectory(const QString& dir) { st::workDir = dir; }
void Environment::setLogFileName(const QString& name) { st::logFileName = name; }

QString Environment::binDirectory() { return st::binDir; }

// The fallback tests for null, not for empty: a resources folder set to "" is returned as "", and
// the bin folder stands in only while the stored string is null.
QString Environment::resourcesDirectory() { return st::resourcesDir.isNull() ? st::binDir : st::resourcesDir; }

QString Environment::workDirectory()
{
    // The temporary folder is chosen on the first call without a work folder and then stored, so
    // later calls return the same path without checking the disk again. Setting an empty work
    // folder brings this choice back.
    if (st::workDir.isEmpty()) {
        st::workDir = writable(QStandardPaths::TempLocation);
        if (!QDir(st::workDir).exists())
            QDir().mkpath(st::workDir);
    }
    return st::workDir;
}

QString Environment::logFileName() { return st::logFileName; }

// For a data folder /home/u/.local/share/Org/App the per-user result is
// /home/u/.local/share/Org/Lumivo Shared, so programs with the same organisation name share it.
QString Environment::lumivoSharedLocation(bool machineWide)
{
    if (!machineWide)
        return parentOf(dataLocation()) + QStringLiteral("/Lumivo Shared");

    // The machine-wide folder is the second application-data entry; its parent is taken textually.
    const QStringList all = QStandardPaths::standardLocations(QStandardPaths::AppDataLocation);
    // Entry 0 is the user's own writable folder, so entry 1 is the first system-wide one. With
    // /usr/local/share/Org/App there, the result is /usr/local/share/Org/Lumivo Shared. When Qt
    // lists a single entry, the user's data folder is used instead.
    const QString folder = QFileInfo(all.size() > 1 ? all.at(1) : dataLocation()).absoluteFilePath();
    return folder.left(folder.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/Lumivo Shared");
}

QString Environment::lumivoLocation() { return parentOf(dataLocation()); }
QString Environment::dataLocation() { return writable(QStandardPaths::AppDataLocation); }
QString Environment::cacheLocation() { return writable(QStandardPaths::CacheLocation); }
QString Environment::genericCacheLocation() { return writable(QStandardPaths::GenericCacheLocation); }

QString Environment::presetsLocation() { return lumivoSharedLocation(false) + QStringLiteral("/presets/"); }

QString Environment::looksLocation()
{
    // The plugin reads its looks straight from the bin folder. That path has no trailing slash
    // while the shared one has, so code that appends a file name must cope with both.
    if (QCoreApplication::applicationName() == QLatin1String(kPluginAppName))
        return binDirectory() + QStringLiteral("/Looks");
    return lumivoSharedLocation(false) + QStringLiteral("/Looks/");
}

QString Environment::pendingUploadsLocation() { return lumivoSharedLocation(false) + QStringLiteral("/PendingUploads/"); }
QString Environment::SplashScreenLocation() { return lumivoSharedLocation(false) + QStringLiteral("/SS/"); }
QString Environment::rawCacheLocation() { return lumivoSharedLocation(false) + QStringLiteral("/rawengine"); }

QString Environment::logFilePath()
{
    // A log name of "abc" gives "abc_qt.log" in the per-user shared folder.
    return lumivoSharedLocation(false) + QLatin1Char('/') + logFileName() + QStringLiteral("_qt.log");
}

namespace {
// The same shared folder under the organisation folder of the maker's former name.
QString legacySharedLocation()
{
    QString path = Environment::lumivoSharedLocation(false);
    // The slashes on both sides restrict the replacement to a whole folder name: in
    // /share/Lumivo/Lumivo Shared the first part becomes Corvantis, while "Lumivo Shared" stays
    // because a space follows the name.
    path.replace(QStringLiteral("/Lumivo/"), QStringLiteral("/Corvantis/"));
    path.replace(QStringLiteral("\\Lumivo\\"), QStringLiteral("\\Corvantis\\"));
    return path;
}
} // namespace

QString Environment::legacyPresetsLocation() { return legacySharedLocation() + QStringLiteral("/presets-v3/"); }
QString Environment::legacyLooksLocation() { return legacySharedLocation() + QStringLiteral("/Looks/"); }

QString Environment::appTrackLocation()
{
    return genericCacheLocation() + QLatin1Char('/') + organization() + QStringLiteral("/apptrack/");
}

QString Environment::channelsLocation() { return dataLocation() + QStringLiteral("/channels.xml"); }

QString Environment::channelsFR4Location()
{
    // Two steps up lead from share/Org/App to share, where the former organisation's folder would
    // lie beside the present one. Only that folder is checked, so channels.xml itself may still be
    // absent from a path returned here.
    QDir dir(dataLocation());
    dir.cdUp();
    dir.cdUp();
    const QString former = dir.absoluteFilePath(QStringLiteral("Corvantis/Fleetrun"));
    if (!QFileInfo(former).isDir())
        return QString("");
    return former + QStringLiteral("/channels.xml");
}

QString Environment::presetsZUN6Location() { return QString(""); }

namespace {
QString productFolder(const char* kind, const QString& name)
{
    const QString path = Environment::genericCacheLocation() + QLatin1Char('/') + organization() + QLatin1Char('/')
                         + QLatin1String(kind) + QLatin1Char('/') + name;
    // The folder is made on first request, so even a plain look-up such as findHelpFile() leaves
    // an empty folder behind for a name not seen before.
    if (!QFileInfo::exists(path))
        QDir().mkpath(path);
    return QFileInfo(path).absoluteFilePath();
}
} // namespace

QString Environment::productHelpLocation(const QString& name) { return productFolder("help", name); }
QString Environment::productResourceLocation(const QString& name) { return productFolder("resources", name); }

// Picks the .rcc file with the highest number as its name: of 3.rcc, 12.rcc and intro.rcc it
// returns 12 with its file. Without a match the result is 0 and an empty QFileInfo, so callers can
// test the number.
QPair<int, QFileInfo> Environment::findHelpFile(const QString& name)
{
    const QDir dir(productHelpLocation(name));
    // Oldest first, so that of two files with the same number the older one is kept.
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.rcc")}, QDir::Files | QDir::NoDotAndDotDot,
                                                  QDir::Time | QDir::Reversed);
    int best = 0;
    QFileInfo bestFile;
    for (const QFileInfo& file : files) {
        bool ok = false;
        // baseName() ends at the first dot, so 12.1.rcc counts as 12. Names that are not whole
        // numbers leave ok false and are passed over, and zero or negative numbers cannot beat the
        // starting value of 0.
        const int number = file.baseName().toInt(&ok, 10);
        if (ok && number > best) {
            best = number;
            bestFile = file;
        }
    }
    return {best, bestFile};
}

// mkpath() also creates missing parents and accepts folders that already exist, so repeated calls
// do no harm. The shared folder comes into being here as the parent of presets; the log needs it,
// since opening the log file does not create folders.
void Environment::ensurePathsExist()
{
    QDir root;
    root.mkpath(cacheLocation());
    root.mkpath(dataLocation());
    root.mkpath(genericCacheLocation());
    root.mkpath(appTrackLocation());
    root.mkpath(presetsLocation());
    root.mkpath(looksLocation());
    if (isDeskvane())
        root.mkpath(pendingUploadsLocation());
}

void Environment::copyLegacyPresetsIfNecessary()
{
    const QString presets = presetsLocation();
    // One file in the presets folder is enough to skip the copy, so a user's present presets are
    // not mixed with old ones. Subfolders are not counted, and a missing folder lists as empty.
    if (!QDir(presets).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty())
        return;
    const QString legacy = QDir::cleanPath(legacyPresetsLocation());
    if (!QFileInfo(legacy).isDir())
        return;
    // The contents are copied rather than the folder, because the old folder is called presets-v3
    // and the new one presets.
    FileUtils::copyDirContents(legacy, QDir::cleanPath(presets));
}

void Environment::copyLegacyLooksIfNecessary()
{
    // Cleaned so that the copied folder keeps its own name ("Looks") despite the trailing "/".
    const QString legacy = QDir::cleanPath(legacyLooksLocation());
    if (!QFileInfo(legacy).isDir())
        return;
    FileUtils::copyDir(legacy, lumivoSharedLocation(false), false, false);
}

void Environment::copyBundledLooksIfNecessary()
{
    const QString looks = looksLocation();
    // Here subfolders count too, unlike in the presets check. Looks brought over by
    // copyLegacyLooksIfNecessary() therefore keep the bundled ones out if that method runs first.
    // In the plugin both paths name the same folder, so a filled one ends the method here.
    if (!QDir(looks).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        return;
    const QString bundled = binDirectory() + QStringLiteral("/Looks");
    if (!QFileInfo(bundled).isDir()) {
        qWarning() << "Bundled Looks directory not found at" << bundled;
        return;
    }
    if (FileUtils::copyDirContents(bundled, QDir::cleanPath(looks)))
        qInfo() << "Copied bundled Looks from" << bundled << "to" << looks;
    else
        qWarning() << "Failed to copy bundled Looks from" << bundled << "to" << looks;
}

// Returns the file as UTF-8 text up to its first zero byte: the bytes "ab", zero, "cd" yield "ab".
// A missing or unreadable file gives an empty string, just like an empty file, and only the logged
// warning tells them apart.
QString Environment::readFile(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        qCWarning(CoreLibrary()) << "Can't find file:" << info.absoluteFilePath();
        return QString("");
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(CoreLibrary()) << "Can't open file:" << info.absoluteFilePath();
        return QString("");
    }
    QByteArray bytes = file.readAll();
    file.close();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromUtf8(bytes);
}

void Environment::revealFileInNativeFileManager(const QString& path)
{
    // The desktop's file manager is asked to open the folder that holds the file; the path only
    // ever travels as a URL, never through a shell or a script.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // Qt returns an empty canonical path when the file does not exist, so this one test covers
    // missing files and dangling links.
    if (canonical.isEmpty()) {
        qWarning() << "Cannot show a file that does not exist:" << path;
        return;
    }
    // Links were resolved above, so for a symbolic link the folder of its target opens, not the
    // folder holding the link.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(canonical).absolutePath()));
}
