#pragma once
// The server's record of one input file on its way through a worker: the paths its channel chose,
// a copy of every per-channel switch, the status machine, the worker's reported results and the
// retry and cool-off state. Jobs live on the main thread and are held as QSharedPointer with
// QObject::deleteLater as deleter (makeJobPointer), by the channel, the scheduler and the worker.

#include "channels/FileType.h"
#include "channels/FolderPlace.h"
#include "logging/Logger.h"
#include "messages/JobSettings.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

class Channel;
class JobAssignmentMessage;
class JobStatusMessage;
class MarkChannel;

class Job : public QObject
{
    Q_OBJECT
public:
    enum class Status : qint32 {
        Waiting = 0,
        Processing = 2,
        Succeeded = 3,
        Failed = 4,
        Rejected = 6,
        Skipped = 7,
        PdfUnpacked = 8,
        PdfRepackStarted = 9,
        PdfImagesDone = 10,
    };
    Q_ENUM(Status)

    Job();
    ~Job() override;

    virtual void toJobAssignmentMessage(JobAssignmentMessage& message) = 0;
    // The end-of-job moves. doSucceed and doSkip answer whether the output is in place; when it is
    // not, the job ends Failed instead of Succeeded or Skipped so that it is retried and then
    // rejected, never lost nor left in the input.
    virtual void doReject() = 0;
    virtual bool doSucceed() = 0;
    virtual bool doSkip();
    // Makes sure the temporary output the worker writes to has a name; false when none can be
    // reserved (the job then fails without a worker).
    virtual bool reserveOutput() { return true; }

    QUuid id() const { return m_id; }
    Status status() const { return m_status; }
    void setStatus(Status status);
    void succeed() { setStatus(Status::Succeeded); }
    void fail() { setStatus(Status::Failed); }
    void reject() { setStatus(Status::Rejected); }
    void skip() { setStatus(Status::Skipped); }
    void processing() { setStatus(Status::Processing); }
    void retry();
    bool isRetry() const { return m_retryCount > 0; }
    int retryCount() const { return m_retryCount; }
    // The input is no longer what the failed attempts had: those failures do not count toward its
    // rejection.
    void forgiveEarlierFailures() { m_retryCount = 0; }
    // Made not cool; after the cool-off the job is cool again and emits cooledOff().
    virtual void coolOff();
    bool isCool() const { return m_cool; }
    bool isFinished() const;
    static bool isFinishedStatus(Status status);

    bool hasAcceptedFileType() const;
    bool isRawJob() const;
    bool isLocalJob() const;
    bool isPdfUnpackJob() const;
    QString actualOutputFilePath() const;

    QString inputFilePath() const { return m_inputFilePath; }
    void setInputFilePath(const QString& path) { m_inputFilePath = path; }
    QString outputFilePath() const { return m_outputFilePath; }
    void setOutputFilePath(const QString& path) { m_outputFilePath = path; }
    QString rejectedFilePath() const { return m_rejectedFilePath; }
    void setRejectedFilePath(const QString& path) { m_rejectedFilePath = path; }
    QString originalFilePath() const { return m_originalFilePath; }
    void setOriginalFilePath(const QString& path) { m_originalFilePath = path; }
    // The channel's folders the job's files lie under (watched input, output, originals, rejected,
    // glare folders): below them the job reaches nothing through a symbolic link.
    QStringList channelFolders() const { return m_channelFolders; }
    void setChannelFolders(const QStringList& folders) { m_channelFolders = folders; }
    // The channel's folders as it started with them: the job's places are reached from those, and
    // a job whose channel's folder path names another folder now touches nothing.
    void setHeldFolders(std::shared_ptr<const HeldFolders> held) { m_heldFolders = std::move(held); }
    // The per-channel switches the job takes to its worker.
    const JobSettings& settings() const { return m_settings; }
    QString presetGroup() const { return m_settings.presetGroup; }
    QString presetName() const { return m_settings.presetName; }
    void setPreset(const QString& group, const QString& name);
    int jpegQuality() const { return m_settings.jpegQuality; }
    void setJpegQuality(int quality) { m_settings.jpegQuality = quality; }
    int colorSpaceMode() const { return m_settings.colorSpaceMode; }
    void setColorSpaceMode(int mode) { m_settings.colorSpaceMode = mode; }
    QDateTime queueEntrance() const { return m_queueEntrance; }
    void setQueueEntrance(const QDateTime& time) { m_queueEntrance = time; }
    Logger* logger() const { return m_logger; }
    void setLogger(Logger* logger);
    // The channel that made the job, or null once that channel was deleted: a job can outlive its
    // channel in a worker or in the dispatcher's set-aside list.
    Channel* channel() const;
    void setChannel(Channel* channel);
    // Told by the channel as it goes: the job's later lines, its outcome among them, go to the
    // channel's log file by name, as the channel's logging switch and level last stood.
    void outliveChannel(const QString& channelName, bool loggingEnabled, Logger::Level level);
    ContentRejection contentRejection() const { return m_settings.contentRejection; }
    void setContentRejection(ContentRejection mode) { m_settings.contentRejection = mode; }
    void setAcceptedFileTypes(FileTypes types) { m_acceptedFileTypes = types; }
    void setHelperChannel(MarkChannel* channel);
    QStringList packFiles() const { return m_packFiles; }
    void setPackFiles(const QStringList& files) { m_packFiles = files; }
    int skippedExtractedImageCount() const { return m_skippedExtractedImageCount; }
    void setSkippedExtractedImageCount(int count) { m_skippedExtractedImageCount = count; }
    bool useScenePreset() const { return m_settings.useScenePreset; }
    void setUseScenePreset(bool on) { m_settings.useScenePreset = on; }
    int detectedSceneId() const { return m_detectedSceneId; }
    void setDetectedSceneId(int id) { m_detectedSceneId = id; }
    QString appliedPresetName() const { return m_appliedPresetName; }
    void setAppliedPresetName(const QString& name) { m_appliedPresetName = name; }
    int skinToneID() const { return m_skinToneID; }
    void setSkinToneID(int id) { m_skinToneID = id; }
    bool useCropPreset() const { return m_settings.useCropPreset; }
    void setUseCropPreset(bool on) { m_settings.useCropPreset = on; }
    QString cropPresetName() const { return m_settings.cropPresetName; }
    void setCropPresetName(const QString& name) { m_settings.cropPresetName = name; }
    ResizeMode resizeMode() const { return m_settings.resizeMode; }
    void setResizeMode(ResizeMode mode) { m_settings.resizeMode = mode; }
    int resizeValue() const { return m_settings.resizeValue; }
    void setResizeValue(int value) { m_settings.resizeValue = value; }
    bool useCorrection() const { return m_settings.useCorrection; }
    void setUseCorrection(bool on) { m_settings.useCorrection = on; }
    bool removeBackground() const { return m_settings.removeBackground; }
    void setRemoveBackground(bool on) { m_settings.removeBackground = on; }
    QString bgColor() const { return m_settings.bgColor; }
    void setBgColor(const QString& color) { m_settings.bgColor = color; }
    QString bgFileKey() const { return m_settings.bgFileKey; }
    void setBgFileKey(const QString& key) { m_settings.bgFileKey = key; }
    bool removeGlassesGlare() const { return m_settings.removeGlassesGlare; }
    void setRemoveGlassesGlare(bool on) { m_settings.removeGlassesGlare = on; }
    bool detectGlassesGlare() const { return m_settings.detectGlassesGlare; }
    void setDetectGlassesGlare(bool on) { m_settings.detectGlassesGlare = on; }
    bool saveDetectedGlassesGlare() const { return m_settings.saveDetectedGlassesGlare; }
    void setSaveDetectedGlassesGlare(bool on) { m_settings.saveDetectedGlassesGlare = on; }
    QString detectedGlassesGlareDirectory() const { return m_settings.detectedGlassesGlareDirectory; }
    void setDetectedGlassesGlareDirectory(const QString& dir);
    bool saveRemovedGlassesGlare() const { return m_settings.saveRemovedGlassesGlare; }
    void setSaveRemovedGlassesGlare(bool on) { m_settings.saveRemovedGlassesGlare = on; }
    QString removedGlassesGlareDirectory() const { return m_settings.removedGlassesGlareDirectory; }
    void setRemovedGlassesGlareDirectory(const QString& dir);
    QString cloudApiKey() const { return m_settings.cloudApiKey; }
    void setCloudApiKey(const QString& key) { m_settings.cloudApiKey = key; }
    int getRemoveGlaresCount() const { return m_removeGlaresCount; }
    void setRemoveGlaresCount(int count) { m_removeGlaresCount = count; }
    int getRemoveGlaresTotalCount() const { return m_removeGlaresTotalCount; }
    void setRemoveGlaresTotalCount(int count) { m_removeGlaresTotalCount = count; }
    int getDetectedGlaresCount() const { return m_detectedGlaresCount; }
    void setDetectedGlaresCount(int count) { m_detectedGlaresCount = count; }
    bool aiUpscaleEnabled() const { return m_settings.aiUpscaleEnabled; }
    void setAiUpscaleEnabled(bool on) { m_settings.aiUpscaleEnabled = on; }
    QString aiUpscaleModel() const { return m_settings.aiUpscaleModel; }
    void setAiUpscaleModel(const QString& model) { m_settings.aiUpscaleModel = model; }
    AiUpscaleMethod aiUpscaleMethod() const { return m_settings.aiUpscaleMethod; }
    void setAiUpscaleMethod(AiUpscaleMethod method) { m_settings.aiUpscaleMethod = method; }
    int aiUpscaleValue() const { return m_settings.aiUpscaleValue; }
    void setAiUpscaleValue(int value) { m_settings.aiUpscaleValue = value; }
    bool hasNetowrkError() const { return m_networkError; }
    void setNetowrkError(bool on) { m_networkError = on; }
    bool hasBgFileNotAvailableError() const { return m_bgFileNotAvailableError; }
    void setBgFileNotAvailableError(bool on) { m_bgFileNotAvailableError = on; }
    QString latestRemoteJobStatusUrl() const { return m_latestRemoteJobStatusUrl; }
    void setLatestRemoteJobStatusUrl(const QString& url) { m_latestRemoteJobStatusUrl = url; }
    QString latestAiUpscaleStatusUrl() const { return m_latestAiUpscaleStatusUrl; }
    void setLatestAiUpscaleStatusUrl(const QString& url) { m_latestAiUpscaleStatusUrl = url; }

public slots:
    void processMessage(JobStatusMessage* message);

signals:
    void statusChanged(Job::Status status);
    void finished();
    void cooledOff();

protected:
    // Writes to the job's channel log; once the channel is gone, to its log file by name
    // (outliveChannel), or nowhere for a job no channel ever handed over.
    void logLine(Logger::Level level, const QString& text) const;
    // Gives `tempPath` a reserved name when it has none; the failure is logged with `code`.
    bool ensureTempOutput(QString& tempPath, const QString& code) const;
    // Where a file passed through unchanged goes: `wanted`, unless another file is there (not these
    // very bytes), which is kept and the input takes a free name beside it, with a line saying so.
    // `over` is the file under the name chosen that holds these very bytes, which may be replaced
    // (unknown when none).
    QString passThroughDestination(const QString& wanted, InputIdentity* over) const;
    // Whether anything is at `path` reached within the channel's folders: nothing behind a link
    // below them is looked at.
    bool isTakenInFolders(const QString& path) const;
    // The first free name for `wanted`, numbered as freeFilePath does, looked for within the
    // channel's folders.
    QString freePathInFolders(const QString& wanted) const;
    // Puts a file at `path` with `place`, which replaces only the file `over` looked at there and
    // else fails with errno EEXIST; where another file took the name after it was looked at, the
    // next free name beside it is taken instead and `tell` says so (the name wanted, the one
    // taken). The path the file took, or empty when it could not be put anywhere.
    QString placeBesideTaken(QString path, InputIdentity over, const std::function<bool(const FolderPlace&, const InputIdentity& over)>& place,
                             const std::function<void(const QString& wanted, const QString& chosen)>& tell) const;
    // The Msg1220 line: the output name `wanted` held another file, and the input's output or
    // passed-through file is written as `chosen`.
    void tellOutputNameTaken(const QString& wanted, const QString& chosen) const;
    // `path` reached within the channel's folders, its missing folders created when asked.
    FolderPlace placeOf(const QString& path, bool createFolders) const;
    // Whether the files at `a` and `b`, each reached within the channel's folders, hold the same
    // bytes (links do not count).
    bool sameBytesInFolders(const QString& a, const QString& b) const;
    // Whether one of `paths` leads out of the channel's folders (a link or a file where a folder
    // should be, on the way): each that does is named in the log with the job's input.
    bool leavesFolders(const QStringList& paths) const;
    // Logs that `place` could not be reached within the channel's folders.
    void logOutsideFolders(const FolderPlace& place) const;
    // The output's folder and name with the input's own suffix: the bytes passed through are the
    // input's, whatever kind of file the correction would have written.
    QString passThroughPath() const;

private:
    void applyStatus(Status status);
    void handOverUnpackedImages(const QStringList& images);
    void leaveOutRejectedImages(const QStringList& rejected);

    QUuid m_id;
    Status m_status = Status::Waiting;
    QString m_inputFilePath;
    QString m_outputFilePath;
    QString m_rejectedFilePath;
    QString m_originalFilePath;
    QStringList m_channelFolders;
    std::shared_ptr<const HeldFolders> m_heldFolders;
    JobSettings m_settings;
    QDateTime m_queueEntrance;
    Logger* m_logger;
    QPointer<Channel> m_channel;
    struct FormerChannelLog {
        QString name;
        bool enabled = false;
        Logger::Level level = Logger::Level::Error;
    };
    FormerChannelLog m_formerChannelLog;
    int m_retryCount = 0;
    bool m_cool = true;
    FileTypes m_acceptedFileTypes = defaultAcceptedFileTypes();
    QPointer<MarkChannel> m_helperChannel;
    QStringList m_packFiles;
    // Unpacked images the helper channel rejected: they stay in the PDF as they were.
    int m_rejectedUnpackedCount = 0;
    bool m_everyUnpackedRejected = false;
    int m_skippedExtractedImageCount = 0;
    int m_detectedSceneId = -1;
    QString m_appliedPresetName;
    int m_skinToneID = 0;
    int m_removeGlaresCount = 0;
    int m_removeGlaresTotalCount = 0;
    int m_detectedGlaresCount = 0;
    bool m_networkError = false;
    bool m_bgFileNotAvailableError = false;
    QString m_latestRemoteJobStatusUrl;
    QString m_latestAiUpscaleStatusUrl;
};

Q_DECLARE_METATYPE(Job::Status)

// A job owned by a shared pointer whose deleter defers the deletion to the event loop, so that a
// job can let go of itself from inside one of its own signals.
template <typename T>
QSharedPointer<Job> makeJobPointer(T* job)
{
    return QSharedPointer<Job>(job, &QObject::deleteLater);
}

// The suffix of a path's file name (text after its last dot), as the job rules read it.
QString jobFileSuffix(const QString& path);
