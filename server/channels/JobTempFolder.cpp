/*
 * Makes a private per-start folder with mkdtemp and sweeps those of earlier starts that carry the
 * same tag. The tag comes from hashing the instance key, so making and sweeping agree on names
 * without any record on disk. The sweep works through open descriptors: the parent, then each
 * matching folder, whose files go before the folder itself. Nothing here remembers the current
 * folder, so the caller must pass it in to have it spared.
 */
#include "channels/JobTempFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jobtemp {

namespace {

QString folderStem(const QString& instanceKey)
{
    const QByteArray tag = QCryptographicHash::hash(instanceKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("lumivo-fleetrun-") + QString::fromLatin1(tag) + QLatin1Char('-');
}

bool isOwnFolder(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid(); }

// Removes this user's regular files of a job's temporary output from the folder open as `folderFd`.
int collectLeftovers(int folderFd)
{
    // The reserved name, the tag of the input handed out, the output's suffix, and the worker's
    // six characters of a partial file.
    static const QRegularExpression own(QStringLiteral(
        "^(\\.)?[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(?:\\.in-(?:none|[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+))?"
        "(\\.[A-Za-z0-9]{1,16})?(?(1)\\.[A-Za-z0-9]{6}|)$"));
    // closedir also closes the descriptor it reads from, so the listing gets a duplicate and
    // `folderFd` stays open for the calls below and for the caller.
    const int listFd = ::dup(folderFd);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // A leading dot makes the last six characters compulsory: "<uuid>.png" and
        // ".<uuid>.png.a1B2c3" match, ".<uuid>.png" does not.
        if (!own.match(QFile::decodeName(entry->d_name)).hasMatch())
            continue;
        struct stat st {};
        if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && st.st_uid == ::geteuid() && ::unlinkat(folderFd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace

QString makeFolder(const QString& parent, const QString& instanceKey, QString* error)
{
    // mkdtemp writes the chosen characters over the X's in this buffer, so afterwards `name` holds
    // the real path.
    QByteArray name = QFile::encodeName(QDir(parent).filePath(folderStem(instanceKey) + QStringLiteral("XXXXXX")));
    if (!::mkdtemp(name.data())) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return QString();
    }
    struct stat st {};
    // Any group or other bit refuses the folder: 0700 & 077 is 0, while 0750 & 077 leaves 050.
    if (::lstat(name.constData(), &st) != 0 || !isOwnFolder(st) || (st.st_mode & 077) != 0) {
        *error = QStringLiteral("the folder made is not this user's alone");
        return QString();
    }
    return QFile::decodeName(name);
}

int collectEarlierFolders(const QString& parent, const QString& instanceKey, const QString& current)
{
    const QRegularExpression earlier(QLatin1Char('^') + QRegularExpression::escape(folderStem(instanceKey)) + QStringLiteral("[A-Za-z0-9]{6}$"));
    const int parentFd = ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0)
        return 0;
    // Cleaning drops a trailing slash; otherwise the last section would be empty and the current
    // folder would not be skipped.
    const QString currentName = QDir::cleanPath(current).section(QLatin1Char('/'), -1);
    int removed = 0;
    for (const QString& entry : QDir(parent).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry == currentName || !earlier.match(entry).hasMatch())
            continue;
        const QByteArray name = QFile::encodeName(entry);
        // Opened without following a link, and looked at through what was opened.
        const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && isOwnFolder(st)) {
            // The folder's removal fails while any entry remains, so files the pattern or owner
            // check passed over keep it in place.
            removed += collectLeftovers(fd);
            ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR);
        }
        ::close(fd);
    }
    ::close(parentFd);
    return removed;
}

// rmdir itself refuses a folder with entries, so no separate emptiness check is needed.
void removeFolderIfEmpty(const QString& folder) { ::rmdir(QFile::encodeName(folder).constData()); }

}  // namespace jobtemp
