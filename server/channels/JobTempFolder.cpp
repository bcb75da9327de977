#include "channels/JobTempFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace jobtemp {

QString privateFolder(const QString& parent, const QString& instanceKey)
{
    const QByteArray tag = QCryptographicHash::hash(instanceKey.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString folder = parent + QStringLiteral("/lumivo-fleetrun-") + QString::fromLatin1(tag);
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return QString();
    return folder;
}

int collectLeftovers(const QString& folder)
{
    // The reserved name, the tag of the input handed out, the output's suffix, and the worker's
    // six characters of a partial file.
    static const QRegularExpression own(QStringLiteral(
        "^(\\.)?[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}(?:\\.in-(?:none|[0-9a-f]+-[0-9a-f]+-[0-9a-f]+-[0-9a-f]+))?"
        "(\\.[A-Za-z0-9]{1,16})?(?(1)\\.[A-Za-z0-9]{6}|)$"));
    int removed = 0;
    const QDir dir(folder);
    for (const QString& entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks)) {
        if (!own.match(entry).hasMatch())
            continue;
        struct stat st {};
        const QByteArray path = QFile::encodeName(dir.filePath(entry));
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && ::unlink(path.constData()) == 0)
            ++removed;
    }
    return removed;
}

}  // namespace jobtemp
