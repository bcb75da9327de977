#pragma once
// The hot-folder channel: watches one input tree, takes files that stopped changing (scanned on a
// pool thread), queues them and turns them one at a time into WatchJobs for the scheduler. At the
// end of a job it logs, counts, retries once, and tidies the emptied folders of the tree.

#include "channels/Channel.h"
#include "channels/FolderPlace.h"
#include "channels/WatchScan.h"

#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QHash>
#include <QSet>
#include <QList>
#include <QSharedPointer>
#include <QTimer>

#include <memory>

class QXmlStreamReader;

class WatchChannel : public Channel
{
    Q_OBJECT
public:
    enum class MonitoringMode : int { Auto = 0, TriggerFile = 1 };
    // Lines naming entries no job takes (links, FIFOs, empty files ...), at most this many a
    // minute; the entries beyond are counted and told in one line when the minute is over.
    // Whoever can write the folder can make entries without end, and the channel's log must keep
    // its history.
    static constexpr int NeverTakenLinesPerMinute = 50;
    static constexpr qint64 NeverTakenIntervalMs = 60000;

    explicit WatchChannel(QObject* parent = nullptr);
    ~WatchChannel() override;

    void toXml(QXmlStreamWriter& writer, ChannelSecrets secrets = ChannelSecrets::Include) const override;
    void writeXmlVersion2(QXmlStreamWriter& writer, ChannelSecrets secrets = ChannelSecrets::Include) const;
    static WatchChannel* fromXml(QXmlStreamReader& reader, PresetLookup* presetManager);
    void readXmlVersion2(QXmlStreamReader& reader, PresetLookup* presetManager);
    void readXmlVersion1(QXmlStreamReader& reader, PresetLookup* presetManager);

    bool hasPendingJobs() const override;
    int pendingJobCount() const override;
    // The files in the input tree that no worker has in hand: what deleting the channel leaves
    // there (hidden files and folders are not counted, as the scan does not take them).
    int inputFilesLeft() const;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return m_enabled; }
    Status status() const override;
    bool isValid(QStringList* errors) const override;
    bool isCoherent(QStringList* errors) const override;
    bool foldersExist() const override;
    bool createFolders() override;
    void addPaths(QStringList paths) override;
    Channel* duplicate() const override;

    QString watchedDirectory() const { return m_watchedDirectory; }
    void setWatchedDirectory(const QString& path);
    MonitoringMode monitoringMode() const { return m_monitoringMode; }
    void setMonitoringMode(MonitoringMode mode);
    QString startTriggerFileName() const { return m_startTriggerFileName; }
    void setStartTriggerFileName(const QString& name);
    QString stopTriggerFileName() const { return m_stopTriggerFileName; }
    void setStopTriggerFileName(const QString& name);
    bool hasJobForFile(const QString& path) const;

    void signalJobsWaiting();

    // The queue of ready files not yet made into jobs, in the order they will be taken.
    QStringList queuedFiles() const { return m_queue; }
    // Scans whose result the channel has taken, and the subfolder paths handed to the file-system
    // watcher so far: a tree that does not change costs the watcher nothing at later scans.
    int completedScanCount() const { return m_completedScans; }
    int subfoldersHandedToWatcher() const { return m_subfoldersHandedToWatcher; }

public slots:
    void scanDirectory();

private:
    void onScanFinished();
    void prepareNewJob() override;
    // A running channel that turns invalid because one of its folders went (moved away, removed,
    // an unmounted share) pauses, and looks again at every scan's interval: once its folders are
    // back and it is valid, it runs again.
    void pauseAsInvalid() override;
    // A folder of the channel whose path names another folder than the one the channel started
    // with (a link or another folder put in its place, there or above it) pauses the channel as a
    // missing one does, until that very folder is back or the channel is started again. True when
    // the channel paused.
    bool pauseIfFolderReplaced();
    // Paused until the folders are back, saying why in `line`.
    void awaitFolders(const QString& line, bool replaced);
    void lookForFolders();
    void checkWatchedFolder(Job* job);
    void onJobFinished(Job* job);
    void removeEmptyFolders(Job* job);
    void completeTriggerFolders(Job* job);
    // A folder of the watched tree that could not be removed; one kept for its hidden files only
    // is no fault (Verbose), anything else is (Error).
    void logFolderKept(const QString& folder);
    void forgetFinishedJob(Job* job);
    void rememberLeftover(Job* job);
    bool isUnchangedLeftover(const QString& path);
    void reportUndecodableNames(const QList<QByteArray>& paths);
    void reportEntriesNeverTaken(const ScanResult& result);
    // Watches the subfolders of the tree the scan found: the new ones are added, the gone ones
    // removed, the rest left alone.
    void watchSubfolders(const QStringList& folders);
    void unwatchSubfolder(const QString& folder);
    // Writes one never-taken line within the minute's limit; counts it otherwise.
    void logNeverTaken(const QString& line, qint64 now);
    void endNeverTakenMinuteIfOver(qint64 now);

    QString m_watchedDirectory;
    MonitoringMode m_monitoringMode = MonitoringMode::Auto;
    QString m_startTriggerFileName;
    QString m_stopTriggerFileName;
    bool m_waitingForTrigger = false;
    QList<QSharedPointer<Job>> m_recentlyFinished;
    QStringList m_queue;
    QHash<QString, QDateTime> m_entrance;
    QHash<QString, ReadyStamp> m_readyStamps;   // size and time of each queued file when found ready
    QDateTime m_lastScanStart;
    int m_notReadyCount = 0;
    QFileSystemWatcher* m_watcher;
    QSet<QString> m_watchedSubfolders;
    int m_completedScans = 0;
    int m_subfoldersHandedToWatcher = 0;
    QTimer* m_rescanTimer;
    bool m_enabled = false;
    bool m_awaitingFolders = false;   // paused by a missing folder, not by anyone's choice
    bool m_awaitingReplacedFolder = false;   // ... by a folder another one took the place of
    // The folders as the channel last started with them: its scans' files and its jobs' places are
    // reached from these.
    std::shared_ptr<const HeldFolders> m_heldFolders;
    int m_retryLimit = 1;
    QFutureWatcher<ScanResult*>* m_scanWatcher;
    ScanData* m_scanData;

    // Inputs still in the watched tree after their job ended (a removal or move that failed), with
    // the size and time they had then: they are not queued again while they stay unchanged.
    struct Leftover {
        qint64 size = 0;
        qint64 modifiedMs = 0;
    };
    QHash<QString, Leftover> m_leftovers;
    // Entries whose names no path of ours can reach, already logged.
    QSet<QByteArray> m_undecodableNames;
    // Links, FIFOs, sockets, devices and empty files, already logged.
    QSet<QString> m_notRegularEntries;
    QSet<QString> m_emptyFiles;
    // The minute of never-taken lines under way (its start on a steady clock, or -1), its lines,
    // and the entries counted beyond them.
    qint64 m_neverTakenMinuteStart = -1;
    int m_neverTakenLines = 0;
    qint64 m_neverTakenUnnamed = 0;
};
