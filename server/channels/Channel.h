#pragma once
// The abstract base of the two channel kinds, the hot folder (WatchChannel) and the target channel
// (MarkChannel): every setting both share, the cached status and the rule for logging its changes,
// the job counters with their lap readings for the hourly telemetry, and the refresh of the cloud
// key of the channel's replacement background image. Main thread only, apart from the upload of
// that refresh, which runs on the global thread pool.

#include "channels/FileType.h"
#include "channels/PresetLookup.h"
#include "logging/Logger.h"
#include "messages/JobSettingEnums.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>

class ChannelManager;
class CropPresetLookup;
class Job;
class QXmlStreamReader;
class QXmlStreamWriter;

// Whether a channel element carries the user's cloud API key: the channels file does, a channel
// exported to share with others does not.
enum class ChannelSecrets { Include, Omit };

class Channel : public QObject
{
    Q_OBJECT
public:
    enum class Type : qint32 { Watch = 0, Mark = 1 };
    enum class Status : int { Paused = 0, Running = 1, Waiting = 2, Invalid = 3 };
    Q_ENUM(Status)
    enum class OutputFormat : int { Auto = 0, Jpeg = 1 };
    enum class OutputColorSpace : int { Original = 0, Srgb = 1 };

    // The answer of the cloud upload used by the background-key refresh.
    struct UploadResponse {
        bool ok = false;
        QString fileKey;
        QString error;
    };
    // Uploads an image for a cloud key; runs on a pool thread with its own copies of the data.
    using BgImageUploader = std::function<UploadResponse(const QByteArray& image, const QString& apiKey)>;
    // The uploader every channel uses: the cloud client's upload to the main cloud host unless
    // another is set (tests); an empty one puts the cloud client's back.
    static void setBgImageUploader(BgImageUploader uploader);

    ~Channel() override;

    // A new channel without parent from a "channel" element: a target channel for type "mark",
    // a hot-folder channel for any other type or none.
    static Channel* fromXml(QXmlStreamReader& reader, PresetLookup* presetManager);

    // The channels file element (Part of the channels file's own code).
    virtual void toXml(QXmlStreamWriter& writer, ChannelSecrets secrets = ChannelSecrets::Include) const = 0;
    virtual bool hasPendingJobs() const = 0;
    virtual int pendingJobCount() const = 0;
    // The job the channel would hand out next, made on first look and kept until it is taken.
    Job* peekNextJob();
    QSharedPointer<Job> nextJob();
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    virtual Status status() const = 0;
    virtual void setName(const QString& name);
    virtual QString name() const;
    virtual bool isValid(QStringList* errors) const = 0;
    virtual bool isCoherent(QStringList* errors) const = 0;
    virtual bool foldersExist() const = 0;
    virtual bool createFolders() = 0;
    virtual void addPaths(QStringList paths) = 0;
    virtual Channel* duplicate() const = 0;

    Type type() const { return m_type; }

    QString outputDirectory() const { return m_outputDirectory; }
    void setOutputDirectory(const QString& dir);
    QString rejectedDirectory() const { return m_rejectedDirectory; }
    void setRejectedDirectory(const QString& dir);
    QString originalFilesDirectory() const { return m_originalFilesDirectory; }
    void setOriginalFilesDirectory(const QString& dir);
    bool preserveOriginalFiles() const { return m_preserveOriginalFiles; }
    void setPreserveOriginal(bool on) { m_preserveOriginalFiles = on; }
    bool isAutoUpdateStatusEnabled() const { return m_autoUpdateStatus; }
    void setAutoUpdateStatus(bool on);
    bool isAutoStart() const { return m_autoStart; }
    void setAutoStart(bool on) { m_autoStart = on; }
    QString description() const { return m_description; }
    void setDescription(const QString& description);
    bool usePreset() const { return m_usePreset; }
    void setUsePreset(bool on);
    QString presetGroup() const { return m_presetGroup; }
    QString presetName() const { return m_presetName; }
    void setPreset(const QString& group, const QString& name);
    void setPresetGroup(const QString& group);
    void setPresetName(const QString& name);
    OutputFormat outputFormat() const { return m_outputFormat; }
    void setOutputFormat(OutputFormat format) { m_outputFormat = format; }
    OutputColorSpace outputColorSpace() const { return m_outputColorSpace; }
    void setOutputColorSpace(OutputColorSpace space) { m_outputColorSpace = space; }
    int jpegQuality() const { return m_jpegQuality; }
    void setJpegQuality(int quality) { m_jpegQuality = quality; }
    FileTypes acceptedFileTypes() const { return m_acceptedFileTypes; }
    void setAcceptedFileTypes(FileTypes types) { m_acceptedFileTypes = types; }
    ContentRejection contentRejection() const { return m_contentRejection; }
    void setContentRejection(ContentRejection mode) { m_contentRejection = mode; }
    bool isVisible() const { return m_visible; }
    void setVisibility(bool on) { m_visible = on; }
    bool isPersistent() const { return m_persistent; }
    void setPersistent(bool on) { m_persistent = on; }
    bool useCropPreset() const { return m_useCropPreset; }
    void setUseCropPreset(bool on);
    QString cropPresetName() const { return m_cropPresetName; }
    void setCropPresetName(const QString& name);
    PresetLookup* presetManager() const { return m_presetManager; }
    void setPresetManager(PresetLookup* manager);
    ChannelManager* channelManager() const { return m_channelManager; }
    void setChannelManager(ChannelManager* manager);
    CropPresetLookup* cropManager() const { return m_cropManager; }
    void setCropManager(CropPresetLookup* manager) { m_cropManager = manager; }
    ResizeMode resizeMode() const { return m_resizeMode; }
    void setResizeMode(ResizeMode mode) { m_resizeMode = mode; }
    int resizeValue() const { return m_resizeValue; }
    void setResizeValue(int value) { m_resizeValue = value; }
    Logger* logger() const { return m_logger; }
    void setLogger(Logger* logger);
    bool isLoggingEnabled() const { return m_loggingEnabled; }
    void setLoggingEnabled(bool on) { m_loggingEnabled = on; }
    Logger::Level logLevel() const { return m_logLevel; }
    void setLogLevel(Logger::Level level) { m_logLevel = level; }
    bool removeBackground() const { return m_removeBackground; }
    void setRemoveBackground(bool on);
    QString bgColor() const { return m_bgColor; }
    void setBgColor(const QString& color);
    QString bgFileKey() const { return m_bgFileKey; }
    void setBgFileKey(const QString& key) { m_bgFileKey = key; }
    QString bgFileName() const { return m_bgFileName; }
    void setBgFileName(const QString& name) { m_bgFileName = name; }
    QString bgFileBase64() const { return m_bgFileBase64; }
    void setBgFileBase64(const QString& data) { m_bgFileBase64 = data; }
    QDateTime bgFileUploadTimestamp() const { return m_bgFileUploadTimestamp; }
    void setBgFileUploadTimestamp(const QDateTime& time) { m_bgFileUploadTimestamp = time; }
    bool bgFileKeyRefreshInProgress() const { return m_bgFileKeyRefreshInProgress; }
    bool removeGlassesGlare() const { return m_removeGlassesGlare; }
    void setRemoveGlassesGlare(bool on);
    bool detectGlassesGlare() const { return m_detectGlassesGlare; }
    void setDetectGlassesGlare(bool on);
    bool saveDetectedGlassesGlare() const { return m_saveDetectedGlassesGlare; }
    void setSaveDetectedGlassesGlare(bool on);
    QString detectedGlassesGlareDirectory() const { return m_detectedGlassesGlareDirectory; }
    void setDetectedGlassesGlareDirectory(const QString& dir);
    bool saveRemovedGlassesGlare() const { return m_saveRemovedGlassesGlare; }
    void setSaveRemovedGlassesGlare(bool on);
    QString removedGlassesGlareDirectory() const { return m_removedGlassesGlareDirectory; }
    void setRemovedGlassesGlareDirectory(const QString& dir);
    QString cloudApiKey() const { return m_cloudApiKey; }
    void setCloudApiKey(const QString& key) { m_cloudApiKey = key; }
    bool aiUpscaleEnabled() const { return m_aiUpscaleEnabled; }
    void setAiUpscaleEnabled(bool on);
    QString aiUpscaleModel() const { return m_aiUpscaleModel; }
    void setAiUpscaleModel(const QString& model);
    AiUpscaleMethod aiUpscaleMethod() const { return m_aiUpscaleMethod; }
    void setAiUpscaleMethod(AiUpscaleMethod method);
    int aiUpscaleValue() const { return m_aiUpscaleValue; }
    void setAiUpscaleValue(int value);

    bool toggleEnabled();
    QString statusString() const;
    QString untraslatedStatusString() const;
    void updateStatus();

    int processedJobCount() const { return m_processed; }
    int succeededJobCount() const { return m_succeeded; }
    int rejectedJobCount() const { return m_rejected; }
    int autoCropJobCount() const { return m_autoCrop; }
    int resizeJobCount() const { return m_resize; }
    int backgroundRemovalJobCount() const { return m_backgroundRemoval; }
    int glassesGlareRequestedJobCount() const { return m_glareRequested; }
    int glassesGlareSkippedJobCount() const { return m_glareSkipped; }
    int aiUpscaleJobCount() const { return m_aiUpscale; }
    int processedJobCountLap();
    int autoCropJobCountLap();
    int resizeJobCountLap();
    int backgroundRemovalJobCountLap();
    int glassesGlareRequestedJobCountLap();
    int glassesGlareSkippedJobCountLap();
    int aiUpscaleJobCountLap();
    void countProcessedJob();
    void countRejectedJob();
    void countSuccesfulJob(Job* job);
    void countAutoCropJob();
    void countResizeJob();
    void countBackgroundRemovalJob();
    void countAiUpscaleJob();
    void countGlassesGlareJobs(int requested, int skipped);

    // The jobs made and not yet ended: a failed job whose pause is over is retried, and a PDF
    // whose images are done is repacked, before any new job is made.
    QSharedPointer<Job> jobToRetry() const;
    QSharedPointer<Job> jobToContinue() const;
    bool hasJobToRetry() const;
    bool hasJobsToContinue() const;
    bool hasJobNeverStarted() const;
    int retryJobCount() const;

    void copyValues(const Channel* other);
    bool shouldRefreshBgFileKey() const;
    void refreshBgFileKey();
    // Before a new job: a stale key is uploaded again, unless the last try failed only just now.
    void refreshStaleBgFileKey();

signals:
    void jobsWaiting();
    void nameChanged(QString name);
    void descriptionChanged(QString description);
    void presetChanged(QString group, QString name);
    void cropPresetChanged(QString name);
    void isEnabledChanged(bool enabled);
    void directoryConfigurationChanged();
    void statusChanged(Channel::Status status);
    void toolsChanged();
    void processedJobCountChanged(int count);
    void rejectedJobCountChanged(int count);
    void succeededJobCountChanged(int count);
    void pendingJobCountChanged(int count);
    void shouldBeSaved();

protected:
    Channel(Type type, QObject* parent);
    void logChannel(Logger::Level level, const QString& text);
    // The "cannot start" line with the reasons the channel is invalid after it.
    QString cannotStartLine(const QString& code) const;

    // Makes a new job from the channel's own supply (its queue or batches) into m_preparedJob;
    // leaves it empty when there is nothing to make now.
    virtual void prepareNewJob() = 0;
    // The status turned Invalid: the channel pauses.
    virtual void pauseAsInvalid() { setEnabled(false); }
    QSharedPointer<Job> findJob(const std::function<bool(const Job&)>& test) const;

    QSharedPointer<Job> m_preparedJob;   // made, not yet handed out
    QList<QSharedPointer<Job>> m_jobs;   // made and not yet ended

    // Output paths already given to an input of this channel, so that two inputs whose outputs
    // would share a name (a.tif and a.jpg both giving a.jpg) never overwrite each other.
    // What every job of the channel takes from it when it is made: the output settings (logger,
    // quality, colour space, the helper channel for PDF images, crop preset) and the tools.
    void giveJobOutputSettings(Job& job) const;
    void giveJobTools(Job& job) const;
    // The file name of the corrected output of an input: ".png" for a transparent background,
    // ".jpg" (".pdf" for a PDF) when the channel writes JPEG, ".jpg" for RAW inputs, else the
    // input's own name.
    QString outputFileNameFor(const QString& inputPath) const;
    // The cloud status addresses of a job that succeeded or failed, to the channel's log.
    void logJobStatusUrls(Job* job);

    // A converted output (a.tif giving a.jpg) also yields to a file of its name beside the input,
    // which is that file's own output name (and, in place, the file itself).
    // With `filesThereTaken` (a target channel writing new files) a file already at a name no job
    // of this run was given is taken as well, unless a job placed it from this very input: the
    // names given before a restart are known only from what is on disk.
    QString claimOutputPath(const QString& outputPath, const QString& inputPath, bool filesThereTaken = false);

private:
    void prepareNextJob();
    bool setDirectory(QString& field, const QString& dir);
    static int lap(int count, int& mark);

    Type m_type;
    QString m_outputDirectory;
    QString m_rejectedDirectory;
    QString m_originalFilesDirectory;
    bool m_preserveOriginalFiles = false;
    Status m_cachedStatus = Status::Invalid;
    // The cached status starts as Invalid: a channel invalid from the start would never say why.
    bool m_statusReported = false;
    bool m_autoUpdateStatus = false;
    bool m_autoStart = false;
    int m_processed = 0, m_processedMark = 0, m_succeeded = 0, m_rejected = 0;
    int m_autoCrop = 0, m_autoCropMark = 0, m_resize = 0, m_resizeMark = 0;
    int m_backgroundRemoval = 0, m_backgroundRemovalMark = 0;
    int m_glareRequested = 0, m_glareRequestedMark = 0, m_glareSkipped = 0, m_glareSkippedMark = 0;
    QString m_name;
    QString m_description;
    bool m_usePreset = false;
    QString m_presetGroup;
    QString m_presetName;
    OutputFormat m_outputFormat = OutputFormat::Auto;
    OutputColorSpace m_outputColorSpace = OutputColorSpace::Original;
    int m_jpegQuality = 93;
    FileTypes m_acceptedFileTypes = defaultAcceptedFileTypes();
    ContentRejection m_contentRejection = ContentRejection::Clipart;
    bool m_visible = true;
    bool m_persistent = true;
    bool m_useCropPreset = false;
    QString m_cropPresetName;
    QPointer<PresetLookup> m_presetManager;
    ChannelManager* m_channelManager = nullptr;
    CropPresetLookup* m_cropManager = nullptr;
    ResizeMode m_resizeMode = ResizeMode::None;
    int m_resizeValue = 0;
    Logger* m_logger;
    bool m_loggingEnabled = true;
    Logger::Level m_logLevel = Logger::Level::Finished;
    bool m_removeBackground = false;
    QString m_bgColor;
    QString m_bgFileKey;
    QString m_bgFileName;
    QString m_bgFileBase64;
    QDateTime m_bgFileUploadTimestamp;
    bool m_bgFileKeyRefreshInProgress = false;
    QElapsedTimer m_bgFileKeyFailedAt;   // since the last failed re-upload; invalid while none failed
    bool m_removeGlassesGlare = false;
    bool m_detectGlassesGlare = false;
    bool m_saveDetectedGlassesGlare = false;
    QString m_detectedGlassesGlareDirectory;
    bool m_saveRemovedGlassesGlare = false;
    QString m_removedGlassesGlareDirectory;
    QString m_cloudApiKey;
    bool m_aiUpscaleEnabled = false;
    QString m_aiUpscaleModel = QStringLiteral("auto");
    AiUpscaleMethod m_aiUpscaleMethod = AiUpscaleMethod::Scale;
    int m_aiUpscaleValue = 100;
    int m_aiUpscale = 0, m_aiUpscaleMark = 0;
    QHash<QString, QString> m_outputClaims;   // output path -> the input it was given to
};

Q_DECLARE_METATYPE(Channel::Status)
