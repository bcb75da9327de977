#pragma once
// The hot-folder scan: a walk of the watched tree on a pool thread that finds the files that
// stopped changing, the trigger-file rules that decide which folders may be taken, and the merge
// of a finished scan into the channel's queue. The scan compares its ready files with the queue
// as it was when the scan started, so that the main thread only applies the differences.

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <memory>

// What a scan needs of the channel, copied when the scan starts.
struct WatchScanSettings
{
    QString watchedDirectory;
    bool triggerFileMode = false;
    QString startTriggerFileName;
    QString stopTriggerFileName;
    QStringList queue;         // the channel's queue when the scan started
    QSet<QString> unstamped;   // queued paths without a ready stamp: measured, never listed on trust
    bool freshQueue = false;   // queue and entrance table were empty: new files go oldest first
};

// One file as the scans have seen it.
struct scanFileState
{
    quint32 seenScan = 0;      // the scan that met it last: entries the latest scan missed are dropped
    qint64 lastChangeMs = 0;   // first sighting or last change of size or modification time (monotonic clock)
    qint64 size = 0;
    qint64 modifiedMs = 0;     // modification time at that moment
    quint32 queuedScan = 0;    // the scan that found this path in the queue
    int queuedIndex = -1;      // its place in that queue
    quint32 readyScan = 0;     // the scan that found this file ready
    bool emptyAfterWait = false;   // still 0 bytes when looked at again after the zero-size wait
};

// State shared by a channel and its scan task; the task holds the mutex while it runs.
struct ScanData
{
    QMutex mutex;
    QHash<QString, scanFileState> files;
    quint32 scanNumber = 0;
};

// Size and modification time of a file when the scan found it ready.
struct ReadyStamp
{
    qint64 size = 0;
    qint64 modifiedMs = 0;
    bool operator==(const ReadyStamp& o) const { return size == o.size && modifiedMs == o.modifiedMs; }
};

struct ScanResult
{
    QStringList readyFiles;    // in walk order
    QStringList folders;       // every non-hidden sub-folder
    bool waitingForTrigger = false;
    bool folderExists = true;
    int notReadyCount = 0;
    // Entries whose names are not valid in the file-name encoding (native path bytes): no path of
    // ours can reach them, so they are neither measured nor descended into.
    QList<QByteArray> undecodable;
    // Entries that are never taken: links, FIFOs, sockets and devices (path, what it is; none is
    // opened), and files that stayed empty for a whole zero-size wait.
    QList<QPair<QString, QString>> notRegular;
    QStringList emptyFiles;
    // The merge, prepared against the queue the scan started with.
    QStringList stillQueued;   // queued paths that are still ready, in queue order
    QStringList newlyReady;    // ready paths that were not queued, in the order to append them
    QVector<ReadyStamp> newlyReadyStamps;   // beside newlyReady
    QStringList noLongerReady; // queued paths that are gone or no longer ready
    QHash<QString, ReadyStamp> restamped;   // queued paths measured again and found ready
};

namespace watchscan {

// Seconds a file of `size` bytes must keep its size and time before it is taken: size / 7,000,000
// + 1, or the zero-size wait when it was last seen empty.
qint64 readinessThresholdSeconds(qint64 recordedSize);

// The readiness rule for one file at `nowMs`: a file is ready when, after more than its threshold,
// it still has the non-zero size and the modification time recorded at the last look. A file is
// never ready on first sight, and a look with `nowMs` before the last one (the clock was set back)
// counts as a first sight. `statFile` reads the current size and modification time.
bool isReady(scanFileState& state, bool firstSight, qint64 nowMs,
             const std::function<bool(qint64& size, qint64& modifiedMs)>& statFile);

// Walks the watched tree (hidden files and folders left out, links not followed), applies the
// trigger and readiness rules and prepares the merge. Holds `data`'s mutex throughout.
// A file that was ready at the last scan and is still queued with its ready stamp is listed, not
// measured again: the channel measures it once more when it takes it (stillAsReady), so a large
// queue costs a walk. A queued file without a stamp is measured like any other.
std::unique_ptr<ScanResult> scanWatchedTree(const WatchScanSettings& settings, ScanData& data);

// Applies a finished scan to the queue (main thread), starting from the queue as it is now, not as
// it was when the scan started: a path that left the queue meanwhile (taken, dropped because it
// changed, or the channel paused) stays out, and the next scan measures it again. Queued paths
// still ready keep their place, newly ready ones follow with `scanStart` as their entrance time;
// `skip` names paths that must not be queued now. The entrance table holds exactly the queued paths
// and `stamps` the ready stamp of each. True when the queue changed.
bool applyScan(QStringList& queue, QHash<QString, QDateTime>& entrance, QHash<QString, ReadyStamp>& stamps,
               const ScanResult& result, const QDateTime& scanStart, const std::function<bool(const QString&)>& skip);

// A native path as log text: bytes that do not form valid UTF-8, and control characters, as "\xNN".
QString escapedNativePath(const QByteArray& path);

// The file still has the size and time it had when it was found ready.
bool stillAsReady(const QString& path, const ReadyStamp& stamp);

}  // namespace watchscan
