#include "channels/FolderPlace.h"

#include "fileutils/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The deepest root that holds `path` (cleaned), or empty.
QString rootOf(const QStringList& roots, const QString& path)
{
    QString best;
    for (const QString& root : roots) {
        if (root.isEmpty())
            continue;
        const QString clean = cleanAbsolute(root);
        const QString prefix = clean.endsWith(QLatin1Char('/')) ? clean : clean + QLatin1Char('/');
        if (path.startsWith(prefix) && clean.size() > best.size())
            best = clean;
    }
    return best;
}

int openFolder(int at, const char* name)
{
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        data += w;
        size -= size_t(w);
    }
    return true;
}

// Copies the bytes of `from` (from its start) into `to`.
bool copyBytes(int from, int to)
{
    char buffer[1 << 16];
    off_t offset = 0;
    while (true) {
        const ssize_t n = ::pread(from, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!writeAll(to, buffer, size_t(n)))
            return false;
        offset += n;
    }
}

// The user attributes (the filing marks) go with the bytes, as they go with a renamed file; a
// file system that keeps none takes none.
void copyUserAttributes(int from, int to)
{
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size <= 0)
        return;
    QByteArray names(int(size), '\0');
    const ssize_t got = ::flistxattr(from, names.data(), size_t(names.size()));
    if (got <= 0)
        return;
    for (const QByteArray& name : names.left(int(got)).split('\0')) {
        if (!name.startsWith("user."))
            continue;
        const ssize_t length = ::fgetxattr(from, name.constData(), nullptr, 0);
        if (length < 0)
            continue;
        QByteArray value(int(length), '\0');
        const ssize_t read = ::fgetxattr(from, name.constData(), value.data(), size_t(value.size()));
        if (read >= 0)
            ::fsetxattr(to, name.constData(), value.constData(), size_t(read), 0);
    }
}

std::function<void(const FolderPlace&)>& beforePlaceHook()
{
    static std::function<void(const FolderPlace&)> hook;
    return hook;
}

QByteArray hiddenNameBeside(const QByteArray& name)
{
    return "." + name.left(180) + "." + QUuid::createUuid().toByteArray(QUuid::Id128).left(12) + ".part";
}

}  // namespace

std::shared_ptr<const HeldFolders> HeldFolders::hold(const QStringList& folders)
{
    std::shared_ptr<HeldFolders> held(new HeldFolders);
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        Folder f;
        f.path = cleanAbsolute(folder);
        f.fd = ::open(QFile::encodeName(f.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
            if (f.fd >= 0)
                ::close(f.fd);
            continue;
        }
        f.device = st.st_dev;
        f.inode = st.st_ino;
        f.canonical = QFileInfo(f.path).canonicalFilePath();
        held->m_folders.push_back(f);
    }
    return held;
}

HeldFolders::~HeldFolders()
{
    for (const Folder& f : m_folders)
        ::close(f.fd);
}

int HeldFolders::reopen(const QString& folder) const
{
    for (const Folder& f : m_folders) {
        if (f.path == folder)
            return openFolder(f.fd, ".");
    }
    return -1;
}

QString HeldFolders::replaced() const
{
    for (const Folder& f : m_folders) {
        struct stat st;
        if (::stat(QFile::encodeName(f.path).constData(), &st) == 0 && (st.st_dev != f.device || st.st_ino != f.inode))
            return f.path;
    }
    return QString();
}

QString HeldFolders::movedElsewhere() const
{
    for (const Folder& f : m_folders) {
        const QString now = QFileInfo(f.path).canonicalFilePath();
        if (!now.isEmpty() && now != f.canonical)
            return f.path;
    }
    return QString();
}

FolderPlace::FolderPlace(FolderPlace&& other) noexcept { *this = std::move(other); }

FolderPlace& FolderPlace::operator=(FolderPlace&& other) noexcept
{
    if (this != &other) {
        if (m_folder >= 0)
            ::close(m_folder);
        m_folder = other.m_folder;
        m_name = std::move(other.m_name);
        m_path = std::move(other.m_path);
        m_refusal = other.m_refusal;
        m_refusedAt = std::move(other.m_refusedAt);
        other.m_folder = -1;
    }
    return *this;
}

FolderPlace::~FolderPlace()
{
    if (m_folder >= 0)
        ::close(m_folder);
}

FolderPlace FolderPlace::reach(const QStringList& roots, const QString& path, bool createFolders, const HeldFolders* held)
{
    FolderPlace place;
    place.m_path = cleanAbsolute(path);
    QString root = rootOf(roots, place.m_path);
    // A file the sender named lies where the sender chose: its folder is taken as it is.
    if (root.isEmpty())
        root = QFileInfo(place.m_path).path();
    const QStringList parts = place.m_path.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.contains(QStringLiteral("..")) || parts.contains(QStringLiteral("."))) {
        place.m_refusedAt = place.m_path;
        return place;
    }
    // The root itself is followed where it is a link: the user chose it. A held one is the folder
    // the channel started with.
    int folder = held ? held->reopen(root) : -1;
    if (folder < 0) {
        // The channel's folder itself is the user's choice, made where it is missing (a folder
        // named relative to each batch's own); a held one is never made anew by its path.
        if (createFolders)
            QDir().mkpath(root);
        folder = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (folder < 0) {
        place.m_refusal = errno == ENOENT ? Refusal::Missing : Refusal::Failed;
        place.m_refusedAt = root;
        return place;
    }
    QString walked = root;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        const QByteArray name = QFile::encodeName(parts.at(i));
        walked += QLatin1Char('/') + parts.at(i);
        int next = openFolder(folder, name.constData());
        if (next < 0 && errno == ENOENT && createFolders) {
            if (::mkdirat(folder, name.constData(), 0777) == 0 || errno == EEXIST)
                next = openFolder(folder, name.constData());
        }
        if (next < 0) {
            const int error = errno;
            // A link answers ELOOP or ENOTDIR; a file where a folder should be is no way out of
            // the folders, only a place that cannot be reached.
            struct stat st;
            const bool isLink = ::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            ::close(folder);
            place.m_refusal = isLink            ? Refusal::Link
                            : error == ENOENT   ? Refusal::Missing
                                                : Refusal::Failed;
            place.m_refusedAt = walked;
            return place;
        }
        ::close(folder);
        folder = next;
    }
    place.m_folder = folder;
    place.m_name = QFile::encodeName(parts.last());
    place.m_refusal = Refusal::None;
    return place;
}

InputIdentity FolderPlace::identity() const
{
    struct stat st;
    if (m_folder < 0 || ::fstatat(m_folder, m_name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return InputIdentity::of(st);
}

namespace infolder {

int openRegular(const FolderPlace& place, struct stat* st)
{
    if (!place.isValid())
        return -1;
    const int fd = ::openat(place.folder(), place.name().constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool copyInto(int fd, const FolderPlace& to, mode_t mode, const InputIdentity& over)
{
    if (fd < 0 || !to.isValid())
        return false;
    const QByteArray hidden = hiddenNameBeside(to.name());
    const int out = ::openat(to.folder(), hidden.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    struct stat written {};
    bool ok = ::fstat(out, &written) == 0 && ::fchmod(out, mode) == 0 && copyBytes(fd, out);
    if (ok)
        copyUserAttributes(fd, out);
    ok = ::close(out) == 0 && ok;
    if (ok)
        ok = renameInto(to.folder(), hidden.constData(), to, over);
    const int error = errno;
    // Only the copy itself goes: a trade of names that could not be undone leaves another
    // writer's file under the hidden name.
    struct stat st;
    if (::fstatat(to.folder(), hidden.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && InputIdentity::of(st).sameFile(InputIdentity::of(written)))
        ::unlinkat(to.folder(), hidden.constData(), 0);
    errno = error;
    return ok;
}

bool renameInto(int at, const char* from, const FolderPlace& to, const InputIdentity& over)
{
    if (beforePlaceHook())
        beforePlaceHook()(to);
    if (over.known) {
        // The two names trade files, and the file taken from the name is looked at under the
        // other: one that another writer put there since the look goes back, untouched. The trade
        // itself moves the change time of both, which is why it is not compared.
        if (::renameat2(at, from, to.folder(), to.name().constData(), RENAME_EXCHANGE) == 0) {
            struct stat st;
            if (::fstatat(at, from, &st, AT_SYMLINK_NOFOLLOW) == 0 && InputIdentity::of(st).sameStamp(over)) {
                ::unlinkat(at, from, 0);
                return true;
            }
            if (::renameat2(at, from, to.folder(), to.name().constData(), RENAME_EXCHANGE) != 0)
                return false;
            errno = EEXIST;
            return false;
        }
        // Nothing under the name any more, or a file system that cannot trade names: the name is
        // taken only where it is free.
        if (errno != ENOENT && errno != EINVAL && errno != ENOSYS)
            return false;
    }
    if (::renameat2(at, from, to.folder(), to.name().constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot refuse to replace in a rename: a second name, which cannot replace
    // anything, then the first one goes.
    if (::linkat(at, from, to.folder(), to.name().constData(), 0) != 0)
        return false;
    ::unlinkat(at, from, 0);
    return true;
}

void setBeforePlaceForTesting(std::function<void(const FolderPlace&)> hook) { beforePlaceHook() = std::move(hook); }

bool keepCopy(int fd, const FolderPlace& to, mode_t mode)
{
    if (fd < 0 || !to.isValid())
        return false;
    // The open file's own entry in /proc names that very file, whatever its path holds now.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), to.folder(), to.name().constData(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (!copyInto(fd, to, mode, InputIdentity()))
        return false;
    FileUtils::runAfterCopyForTesting();
    return true;
}

bool move(const FolderPlace& from, const FolderPlace& to, const InputIdentity& over)
{
    if (!from.isValid() || !to.isValid())
        return false;
    if (renameInto(from.folder(), from.name().constData(), to, over))
        return true;
    if (errno != EXDEV)
        return false;
    struct stat st;
    const int fd = openRegular(from, &st);
    if (fd < 0)
        return false;
    const bool copied = copyInto(fd, to, st.st_mode & 07777, over);
    ::close(fd);
    if (!copied)
        return false;
    FileUtils::runAfterCopyForTesting();
    // A copy takes a while: a file moved in at the source's path meanwhile is another one and stays.
    if (from.identity().sameFile(InputIdentity::of(st)))
        ::unlinkat(from.folder(), from.name().constData(), 0);
    return true;
}

bool remove(const FolderPlace& place)
{
    return place.isValid() && ::unlinkat(place.folder(), place.name().constData(), 0) == 0;
}

}  // namespace infolder
