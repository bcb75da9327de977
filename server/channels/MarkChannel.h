#pragma once
// The target channel: corrects files handed to it (paths, manifests, the images unpacked from a
// PDF on the hidden helper channel) as batches, one MarkJob at a time, retries a failed job up to
// three times and writes each batch's finish file once every file has its result.

#include "channels/Channel.h"
#include "channels/MarkChannelTask.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QSharedPointer>

struct JobConfiguration;
class QXmlStreamReader;

class MarkChannel : public Channel
{
    Q_OBJECT
public:
    enum class OutputMode : int { InPlace = 0, NewFile = 1 };

    explicit MarkChannel(QObject* parent = nullptr);
    ~MarkChannel() override;

    void toXml(QXmlStreamWriter& writer, ChannelSecrets secrets = ChannelSecrets::Include) const override;
    void writeXml(QXmlStreamWriter& writer, ChannelSecrets secrets = ChannelSecrets::Include) const;
    static MarkChannel* fromXml(QXmlStreamReader& reader, PresetLookup* presetManager);
    void readXml(QXmlStreamReader& reader);

    bool hasPendingJobs() const override;
    int pendingJobCount() const override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return m_enabled; }
    Status status() const override;
    bool isValid(QStringList* errors) const override;
    bool isCoherent(QStringList* errors) const override;
    bool foldersExist() const override;
    bool createFolders() override;
    void addPaths(QStringList paths) override;
    Channel* duplicate() const override;

    // A pause the user did not ask for (another server generation runs): the queued batches stay
    // and go on when the channel is started again. `setEnabled(false)` drops them, naming each file.
    void pauseKeepingBatches();

    // The queue is not kept over a stop of the server: names, at Error level, every file still
    // queued, on a worker or waiting to be retried, which stays where it was.
    void nameFilesLeftAtStop();
    // The channel is being deleted: names, at Error level, every file it still holds that no
    // worker has (queued, or waiting to be retried), which stays where it was; returns how many.
    // Jobs on workers go on and log their own outcome.
    int nameFilesLeftAtDeletion();

    // A paused channel drops the path with a line, unless `whilePaused`: then it is queued for
    // the channel's start, as a manifest is.
    void addPath(QString path, bool whilePaused = false);
    void addManifest(const JobConfiguration& manifest, const QString& source);
    FileListMarkChannelTask* addFileList(const QStringList& files);
    bool applyChannelCorrectionConfig(MarkChannelTask* batch) const;

    OutputMode outputMode() const { return m_outputMode; }
    void setOutputMode(OutputMode mode);
    QString completionFileName() const { return m_completionFileName; }
    void setCompletionFileName(const QString& name) { m_completionFileName = name; }

    bool hasQueuedJobs() const;
    void signalJobsWaiting();

private:
    // The files the channel holds and has not filed: its unfinished jobs (those on a worker only
    // with `onWorkers`) and the files of its batches not yet taken up.
    QStringList filesLeft(bool onWorkers) const;
    void prepareNewJob() override;
    void changeEnabled(bool enabled, bool keepBatches);
    void appendBatch(FileListMarkChannelTask* batch);
    void onJobFinished(Job* job);
    void forgetJob(Job* job);
    // In place, the identities (canonical paths) of the files the channel holds and has not
    // filed; in new-file mode none, as a second job there only writes the same output again.
    QSet<QString> heldInputs() const;
    void addOnePath(QString path, QSet<QString>* held, bool whilePaused = false);

    bool m_enabled = false;
    int m_retryLimit = 3;
    QString m_completionFileName = QStringLiteral("finished.txt");
    OutputMode m_outputMode = OutputMode::InPlace;
    QList<MarkChannelTask*> m_batches;
    // Identities already looked up for held files: a channel holding thousands of files that is
    // sent one path at a time would otherwise resolve every one of them again for each path.
    mutable QHash<QString, QString> m_heldIdentities;
};

QString toString(MarkChannel::OutputMode mode);
MarkChannel::OutputMode toOutputMode(const QString& text);
