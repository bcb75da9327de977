#pragma once
// The hot-folder channel: watches one input tree, takes files that stopped changing (scanned on a
// pool thread), queues them and turns them one at a time into WatchJobs for the scheduler. At the
// end of a job it logs, counts, retries once, and tidies the emptied folders of the tree.

#include "channels/Channel.h"
#include "channels/WatchScan.h"

#include <QFileSystemWatcher>
#include <QFutureWatcher>
#include <QHash>
#include <QSet>
#include <QList>
#include <QSharedPointer>
#include <QTimer>

class QXmlStreamReader;

class WatchChannel : public Channel
{
    Q_OBJECT
public:
    enum class MonitoringMode : int { Auto = 0, TriggerFile = 1 };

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

public slots:
    void scanDirectory();

private:
    void onScanFinished();
    void prepareNewJob() override;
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
    QTimer* m_rescanTimer;
    bool m_enabled = false;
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
};
