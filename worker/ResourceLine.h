#pragma once

#include <QByteArray>
#include <QString>

// The worker's per-job resource line: free and total memory, the process's own memory, and its
// open files against their limit, from /proc and getrlimit. A figure that cannot be had is -1;
// handles, gdi and user objects do not exist here and are always -1.
namespace ResourceLine {

struct Figures {
    qint64 physFreeMB = -1;
    qint64 physTotalMB = -1;
    qint64 footprintMB = -1;
    qint64 openFiles = -1;
    qint64 openFileLimit = -1;
};

// Free memory in MiB from /proc/meminfo text: free plus inactive pages (the pages the system can
// hand out without swapping anything the process world still uses); -1 when either is missing.
qint64 freeMemoryMiB(const QByteArray& meminfo);

// The process's resident plus swapped-out memory in MiB from /proc/self/status text; -1 when the
// resident size is missing.
qint64 footprintMiB(const QByteArray& status);

// Open file descriptors of this process; -1 when they cannot be counted.
qint64 openFileCount();

// The soft limit of open files; -1 when it cannot be read or is unlimited.
qint64 openFileLimit();

Figures current();

// "TWK resources: phys_free=...MB/...MB footprint=...MB handles=-1 gdi=-1 user=-1 fds=.../...
// input=<input>"
QString format(const Figures& figures, const QString& input);

} // namespace ResourceLine
