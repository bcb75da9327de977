#pragma once
// The job operations of the cloud correction service: start a correction or AI-upscale job, poll
// it until it ends, and the whole sequence upload, start, poll and download in one call (runJob).
// Static and synchronous like CloudImageUploaderDownloader: one caller-supplied deadline bounds
// every request and every pause; the network manager must live on the calling thread.

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <functional>

class QNetworkAccessManager;

class CloudCorrectionClient
{
    Q_DECLARE_TR_FUNCTIONS(CloudCorrectionClient)
public:
    CloudCorrectionClient() = delete;

    struct TriggerResponse {
        // 0 started, 1 deadline passed, 2 request failed, 3 HTTP 403, 4 HTTP 503, 5 another HTTP
        // status than 200 without failure, 6 the body was not a non-empty JSON object.
        int status = 2;
        bool networkError = false;
        int httpStatus = 0;
        QString networkErrorString;
        QString statusEndpoint;     // the job's status URL (https), may be empty
        QString apiMessage;
    };

    struct PollResponse {
        // 0 completed, 1 failed, 2 rejected, 3 API key not found, 4 background file unavailable,
        // 5 a poll request failed, 6 an unusable status answer, 7 deadline passed.
        int status = 7;
        QString correctedFile;      // URL of the result (https), may be empty
        int removeGlaresCount = 0;
        int removeGlaresTotalCount = 0;
        QString apiMessage;
    };

    // Selects the error codes of a job's outcomes.
    enum class JobType { Upscale = 0, Corrections = 1 };

    struct JobResult {
        enum class Stage { Upload = 0, Trigger = 1, Poll = 2, Download = 3 };
        enum Status {
            Success = 0,
            Timeout = 1,
            Error = 2,
            KeyNotAuthorized = 3,
            ServiceUnavailable = 4,
            HttpError = 5,
            BadJobResponse = 6,
            JobFailed = 7,
            JobRejected = 8,
            KeyNotRecognized = 9,
            BackgroundUnavailable = 10,
            BadStatusResponse = 11,
        };

        int status = Error;
        bool networkError = false;
        QString statusUrl;          // status endpoint + "?noRedirect=true" once the job started
        QByteArray data;            // the corrected image on success
        int removeGlaresCount = 0;
        int removeGlaresTotalCount = 0;
        QString message;            // translated failure text without code; empty on success
        QString apiMessage;         // the service's own message of the last start or poll answer
        int errorCode = 0;
    };

    using UrlBuilder = std::function<QString(const QString& fileKey)>;
    using ProgressCallback = std::function<void(JobResult::Stage)>;

    // The service's own message in a response body: the first non-empty of "statusText",
    // "message", "error", "errorMessage" of a JSON object, else the trimmed text (300 characters).
    static QString extractApiMessage(const QByteArray& body);
    static TriggerResponse triggerJob(const QString& url, const QString& apiKey, QNetworkAccessManager& manager,
                                      const QDeadlineTimer& deadline);
    // The first request leaves one interval after the call.
    static PollResponse pollUntilComplete(const QString& url, const QString& apiKey, QNetworkAccessManager& manager,
                                          const QDeadlineTimer& deadline, int pollIntervalMs);
    static JobResult runJob(const QByteArray& image, const QString& apiKey, const QString& host,
                            QNetworkAccessManager& manager, const QDeadlineTimer& deadline,
                            const UrlBuilder& urlBuilder, JobType jobType, const ProgressCallback& progress,
                            int pollIntervalMs);

    // The pause between download attempts (2000 ms); tests shorten it.
    static void setDownloadRetryPauseForTesting(int ms);

private:
    // Sleeps the thread for the pause, or what is left of the deadline when that is shorter; the
    // pauses between polls and download attempts deliver no events.
    static void sleepWithin(int pauseMs, const QDeadlineTimer& deadline);
};
