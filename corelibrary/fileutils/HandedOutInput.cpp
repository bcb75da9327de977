/*
 * Writes a file's identity into an output file name and reads it back. Identity::of() reduces a
 * stat result to four numbers, taggedOutputPath() puts them in hexadecimal behind the stem, and
 * parseOutputPath() recovers them or says why there are none. Both directions rely on kTag and on
 * the same order of fields, so they must change together.
 */
#include "fileutils/HandedOutInput.h"

#include <QStringList>

#include <sys/stat.h>

namespace handedout {

namespace {
const QString kTag = QStringLiteral(".in-");

// The folder part with its slash, and the file name.
int nameStart(const QString& path) { return path.lastIndexOf(QLatin1Char('/')) + 1; }
}  // namespace

Identity Identity::of(const struct stat& st)
{
    Identity id;
    id.device = quint64(st.st_dev);
    id.inode = quint64(st.st_ino);
    id.size = qint64(st.st_size);
    // One number of nanoseconds since the epoch: 5 s and 20 ns give 5000000020.
    id.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

QString taggedOutputPath(const QString& tempPath, const Identity* held, const QString& suffix)
{
    if (tempPath.isEmpty())
        return tempPath;
    // Searching from the file name on keeps the dot of a folder, as in "/a.b/job", from cutting
    // the path there.
    const int start = nameStart(tempPath);
    // The reserved stem has no dot: everything from its first dot on was added to it.
    const int dot = tempPath.indexOf(QLatin1Char('.'), start);
    QString path = dot < 0 ? tempPath : tempPath.left(dot);
    path += kTag;
    if (held) {
        // Cast to quint64, a negative time is written without a minus sign, which
        // parseOutputPath() would take for a separator.
        path += QStringLiteral("%1-%2-%3-%4")
                    .arg(held->device, 0, 16)
                    .arg(held->inode, 0, 16)
                    .arg(quint64(held->size), 0, 16)
                    .arg(quint64(held->modifiedNs), 0, 16);
    } else {
        path += QStringLiteral("none");
    }
    if (!suffix.isEmpty())
        path += QLatin1Char('.') + suffix;
    return path;
}

Said parseOutputPath(const QString& outputPath, Identity* held)
{
    const QString name = outputPath.mid(nameStart(outputPath));
    const int at = name.indexOf(kTag);
    if (at < 0)
        return Said::Nothing;
    const int begin = at + kTag.size();
    const int end = name.indexOf(QLatin1Char('.'), begin);
    const QString tag = name.mid(begin, end < 0 ? -1 : end - begin);
    if (tag == QLatin1String("none"))
        return Said::NoFile;
    const QStringList parts = tag.split(QLatin1Char('-'));
    if (parts.size() != 4)
        return Said::NoFile;   // unreadable: nothing to compare with, so nothing is taken
    bool ok[4] = {};
    Identity id;
    id.device = parts[0].toULongLong(&ok[0], 16);
    id.inode = parts[1].toULongLong(&ok[1], 16);
    id.size = qint64(parts[2].toULongLong(&ok[2], 16));
    id.modifiedNs = qint64(parts[3].toULongLong(&ok[3], 16));
    if (!(ok[0] && ok[1] && ok[2] && ok[3]))
        return Said::NoFile;
    if (held)
        *held = id;
    return Said::File;
}

}  // namespace handedout
