#include "channels/FreeFilePath.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
// The longest file name the file systems in use take, in bytes of the name's encoding.
constexpr int kNameMax = 255;

// Drops the last whole character.
void chopCharacter(QString& text) { text.chop(text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate() ? 2 : 1); }

// stem + tag + ending, the stem shortened by whole characters where the name would pass the
// limit: a photograph whose own name nearly fills it must still find a free name beside another,
// not fail to be filed at all. Where the ending leaves no room for the tag beside the stem's first
// character (a suffix of hundreds of characters), the ending gives up characters at its end too,
// its dot kept.
QString fittedName(QString stem, const QString& tag, QString ending)
{
    const auto size = [&] { return QFile::encodeName(stem + tag + ending).size(); };
    while (stem.size() > 2 && size() > kNameMax)
        chopCharacter(stem);
    if (stem.size() == 2 && !stem.at(1).isLowSurrogate() && size() > kNameMax)
        chopCharacter(stem);
    while (ending.size() > 1 && size() > kNameMax)
        chopCharacter(ending);
    while (!stem.isEmpty() && size() > kNameMax)
        chopCharacter(stem);
    return stem + tag + ending;
}
}  // namespace

namespace {
// A mark as stored: this prefix, the caller's value, the file's size and the SHA-256 of its bytes,
// separated by ':'. A mark without them (written by an older server) cannot tell whether the file
// was edited since, and counts as none.
constexpr char kMarkPrefix[] = "2:";

// The regular file at `path`, opened without following a link; -1 otherwise.
int openRegular(const QString& path, struct stat* st)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The SHA-256 of what the descriptor holds, in hex; empty when it cannot be read whole.
QByteArray digestOf(int fd)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return QByteArray();
        if (n == 0)
            break;
        hash.addData(buffer, int(n));
        offset += n;
    }
    return hash.result().toHex();
}
}  // namespace

void setFilingMark(int fd, const char* name, const QByteArray& value)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return;
    const QByteArray digest = digestOf(fd);
    if (!digest.isEmpty()) {
        const QByteArray mark = kMarkPrefix + value + ':' + QByteArray::number(qint64(st.st_size)) + ':' + digest;
        ::fsetxattr(fd, name, mark.constData(), size_t(mark.size()), 0);
    }
}

void setFilingMark(const QString& path, const char* name, const QByteArray& value)
{
    struct stat st {};
    const int fd = openRegular(path, &st);
    if (fd < 0)
        return;
    setFilingMark(fd, name, value);
    ::close(fd);
}

QByteArray filingMark(const QString& path, const char* name)
{
    struct stat st {};
    const int fd = openRegular(path, &st);
    if (fd < 0)
        return QByteArray();
    QByteArray mark;
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size > 0) {
        mark.resize(int(size));
        const ssize_t n = ::fgetxattr(fd, name, mark.data(), size_t(mark.size()));
        mark.truncate(n > 0 ? int(n) : 0);
    }
    QByteArray value;
    const int digestAt = mark.lastIndexOf(':');
    const int sizeAt = digestAt > 0 ? mark.lastIndexOf(':', digestAt - 1) : -1;
    const int prefix = int(qstrlen(kMarkPrefix));
    if (mark.startsWith(kMarkPrefix) && sizeAt >= prefix) {
        bool sized = false;
        const qint64 markedSize = mark.mid(sizeAt + 1, digestAt - sizeAt - 1).toLongLong(&sized);
        // Still the bytes that were marked: an edit in place (a copy over it, an editor) keeps
        // the attribute but not the bytes, and the file is then the user's.
        if (sized && markedSize == qint64(st.st_size) && digestOf(fd) == mark.mid(digestAt + 1))
            value = mark.mid(prefix, sizeAt - prefix);
    }
    ::close(fd);
    return value;
}

bool isTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool sameBytes(const QString& a, const QString& b)
{
    struct stat st {};
    const int fa = openRegular(a, &st);
    return sameBytesThenClose(fa, fa < 0 ? -1 : openRegular(b, &st));
}

bool sameBytesThenClose(int a, int b)
{
    const bool same = a >= 0 && b >= 0 && sameBytes(a, b);
    if (a >= 0)
        ::close(a);
    if (b >= 0)
        ::close(b);
    return same;
}

bool sameBytes(int a, int b)
{
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size)
        return false;
    std::vector<char> ba(1 << 20);
    std::vector<char> bb(1 << 20);
    for (off_t offset = 0; offset < sa.st_size;) {
        const ssize_t na = ::pread(a, ba.data(), ba.size(), offset);
        const ssize_t nb = ::pread(b, bb.data(), bb.size(), offset);
        if (na <= 0 || na != nb || std::memcmp(ba.data(), bb.data(), size_t(na)) != 0)
            return false;
        offset += na;
    }
    return true;
}

QString freeFilePath(const QString& wanted) { return freeFilePath(wanted, {}); }

QString freeFilePath(const QString& wanted, const std::function<bool(const QString&)>& alsoTaken)
{
    return firstFreePath(wanted, [&alsoTaken](const QString& path) { return isTaken(path) || (alsoTaken && alsoTaken(path)); });
}

QString firstFreePath(const QString& wanted, const std::function<bool(const QString&)>& taken)
{
    if (!taken(wanted))
        return wanted;
    const QFileInfo info(wanted);
    // A name that is all suffix (".profile") or has none keeps it whole before the number.
    QString stem = info.completeBaseName();
    QString ending = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    if (stem.isEmpty()) {
        stem = info.fileName();
        ending.clear();
    }
    const QString folder = info.path() + QLatin1Char('/');
    for (int n = 2;; ++n) {
        const QString candidate = folder + fittedName(stem, QStringLiteral(" (%1)").arg(n), ending);
        if (!taken(candidate))
            return candidate;
    }
}
