#include "channels/JobManifestParser.h"

#include "environment/Environment.h"
#include "fileutils/FileUtils.h"
#include "openfiles/OpenFileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextStream>
#include <QtDebug>

#include <algorithm>

namespace {
QString trParser(const char* text) { return QCoreApplication::translate("JobManifestParser", text); }

// A link inside a listed folder may lead anywhere, and an in-place job writes over what it lists:
// only a link the manifest names itself is taken, as the hot-folder scan does.
QStringList supportedFilesOf(const QString& folder)
{
    QStringList files;
    for (const QString& path : OpenFileManager::supportedFileList(OpenFileManager::getFilesFromPath(folder, false))) {
        if (!QFileInfo(path).isSymLink())
            files << path;
    }
    return files;
}

const QStringList& acceptedVersions()
{
    static const QStringList versions{QStringLiteral("1"), QStringLiteral("2")};
    return versions;
}
}  // namespace

JobManifestParser::JobManifestParser(const QString& manifestPath, Requirements requirements)
    : m_path(manifestPath), m_requirements(requirements)
{
}

JobManifestParser::~JobManifestParser() = default;

bool JobManifestParser::readText(QString& text)
{
    if (!m_content.isEmpty()) {
        text = m_content;
        return true;
    }
    qDebug() << "job manifest= " << m_path;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        errors << trParser("Cannot open job manifest: ") + m_path;
        return false;
    }
    QTextStream in(&file);
    in.setCodec("UTF-8");
    text = in.readAll();
    return true;
}

bool JobManifestParser::parse()
{
    const int errorsBefore = errors.size();
    QString text;
    if (!readText(text))
        return false;
    configuration = JobConfiguration();

    QStringList listed;
    bool inImages = false;
    bool versionFault = false;
    QTextStream lines(&text, QIODevice::ReadOnly);
    while (!lines.atEnd()) {
        const QString line = lines.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (inImages) {
            if (line == QLatin1String(":end_of_job"))
                break;
            // Qt reads a leading colon as its resource root (":" and ":/" list the program's own
            // embedded files): no file of the user's is named so.
            if (line.startsWith(QLatin1Char(':'))) {
                errors << trParser("File list contains a path beginning with a colon: ") + line;
                continue;
            }
            listed << anchored(FileUtils::expandHome(line));
            continue;
        }
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString key = line.left(colon).toLower();
        const QString value = line.mid(colon + 1).trimmed();
        if (key == QLatin1String("manifest_format_version") && !acceptedVersions().contains(value)) {
            errors << trParser("Wrong version: ") + value + trParser(" expected: ") + acceptedVersions().join(QLatin1Char(','));
            versionFault = true;
            break;
        }
        if (key == QLatin1String("job_images")) {
            inImages = true;
            continue;
        }
        readHeader(line);
    }
    resolvePaths(listed);
    if (!versionFault && errors.size() == errorsBefore)
        check();
    return errors.size() == errorsBefore;
}

QString JobManifestParser::anchored(const QString& path) const
{
    // The command line checks a manifest file where it is called and the server reads it again
    // where it runs: a relative entry would name one file to the check and another to the job (and
    // an in-place job writes over what it names). Taken from the manifest's own folder, it names
    // the same file to both. A manifest received as text has no folder: its paths are the server's.
    if (!m_content.isEmpty() || m_path.isEmpty() || QDir::isAbsolutePath(path))
        return path;
    return QFileInfo(m_path).absoluteDir().filePath(path);
}

void JobManifestParser::readHeader(const QString& line)
{
    const int colon = line.indexOf(QLatin1Char(':'));
    const QString key = line.left(colon).toLower();
    const QString value = line.mid(colon + 1).trimmed();
    JobConfiguration& c = configuration;
    if (key == QLatin1String("preset_group")) {
        c.presetGroup = value;
    } else if (key == QLatin1String("preset_name")) {
        c.presetName = value;
        c.sceneDetection = value.compare(QLatin1String("scene"), Qt::CaseInsensitive) == 0;
    } else if (key == QLatin1String("output_files")) {
        if (value != QLatin1String("overwrite originals")) {
            c.outputMode = 0;
            c.outputFolder = FileUtils::expandHome(value);
        }
    } else if (key == QLatin1String("original_files")) {
        if (value.compare(QLatin1String("delete"), Qt::CaseInsensitive) == 0) {
            c.originalsMode = 2;
        } else if (value.compare(QLatin1String("leave"), Qt::CaseInsensitive) != 0 && !value.isEmpty()) {
            c.originalsMode = 0;
            c.originalsFolder = value;
        }
    } else if (key == QLatin1String("include_subfolders")) {
        c.includeSubfolders = value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    } else if (key == QLatin1String("job_complete_triggerfile")) {
        c.finishFile = value.isEmpty() ? value : anchored(FileUtils::expandHome(value));
    } else if (key == QLatin1String("channel_name")) {
        c.channelName = value;
    } else if (key == QLatin1String("manifest_duplicate_time_limit")) {
        bool ok = false;
        const int seconds = value.toInt(&ok, 10);
        c.duplicateTimeLimit = ok ? seconds : 0;
    }
}

void JobManifestParser::resolvePaths(const QStringList& listed)
{
    JobConfiguration& c = configuration;
    // A folder is read once, however often and under whatever spellings the manifest names it:
    // every naming read it and its subfolders again, so a remote manifest of a few kilobytes naming
    // "/" line after line held the server for minutes. The files a second reading added were
    // dropped by the channel as duplicates anyway. Folders are known by their canonical path; one
    // that has none (it cannot be resolved) is read each time, as before.
    QSet<QString> foldersRead;       // whose own files are in the list
    QSet<QString> foldersExpanded;   // listed, with their subfolders when those are taken
    auto readFolder = [&](const QString& folder, const QString& canonical, bool withFolderLinks) {
        if (!canonical.isEmpty()) {
            if (foldersRead.contains(canonical))
                return false;
            foldersRead.insert(canonical);
        }
        c.files << supportedFilesOf(folder);
        noteLeftOut(folder, withFolderLinks);
        return true;
    };
    for (const QString& path : listed) {
        const QFileInfo info(path);
        if (info.isDir()) {
            const QString canonical = info.canonicalFilePath();
            if (!canonical.isEmpty()) {
                if (foldersExpanded.contains(canonical))
                    continue;
                foldersExpanded.insert(canonical);
            }
            readFolder(path, canonical, c.includeSubfolders);
            if (c.includeSubfolders) {
                const QFileInfoList subfolders =
                    QDir(path).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable | QDir::NoSymLinks, QDir::NoSort);
                for (const QFileInfo& sub : subfolders) {
                    if (!readFolder(sub.absoluteFilePath(), sub.canonicalFilePath(), true))
                        continue;
                    const QFileInfoList deeper =
                        QDir(sub.absoluteFilePath()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
                    for (const QFileInfo& folder : deeper)
                        c.skippedDeepFolders << folder.absoluteFilePath();
                }
            }
            continue;
        }
        if (!info.exists() && m_requirements.testFlag(Requirement::RequireExistingPaths)) {
            errors << trParser("File list contains non-existing path: ") + path;
            return;
        }
        const QString suffix = info.suffix();
        if (Environment::isSupportedExtension(suffix)) {
            c.files << path;
        } else if (m_requirements.testFlag(Requirement::RequireSupportedFormats)) {
            errors << trParser("File list contains file in unsupported format: ") + suffix;
            return;
        } else {
            c.skippedFiles << path;
        }
    }
    forgetNotesOfTakenPaths(foldersRead);
}

// The links the folder listing passes over: those to an image file, and, unless the manifest
// leaves subfolders out, those to a folder. Hidden entries and broken links stay silent, as the
// listing itself never shows them.
void JobManifestParser::noteLeftOut(const QString& folder, bool withFolderLinks)
{
    const QDir::Filters filter = withFolderLinks ? QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot : QDir::Files;
    for (const QFileInfo& entry : QDir(folder).entryInfoList(filter, QDir::Name)) {
        if (entry.isSymLink() && (entry.isDir() || Environment::isSupportedExtension(entry.suffix())))
            configuration.skippedLinks << entry.absoluteFilePath();
    }
}

// What a link leads to may be taken anyway (the manifest names the link or its target, or lists
// the linked folder), and so may a deep folder (the manifest lists it or its parent): the user is
// told only of what stays out. Identity is the canonical path, as for the channel's duplicates.
void JobManifestParser::forgetNotesOfTakenPaths(QSet<QString> taken)
{
    JobConfiguration& c = configuration;
    for (const QString& file : qAsConst(c.files))
        taken.insert(QFileInfo(file).canonicalFilePath());
    taken.remove(QString());
    auto isTaken = [&taken](const QString& path) { return taken.contains(QFileInfo(path).canonicalFilePath()); };
    for (QStringList* notes : {&c.skippedLinks, &c.skippedDeepFolders}) {
        notes->removeDuplicates();
        notes->erase(std::remove_if(notes->begin(), notes->end(), isTaken), notes->end());
    }
}

void JobManifestParser::check()
{
    const JobConfiguration& c = configuration;
    if (m_requirements.testFlag(Requirement::RequirePreset)) {
        if (c.presetGroup.isEmpty())
            errors << trParser("No preset group name.");
        if (c.presetName.isEmpty())
            errors << trParser("No preset name.");
    }
    if (c.outputMode == 0 && c.outputFolder.isEmpty())
        errors << trParser("Empty output folder.");
    if (m_requirements.testFlag(Requirement::RequireFiles) && c.files.isEmpty())
        errors << trParser("Empty file list.");
    if (m_requirements.testFlag(Requirement::RequireChannelName) && c.channelName.isEmpty())
        errors << trParser("Empty channel name.");
}
