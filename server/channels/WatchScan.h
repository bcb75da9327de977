#pragma once
// The hot-folder scan: a walk of the watched tree on a pool thread that finds the files that
// stopped changing, the trigger-file rules that decide which folders may be taken, and the merge
// of a finished scan into the channel's queue on the main thread. Kept apart from the channel so
// that both halves can be measured and tested on their own.

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// What a scan needs of the channel, copied when the scan starts.
struct WatchScanSettings
{
    QString watchedDirectory;
    bool triggerFileMode = false;
    QString startTriggerFileName;
    QString stopTriggerFileName;
};

// One file as the scans have seen it.
struct scanFileState
{
    bool seen = false;
    qint64 lastChangeMs = 0;   // first sighting or last change of size or modification time
    qint64 size = 0;
    qint64 modifiedMs = 0;     // modification time at that moment
};

// State shared by a channel and its scan task; the task holds the mutex while it runs.
struct ScanData
{
    QMutex mutex;
    QHash<QString, scanFileState> files;
};

struct ScanResult
{
    QStringList readyFiles;   // in walk order
    QStringList folders;      // every non-hidden sub-folder
    bool waitingForTrigger = false;
    bool folderExists = true;
    int notReadyCount = 0;
};

namespace watchscan {

// Seconds a file of `size` bytes must keep its size and time before it is taken: size / 7,000,000
// + 1, or the zero-size wait when it was last seen empty.
qint64 readinessThresholdSeconds(qint64 recordedSize);

// The readiness rule for one file at `nowMs`: a file is ready when, after more than its threshold,
// it still has the non-zero size and the modification time recorded at the last look. A file is
// never ready on first sight. `statFile` reads the current size and modification time.
bool isReady(QHash<QString, scanFileState>& table, const QString& path, qint64 nowMs,
             const std::function<bool(qint64& size, qint64& modifiedMs)>& statFile);

// Walks the watched tree (hidden files and folders left out) and applies the trigger and readiness
// rules. Holds `data`'s mutex throughout.
std::unique_ptr<ScanResult> scanWatchedTree(const WatchScanSettings& settings, ScanData& data);

// Merges a finished scan's ready files into the queue: queued paths still ready stay in order,
// newly ready ones are appended (oldest birth time first when the queue was empty) with
// `scanStart` as their entrance time; `skip` tells paths that must not be queued now.
QStringList mergeReadyFiles(const QStringList& oldQueue, QHash<QString, QDateTime>& entrance,
                            const QStringList& readyFiles, const QDateTime& scanStart,
                            const std::function<bool(const QString&)>& skip);

}  // namespace watchscan
