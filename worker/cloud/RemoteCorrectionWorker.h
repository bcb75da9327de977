#pragma once
// The cloud steps of a job inside the worker: the AI upscale before the local correction
// (processUpscaleJob) and the background and glasses-glare removal after it (processJob), which
// first looks for glare locally and skips the cloud when there is nothing for it to do. Each step
// sends the image through CloudCorrectionClient::runJob, writes the returned image into a new
// temporary file ("FRRemote_..." or, when skipped, "FRRemoteSkip_...") and hands its path to the
// caller, who moves or removes it. Progress goes out as job log lines through logMessage, which is
// delivered before the step goes on. Steps run one at a time on the thread that owns this object.

#include "cloud/CloudCorrectionClient.h"
#include "cloud/GlassesGlarePreCheck.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>

class JobAssignmentMessage;
class QNetworkAccessManager;

class RemoteCorrectionWorker : public QObject
{
    Q_OBJECT
public:
    struct Result {
        bool success = false;
        int errorKind = 0;           // 0 unclassified, 1 network failure, 9 background image unavailable
        QString errorString;
        QString outputFile;          // the temporary file with the step's image; the caller's from now on
        int removeGlaresCount = 0;
        int removeGlaresTotalCount = 0;
        QString statusUrl;           // the cloud job's status URL, empty when no job started
    };

    struct CorrectionResult {
        bool success = false;
        bool networkError = false;
        bool bgFileNotAvailable = false;
        QByteArray data;
        QString errorString;
        int removeGlaresCount = 0;
        int removeGlaresTotalCount = 0;
        QString statusUrl;
    };

    struct FileReadResult {
        bool ok = false;
        QByteArray data;
        QString errorString;
    };

    struct FileSaveResult {
        bool ok = false;
        QString fileName;
        QString errorString;
    };

    using GlareDetector = std::function<GlassesGlareCheck(const QString& path)>;

    explicit RemoteCorrectionWorker(QObject* parent = nullptr);
    ~RemoteCorrectionWorker() override;

    void setAPIKey(const QString& key);
    // The cloud API host without scheme; the main host of the settings until set.
    void setServerUrl(const QString& host);
    void setUpscaleTimeout(int ms);

    // Works on the message's input file (the locally corrected intermediate); may clear the
    // message's glare request when the image shows no glare but the background is to go.
    Result processJob(JobAssignmentMessage& job, const QString& displayName);
    Result processUpscaleJob(JobAssignmentMessage& job, const QString& displayName);
    CorrectionResult processRemoteCorrections(JobAssignmentMessage& job, const QByteArray& image,
                                              const QString& displayName);
    static FileReadResult readImageFile(const QString& path);
    // Why a background or glare removal's result cannot be filed under an output of that suffix
    // (not an image, or another kind than the job asked the service for); empty when it can.
    static QString correctionResultRefusal(const QByteArray& result, const QString& outputSuffix);
    FileSaveResult saveImageData(const JobAssignmentMessage& job, const QByteArray& bytes);
    static QString createErrorString(const QString& text, int code);

    // Shorter waits and a scripted glare look for the tests; the product keeps the defaults.
    void setCorrectionTimeoutForTesting(int ms) { correctionTimeout = ms; }
    void setPollIntervalForTesting(int ms) { m_pollIntervalMs = ms; }
    void setGlareDetectorForTesting(GlareDetector detector);

signals:
    void logMessage(const QUuid& jobId, const QString& text);

private:
    void startStep(int timeoutMs);
    Result skipCloud(const JobAssignmentMessage& job);
    // Why a downloaded result cannot be taken, or an empty text when it can.
    using ResultCheck = std::function<QString(const QByteArray& result)>;
    // One cloud job within the step's deadline, with its stage log and, when it fails, the
    // service's own message as a log line. A result that `check` refuses fails the download.
    CloudCorrectionClient::JobResult runCloudJob(const QUuid& jobId, const QByteArray& image, const QString& displayName,
                                                 const CloudCorrectionClient::UrlBuilder& urlBuilder,
                                                 CloudCorrectionClient::JobType type,
                                                 const ResultCheck& check = ResultCheck());
    // Writes the step's image into its temporary file: success and the file, or the error text.
    bool storeResult(const JobAssignmentMessage& job, const QByteArray& data, Result& result);

    int correctionTimeout = 600000;
    int upscaleTimeout = 1200000;
    QDeadlineTimer deadline{Qt::CoarseTimer};
    QNetworkAccessManager* networkManager = nullptr;
    QString apiKey;
    QString serverUrl;

    int m_pollIntervalMs = 5000;
    GlareDetector m_glareDetector;
};
