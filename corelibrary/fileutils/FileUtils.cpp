#include "fileutils/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>
#include <QtDebug>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QByteArray local(const QString& path) { return QFile::encodeName(path); }

constexpr qint64 kCopyChunkBytes = 1 << 20;

// The last component of `folder` and every missing folder above it that mkpath would create,
// innermost first; a failed move removes the innermost of them again.
QStringList missingFolders(const QString& folder)
{
    QStringList missing;
    QString current = QDir::cleanPath(QDir(folder).absolutePath());
    while (!current.isEmpty() && !QFileInfo::exists(current)) {
        missing.append(current);
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    return missing;
}

// The file a path names, a link's target as opening it would find it: another file put at that
// path since it was opened is not it.
struct FileId {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
};

FileId fileIdAt(const QString& path)
{
    struct stat st;
    if (::stat(local(path).constData(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino};
}

thread_local bool t_retryPausesAllowed = true;

// The system's reason for a failure just reported through errno; Qt's own text where errno says
// nothing (Qt's errorString alone reads "Unknown error" for some of them).
QString systemReason(int code, const QString& qtText)
{
    return code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : qtText;
}

std::function<void()>& afterCopyForTesting()
{
    static std::function<void()> hook;
    return hook;
}

// A file moved onto another disk keeps the user attributes it carries, as a rename would: the
// channels mark what they file with one.
void copyUserAttributes(int from, int to)
{
    char names[4096];
    const ssize_t length = ::flistxattr(from, names, sizeof names);
    for (ssize_t at = 0; at < length;) {
        const char* name = names + at;
        at += ssize_t(std::strlen(name)) + 1;
        if (std::strncmp(name, "user.", 5) != 0)
            continue;
        const ssize_t size = ::fgetxattr(from, name, nullptr, 0);
        if (size < 0)
            continue;
        std::vector<char> value(size_t(size) + 1);
        const ssize_t n = ::fgetxattr(from, name, value.data(), value.size());
        if (n >= 0)
            ::fsetxattr(to, name, value.data(), size_t(n), 0);
    }
}

// Copies `source` into a fresh temporary file in the destination's folder and checks its size;
// the caller renames it into place. The temporary file is gone again whenever this fails.
// `copiedFrom`, when given, names the file the bytes came from.
bool copyBeside(const QString& source, const QString& destination, QString* tempPath,
                QString* error, FileId* copiedFrom)
{
    QFile in(source);
    errno = 0;
    if (!in.open(QIODevice::ReadOnly)) {
        *error = systemReason(errno, in.errorString());
        return false;
    }
    struct stat st;
    if (copiedFrom && ::fstat(in.handle(), &st) == 0)
        *copiedFrom = {true, st.st_dev, st.st_ino};
    const QFileInfo destInfo(destination);
    QTemporaryFile out(destInfo.absolutePath() + QStringLiteral("/.") + destInfo.fileName()
                       + QStringLiteral(".part-XXXXXX"));
    errno = 0;
    if (!out.open()) {
        *error = systemReason(errno, out.errorString());
        return false;
    }
    QByteArray chunk;
    for (;;) {
        chunk = in.read(kCopyChunkBytes);
        if (chunk.isEmpty())
            break;
        if (out.write(chunk) != chunk.size()) {
            *error = out.errorString();
            return false;
        }
    }
    if (in.error() != QFileDevice::NoError) {
        *error = in.errorString();
        return false;
    }
    if (!out.flush()) {
        *error = out.errorString();
        return false;
    }
    const qint64 copied = out.size();
    if (copied != in.size()) {
        *error = QStringLiteral("size mismatch after copy (%1 of %2 bytes)").arg(copied).arg(in.size());
        return false;
    }
    out.setPermissions(in.permissions());
    copyUserAttributes(in.handle(), out.handle());
    out.setAutoRemove(false);
    *tempPath = out.fileName();
    return true;
}

// Puts a complete copy of `source` at `destination`, replacing an existing file only by an atomic
// rename once the copy is whole.
bool replaceByCopy(const QString& source, const QString& destination, QString* error,
                   FileId* copied = nullptr)
{
    QString temp;
    if (!copyBeside(source, destination, &temp, error, copied))
        return false;
    if (::rename(local(temp).constData(), local(destination).constData()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(temp);
        return false;
    }
    return true;
}

bool isInside(const QString& folder, const QString& candidate)
{
    const QString f = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    const QString c = FileUtils::resolvedPath(candidate) + QLatin1Char('/');
    return f.size() > 1 && c.startsWith(f);
}

QFileInfoList visibleEntries(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
}

// The name a copied folder keeps: the last non-empty component of its path, so that "/a/src/",
// as every folder getter of the environment gives it, names "src" and not the empty text (which
// would pour the folder's contents straight into the destination).
QString folderName(const QString& folder)
{
    return QFileInfo(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())).fileName();
}

// A path that the tools would read as an option is made explicit.
QString safeToolArgument(const QString& path)
{
    return path.startsWith(QLatin1Char('-')) ? QStringLiteral("./") + path : path;
}

// A tool whose new files, with `ownerOnly`, only this user may read: the zip tool gives a new
// archive the mode the umask leaves.
class ToolProcess : public QProcess
{
public:
    explicit ToolProcess(bool ownerOnly) : m_ownerOnly(ownerOnly) {}

protected:
    void setupChildProcess() override
    {
        if (m_ownerOnly)
            ::umask(077);
    }

private:
    bool m_ownerOnly;
};

bool runTool(const QString& program, const QStringList& arguments, const QString& workingFolder,
             const char* timeoutText, const char* exitText, const char* stderrText, bool ownerOnly = false)
{
    ToolProcess process(ownerOnly);
    if (!workingFolder.isNull())
        process.setWorkingDirectory(workingFolder);
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForFinished(FileUtils::ToolTimeoutMs)) {
        qWarning() << timeoutText;
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    // A tool that crashed did finish: its code (the signal's number here) and its standard error
    // say why, so it is reported like any other failed run. A crash whose code reads 0 still
    // counts as a failure.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << exitText << process.exitCode();
        qWarning() << stderrText << QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

} // namespace

// The path with symbolic links resolved as far as it exists: a target that is yet to be created
// is its deepest existing folder's canonical path followed by the missing components, so that a
// link anywhere above it cannot hide where it will land.
QString FileUtils::resolvedPath(const QString& path)
{
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString missing;
    while (!QFileInfo::exists(existing)) {
        const QFileInfo info(existing);
        const QString parent = info.path();
        if (parent == existing)
            break;
        missing = QLatin1Char('/') + info.fileName() + missing;
        existing = parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    return (canonical.isEmpty() ? existing : canonical) + missing;
}

bool FileUtils::robustCopy(const QString& source, const QString& destination)
{
    QFile file(source);
    if (!file.copy(destination)) {
        qWarning("FileUtils::robustCopy: QFile::copy failed from '%s' to '%s' - error: %d '%s'",
                 local(source).constData(), local(destination).constData(), int(file.error()),
                 qPrintable(file.errorString()));
        return false;
    }
    const qint64 sourceSize = QFileInfo(source).size();
    const qint64 destinationSize = QFileInfo(destination).size();
    if (sourceSize == destinationSize)
        return true;
    qWarning("FileUtils::robustCopy: size mismatch after copy - src '%s' (%lld bytes) vs dst '%s' "
             "(%lld bytes)",
             local(source).constData(), static_cast<long long>(sourceSize),
             local(destination).constData(), static_cast<long long>(destinationSize));
    QFile::remove(destination);
    return false;
}

bool FileUtils::forceRename(QString source, QString destination)
{
    // Nothing to retry for: a source that is not there cannot be moved, and waiting would only
    // hold the caller's thread for four seconds.
    if (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink()) {
        qWarning("FileUtils::forceRename: source '%s' does not exist", local(source).constData());
        return false;
    }
    for (int attempt = 1; attempt <= RenameAttempts; ++attempt) {
        // rename(2) replaces an existing destination atomically, so it is never removed first.
        if (::rename(local(source).constData(), local(destination).constData()) == 0)
            return true;
        const int renameError = errno;
        qWarning("FileUtils::forceRename: QFile::rename failed from '%s' to '%s' - %s (attempt %d/%d), "
                 "trying copy+delete fallback",
                 local(source).constData(), local(destination).constData(), std::strerror(renameError), attempt,
                 RenameAttempts);

        QString error;
        FileId copied;
        if (QFileInfo(source).isFile() && replaceByCopy(source, destination, &error, &copied)) {
            if (afterCopyForTesting())
                afterCopyForTesting()();
            const FileId now = fileIdAt(source);
            // A copy onto another disk takes a while: a file moved in at the source's path
            // meanwhile is another one, and only the file copied may go.
            if (now.known && (!copied.known || now.device != copied.device || now.inode != copied.inode)) {
                qWarning("FileUtils::forceRename: '%s' was replaced while it was copied; the file "
                         "now there stays",
                         local(source).constData());
            } else if (!QFile::remove(source)) {
                qWarning("FileUtils::forceRename: copy succeeded but cannot remove source '%s' - "
                         "file remains at both locations",
                         local(source).constData());
            }
            return true;
        }
        if (!error.isEmpty()) {
            qWarning("FileUtils::forceRename: cannot put a copy of '%s' in place of '%s' - %s",
                     local(source).constData(), local(destination).constData(), qPrintable(error));
        }
        qWarning("FileUtils::forceRename: copy+delete fallback also failed (attempt %d/%d)", attempt,
                 RenameAttempts);
        if (attempt == RenameAttempts)
            break;
        if (!t_retryPausesAllowed) {
            qWarning("FileUtils::forceRename: '%s' -> '%s' is not tried again now: this thread does not "
                     "wait, its caller tries again later",
                     local(source).constData(), local(destination).constData());
            return false;
        }
        QThread::msleep(RetryPauseMs);
    }
    qWarning("FileUtils::forceRename: all %d attempts exhausted for '%s' -> '%s'", RenameAttempts,
             local(source).constData(), local(destination).constData());
    return false;
}

void FileUtils::setRetryPausesOnThisThread(bool allowed) { t_retryPausesAllowed = allowed; }

void FileUtils::setAfterCopyForTesting(std::function<void()> hook) { afterCopyForTesting() = std::move(hook); }

void FileUtils::runAfterCopyForTesting()
{
    if (afterCopyForTesting())
        afterCopyForTesting()();
}

bool FileUtils::forcedMoveFile(QString source, QString destination)
{
    const QStringList created = destination.isEmpty() ? QStringList()
                                                      : missingFolders(QFileInfo(destination).path());
    if (!mkdirForFile(destination)) {
        qWarning("FileUtils::forcedMoveFile: cannot create directory for '%s'",
                 local(destination).constData());
        return false;
    }
    if (forceRename(source, destination))
        return true;

    // Only the innermost folder goes, and only while it is empty. A folder that was there before
    // the call stays even when empty: it may be a channel's output, originals or rejected folder
    // that the user set up.
    if (!created.isEmpty())
        QDir().rmdir(created.first());
    qWarning("FileUtils::forcedMoveFile: failed to move '%s' to '%s'", local(source).constData(),
             local(destination).constData());
    return false;
}

bool FileUtils::keepCopy(QString source, QString destination)
{
    if (!QFileInfo(source).isFile() || !mkdirForFile(destination))
        return false;
    if (::link(local(source).constData(), local(destination).constData()) == 0)
        return true;
    // Another disk, or a file system without hard links, is copied; a name already taken is not.
    if (errno == EEXIST || errno == ENOENT || QFileInfo::exists(destination) || QFileInfo(destination).isSymLink())
        return false;
    QString error;
    if (replaceByCopy(source, destination, &error)) {
        if (afterCopyForTesting())
            afterCopyForTesting()();
        return true;
    }
    qWarning("FileUtils::keepCopy: cannot copy '%s' to '%s' - %s", local(source).constData(),
             local(destination).constData(), qPrintable(error));
    return false;
}

bool FileUtils::mkdirForFile(QString filePath)
{
    if (filePath.isEmpty())
        return false;
    const QString folder = QFileInfo(filePath).path();
    if (QFileInfo(folder).isDir())
        return true;
    return QDir().mkpath(folder);
}

QString FileUtils::relativePath(QString base, QString path)
{
    return QDir(base).relativeFilePath(path);
}

bool FileUtils::copyDir(QString source, QString destination, bool overwrite, bool stopOnError)
{
    const QFileInfo sourceInfo(source);
    if (!sourceInfo.isDir())
        return false;
    const QString name = folderName(source);
    if (name.isEmpty())
        return false;   // the root folder has no name to copy it under
    const QString target = destination + QLatin1Char('/') + name;
    // A target inside the source would be copied into itself without end.
    if (isInside(source, target)) {
        qWarning("FileUtils::copyDir: '%s' lies inside '%s'", local(target).constData(),
                 local(source).constData());
        return false;
    }
    if (!QDir().mkpath(target))
        return false;

    for (const QFileInfo& entry : visibleEntries(source)) {
        bool ok;
        if (entry.isDir()) {
            ok = copyDir(entry.filePath(), target, overwrite, stopOnError);
        } else {
            const QString to = target + QLatin1Char('/') + entry.fileName();
            QString error;
            ok = overwrite ? replaceByCopy(entry.filePath(), to, &error)
                           : robustCopy(entry.filePath(), to);
            if (!ok && !error.isEmpty()) {
                qWarning("FileUtils::copyDir: cannot copy '%s' to '%s' - %s",
                         local(entry.filePath()).constData(), local(to).constData(),
                         qPrintable(error));
            }
        }
        if (!ok && stopOnError)
            return false;
    }
    return true;
}

bool FileUtils::copyDirContents(QString source, QString destination)
{
    if (!QFileInfo(source).isDir())
        return false;
    if (isInside(source, destination)) {
        qWarning("FileUtils::copyDirContents: '%s' lies inside '%s'", local(destination).constData(),
                 local(source).constData());
        return false;
    }
    if (!QFileInfo(destination).isDir() && !QDir().mkpath(destination))
        return false;

    for (const QFileInfo& entry : visibleEntries(source)) {
        const QString to = destination + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!copyDirContents(entry.filePath(), to))
                return false;
            continue;
        }
        QString error;
        if (!replaceByCopy(entry.filePath(), to, &error)) {
            qWarning("FileUtils::copyDirContents: cannot copy '%s' to '%s' - %s",
                     local(entry.filePath()).constData(), local(to).constData(), qPrintable(error));
            return false;
        }
    }
    return true;
}

bool FileUtils::cp(QString source, QString destination)
{
    const QFileInfo info(source);
    if (info.isDir())
        return copyDir(source, destination, false, true);
    if (info.isFile()) {
        if (!QFileInfo(destination).isDir() && !QDir().mkpath(destination))
            return false;
        return robustCopy(source, destination + QLatin1Char('/') + info.fileName());
    }
    return false;
}

bool FileUtils::directoryContains(QString parent, QString child)
{
    if (parent.isEmpty() || child.isEmpty())
        return false;
    const QFileInfo parentInfo(parent);
    const QFileInfo childInfo(child);
    if (!parentInfo.isDir() || !childInfo.isDir())
        return false;
    const QString p = parentInfo.canonicalFilePath() + QLatin1Char('/');
    const QString c = childInfo.canonicalFilePath() + QLatin1Char('/');
    return c.startsWith(p, Qt::CaseSensitive);
}

QString FileUtils::expandHome(QString path)
{
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

bool FileUtils::touchFile(QString filePath)
{
    if (!mkdirForFile(filePath))
        return false;
    QFile file(filePath);
    const bool opened = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.close();
    return opened;
}

bool FileUtils::zip(QString folder, QString zipPath)
{
    return runTool(QStringLiteral("zip"),
                   {QStringLiteral("-r"), safeToolArgument(zipPath), QStringLiteral(".")}, folder,
                   "Zip creation failed or timed out", "Zip creation failed with exit code:",
                   "Zip stderr:", true);
}

bool FileUtils::unzip(QString zipPath, QString folder)
{
    return runTool(QStringLiteral("unzip"),
                   {QStringLiteral("-o"), safeToolArgument(zipPath), QStringLiteral("-d"),
                    safeToolArgument(folder)},
                   QString(), "Zip extraction failed or timed out",
                   "Zip extraction failed with exit code:", "Unzip stderr:");
}

QString FileUtils::pathForPowerShell(QString path)
{
    QString p = QDir::toNativeSeparators(path);
    p.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("'%1'").arg(p);
}

void FileUtils::resetAclInheritance(const QString& path)
{
    Q_UNUSED(path)   // access lists are inherited by default here; nothing to reset
}
