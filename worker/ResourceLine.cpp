/*
 * Gathers memory and descriptor figures and formats them as one text line. current() reads the
 * /proc texts and hands them to parsers that work on the text alone; format() only prints what it
 * is given. An unknown figure travels as -1 from the parsers to the line.
 */
#include "ResourceLine.h"

#include "environment/Environment.h"

#include <QFile>

#include <dirent.h>
#include <sys/resource.h>

namespace ResourceLine {

namespace {

// The value in kB of a "Key:   1234 kB" line of a /proc text; -1 when the key is missing.
qint64 procKilobytes(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        // The colon is part of the match: "Inactive" must not stop at a line such as
        // "Inactive(anon):".
        if (!line.startsWith(key + ':'))
            continue;
        // "   2048 kB" becomes "2048 kB" and then "2048". An empty rest gives an empty part, which
        // fails to parse and ends as -1.
        const QList<QByteArray> parts = line.mid(key.size() + 1).simplified().split(' ');
        bool ok = false;
        const qint64 value = parts.value(0).toLongLong(&ok);
        return ok && value >= 0 ? value : -1;
    }
    return -1;
}

QByteArray readProcFile(const char* path)
{
    QFile file(QString::fromLatin1(path));
    // /proc files report a size of 0, so they are read to their end rather than by size.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

} // namespace

qint64 freeMemoryMiB(const QByteArray& meminfo)
{
    const qint64 freeKb = procKilobytes(meminfo, "MemFree");
    const qint64 inactiveKb = procKilobytes(meminfo, "Inactive");
    if (freeKb < 0 || inactiveKb < 0)
        return -1;
    // Adds before shifting so that the remainders count: 1536 + 1536 kB is 3 MiB, while shifting
    // each alone would give 2.
    return (freeKb + inactiveKb) >> 10;
}

qint64 footprintMiB(const QByteArray& status)
{
    const qint64 residentKb = procKilobytes(status, "VmRSS");
    if (residentKb < 0)
        return -1;
    const qint64 swappedKb = procKilobytes(status, "VmSwap");
    // A missing VmSwap line counts as no swap, so its -1 must not enter the sum.
    return (residentKb + qMax<qint64>(swappedKb, 0)) >> 10;
}

qint64 openFileCount()
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    qint64 count = 0;
    while (const dirent* entry = readdir(dir)) {
        // Skips "." and ".."; descriptors are listed under their numbers.
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    // The listing itself held one descriptor open.
    --count;
    return count > 0 ? count : -1;
}

qint64 openFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return qint64(limit.rlim_cur);
}

Figures current()
{
    Figures f;
    f.physFreeMB = freeMemoryMiB(readProcFile("/proc/meminfo"));
    const quint64 total = Environment::totalRamBytes();
    f.physTotalMB = total > 0 ? qint64(total >> 20) : -1;
    f.footprintMB = footprintMiB(readProcFile("/proc/self/status"));
    f.openFiles = openFileCount();
    f.openFileLimit = openFileLimit();
    return f;
}

QString format(const Figures& f, const QString& input)
{
    // Each arg() fills the lowest marker left, so the calls must keep this order. The input goes
    // last: a "%7" in its text would otherwise be taken for a marker.
    return QStringLiteral("TWK resources: phys_free=%1MB/%2MB footprint=%3MB handles=%4 gdi=%5 user=%6 "
                          "fds=%7/%8 input=%9")
        .arg(f.physFreeMB)
        .arg(f.physTotalMB)
        .arg(f.footprintMB)
        .arg(-1)
        .arg(-1)
        .arg(-1)
        .arg(f.openFiles)
        .arg(f.openFileLimit)
        .arg(input);
}

} // namespace ResourceLine
