#pragma once
// One batch of a target channel: the files of one submission (a path, a manifest, the images
// unpacked from one PDF), handed out one at a time, with one result per file and a finish file
// written when the last result has arrived.

#include "channels/Job.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

class MarkChannelTask : public QObject
{
    Q_OBJECT
public:
    explicit MarkChannelTask(QObject* parent = nullptr);
    ~MarkChannelTask() override;

    virtual QString takeNextFilePath() = 0;
    virtual bool hasPendingJobs() = 0;
    virtual int pendingJobCount() = 0;
    // The files not yet handed out, in the order they would be.
    virtual QStringList pendingFilePaths() const = 0;
    virtual void setResult(QString path, Job::Status status) = 0;
    virtual bool isFinished() = 0;
    virtual bool writeFinishFile() = 0;
    virtual QString baseDirectory() const = 0;

    QDateTime queueEntrance() const { return m_queueEntrance; }
    QString presetName() const { return m_presetName; }
    void setPresetName(const QString& name) { m_presetName = name; }
    QString presetGroup() const { return m_presetGroup; }
    void setPresetGroup(const QString& group) { m_presetGroup = group; }
    bool useCorrection() const { return m_useCorrection; }
    void setUseCorrection(bool on) { m_useCorrection = on; }
    bool useScenePreset() const { return m_useScenePreset; }
    void setUseScenePreset(bool on) { m_useScenePreset = on; }

signals:
    void finished();

private:
    QDateTime m_queueEntrance;
    QString m_presetName;
    QString m_presetGroup;
    bool m_useCorrection = false;
    bool m_useScenePreset = false;
};

class FileListMarkChannelTask : public MarkChannelTask
{
    Q_OBJECT
public:
    FileListMarkChannelTask(const QStringList& files, QObject* parent = nullptr);

    QString takeNextFilePath() override;
    bool hasPendingJobs() override { return m_taken < m_files.size(); }
    int pendingJobCount() override { return m_files.size() - m_taken; }
    QStringList pendingFilePaths() const override { return m_files.mid(m_taken); }
    void setResult(QString path, Job::Status status) override;
    bool isFinished() override { return m_results == m_files.size(); }
    // Creates the finish file when it is missing. An existing file, or a link in its place, is
    // left as it is: a manifest names this path, and it must not empty a file the server may write.
    bool writeFinishFile() override;
    QString baseDirectory() const override { return m_baseDirectory; }

    void setFinishedFilePath(const QString& path) { m_finishedFilePath = path; }
    QString finishedFilePath() const { return m_finishedFilePath; }
    void setBaseDirectory(const QString& dir) { m_baseDirectory = dir; }
    QStringList files() const { return m_files; }

signals:
    void newJobResult(QString path, Job::Status status);

private:
    const QStringList m_files;
    QString m_finishedFilePath;
    int m_taken = 0;
    int m_results = 0;
    QString m_baseDirectory;
};
