// One whole cloud job: upload, start, poll and download, and the outcome of each way it can end.

#include "cloud/CloudCorrectionClient.h"

#include "cloud/CloudImageUploaderDownloader.h"

#include <QAtomicInt>
#include <QtDebug>

#include <algorithm>

namespace {

using JobResult = CloudCorrectionClient::JobResult;
using JobType = CloudCorrectionClient::JobType;

// Shared by all jobs of the process, and atomic so that it can be changed while a job on another
// thread reads it.
QAtomicInt downloadRetryPauseMs(2000);
// Counts the first try too: three attempts have at most two pauses between them, 4000 ms at the
// default pause.
constexpr int DownloadAttempts = 3;

// The ways a job ends without success. Codes differ by job type; some codes stand for two rows.
enum class Outcome {
    UploadTimeout,
    UploadBadResponse,
    UploadError,
    StartTimeout,
    StartError,
    StartForbidden,
    StartUnavailable,
    StartHttpStatus,
    // Also the outcome when the service accepts the job but names no status endpoint.
    StartBadResponse,
    PollError,
    // Also the outcome of a completed job that names no result file.
    PollBadResponse,
    PollTimeout,
    PollJobFailed,
    PollJobRejected,
    PollKeyNotFound,
    PollBackgroundUnavailable,
    // Covers a download that timed out as well as a deadline that ran out between two attempts.
    DownloadTimeout,
    DownloadError,
};

// Every Outcome needs a row in the table, since end() uses the row it finds without checking that
// there is one. The message is the untranslated source text; end() looks up its translation.
struct OutcomeRow {
    Outcome outcome;
    int status;
    const char* message;   // %1 as the row says
    // A code alone does not identify the outcome. For corrections, 1316 is both a failed job and a
    // download timeout, and 1317 both a rejected job and a download error; for upscaling, 1341 is
    // both a bad status answer and an unavailable background. JobResult's status tells the two
    // apart in each pair.
    int correctionsCode;
    int upscaleCode;
};

// clang-format off
const OutcomeRow kOutcomes[] = {
    {Outcome::UploadTimeout,             JobResult::Timeout,               QT_TRANSLATE_NOOP("CloudCorrectionClient", "Timeout uploading image"), 1305, 1305},
    {Outcome::UploadBadResponse,         JobResult::BadJobResponse,        QT_TRANSLATE_NOOP("CloudCorrectionClient", "Error interpreting presigned URL response"), 1303, 1303},
    {Outcome::UploadError,               JobResult::Error,                 QT_TRANSLATE_NOOP("CloudCorrectionClient", "Error uploading image '%1'"), 1306, 1306},
    {Outcome::StartTimeout,              JobResult::Timeout,               QT_TRANSLATE_NOOP("CloudCorrectionClient", "Timeout starting the job"), 1307, 1330},
    {Outcome::StartError,                JobResult::Error,                 QT_TRANSLATE_NOOP("CloudCorrectionClient", "Error starting the job '%1'"), 1308, 1331},
    {Outcome::StartForbidden,            JobResult::KeyNotAuthorized,      QT_TRANSLATE_NOOP("CloudCorrectionClient", "This API key is not authorized to start jobs. Contact Veyra for support"), 1309, 1332},
    {Outcome::StartUnavailable,          JobResult::ServiceUnavailable,    QT_TRANSLATE_NOOP("CloudCorrectionClient", "The service is temporarily unavailable"), 1310, 1333},
    {Outcome::StartHttpStatus,           JobResult::HttpError,             QT_TRANSLATE_NOOP("CloudCorrectionClient", "Error starting the job (HTTP %1)"), 1311, 1334},
    {Outcome::StartBadResponse,          JobResult::BadJobResponse,        QT_TRANSLATE_NOOP("CloudCorrectionClient", "Error interpreting the job response"), 1312, 1335},
    {Outcome::PollError,                 JobResult::Error,                 QT_TRANSLATE_NOOP("CloudCorrectionClient", "Network error while waiting for the job to complete"), 1313, 1336},
    {Outcome::PollBadResponse,           JobResult::BadStatusResponse,     QT_TRANSLATE_NOOP("CloudCorrectionClient", "Error interpreting the job status response"), 1314, 1341},
    {Outcome::PollTimeout,               JobResult::Timeout,               QT_TRANSLATE_NOOP("CloudCorrectionClient", "Timeout waiting for the job to complete"), 1315, 1337},
    {Outcome::PollJobFailed,             JobResult::JobFailed,             QT_TRANSLATE_NOOP("CloudCorrectionClient", "The job failed"), 1316, 1338},
    {Outcome::PollJobRejected,           JobResult::JobRejected,           QT_TRANSLATE_NOOP("CloudCorrectionClient", "The job was rejected"), 1317, 1339},
    {Outcome::PollKeyNotFound,           JobResult::KeyNotRecognized,      QT_TRANSLATE_NOOP("CloudCorrectionClient", "This API key is not recognized"), 1318, 1340},
    {Outcome::PollBackgroundUnavailable, JobResult::BackgroundUnavailable, QT_TRANSLATE_NOOP("CloudCorrectionClient", "Background image file is no longer available"), 1342, 1341},
    {Outcome::DownloadTimeout,           JobResult::Timeout,               QT_TRANSLATE_NOOP("CloudCorrectionClient", "Timeout downloading image"), 1316, 1316},
    {Outcome::DownloadError,             JobResult::Error,                 QT_TRANSLATE_NOOP("CloudCorrectionClient", "Error downloading image '%1'"), 1317, 1317},
};
// clang-format on

// Fills the result for the outcome; `detail` stands for %1 where the row has one.
JobResult& end(JobResult& result, Outcome outcome, JobType type, bool networkError = false,
               const QString& detail = QString())
{
    const OutcomeRow& row = *std::find_if(std::begin(kOutcomes), std::end(kOutcomes),
                                          [outcome](const OutcomeRow& r) { return r.outcome == outcome; });
    // Only status, networkError, message and errorCode are written. The apiMessage and statusUrl
    // that runJob has stored by then stay in the result.
    result.status = row.status;
    result.networkError = networkError;
    QString message = QCoreApplication::translate("CloudCorrectionClient", row.message);
    // Only messages with a marker take the detail: StartHttpStatus with "500" ends in "(HTTP
    // 500)". Calling arg() on a text without a marker would make Qt print a warning.
    if (message.contains(QLatin1String("%1")))
        message = message.arg(detail);
    result.message = message;
    result.errorCode = type == JobType::Corrections ? row.correctionsCode : row.upscaleCode;
    return result;
}

void report(const CloudCorrectionClient::ProgressCallback& progress, JobResult::Stage stage)
{
    // The callback is optional, and calling an empty std::function throws.
    if (progress)
        progress(stage);
}

} // namespace

void CloudCorrectionClient::setDownloadRetryPauseForTesting(int ms) { downloadRetryPauseMs.storeRelaxed(ms); }

// Each stage feeds the next: the upload's file key goes into the job URL, the start answer gives
// the status endpoint, and the last poll gives the URL to download. The one deadline covers them
// all, so of 60 seconds an upload that takes 50 leaves 10 for the rest. Progress is reported on
// the calling thread, before a stage begins, and the call blocks until the job has ended.
CloudCorrectionClient::JobResult CloudCorrectionClient::runJob(const QByteArray& image, const QString& apiKey,
                                                               const QString& host, QNetworkAccessManager& manager,
                                                               const QDeadlineTimer& deadline,
                                                               const UrlBuilder& urlBuilder, JobType jobType,
                                                               const ProgressCallback& progress, int pollIntervalMs)
{
    JobResult result;

    report(progress, JobResult::Stage::Upload);
    const CloudImageUploaderDownloader::UploadResponse upload =
        CloudImageUploaderDownloader::uploadImage(image, apiKey, host, manager, deadline);
    if (!upload.success) {
        // The timeout is tested first, so it wins if the upload also reports a bad response. What
        // remains is an upload error, the only one of the three that passes on the network
        // details.
        if (upload.timedOut)
            return end(result, Outcome::UploadTimeout, jobType);
        if (upload.badResponse)
            return end(result, Outcome::UploadBadResponse, jobType);
        return end(result, Outcome::UploadError, jobType, upload.networkError, upload.networkErrorString);
    }

    // Unlike progress, urlBuilder is called without a test, so it must hold a function.
    const QString jobUrl = CloudImageUploaderDownloader::appendClientParam(urlBuilder(upload.fileKey));
    report(progress, JobResult::Stage::Trigger);
    const TriggerResponse trigger = triggerJob(jobUrl, apiKey, manager, deadline);
    // Copied before the switch so that the failure returns below carry the service's message too.
    result.apiMessage = trigger.apiMessage;
    switch (trigger.status) {
    case 0:
        // This break is the only way out of the switch that goes on with the job; the other cases
        // return.
        if (!trigger.statusEndpoint.isEmpty())
            break;
        return end(result, Outcome::StartBadResponse, jobType);
    case 1: return end(result, Outcome::StartTimeout, jobType);
    case 3: return end(result, Outcome::StartForbidden, jobType);
    case 4: return end(result, Outcome::StartUnavailable, jobType);
    case 5: return end(result, Outcome::StartHttpStatus, jobType, false, QString::number(trigger.httpStatus));
    case 6: return end(result, Outcome::StartBadResponse, jobType);
    // Takes status 2, the failed request, and any value without a case of its own.
    default: return end(result, Outcome::StartError, jobType, trigger.networkError, trigger.networkErrorString);
    }

    // Stored before polling so that a job failing later still reports its status URL. The polled
    // URL is built separately from the endpoint, without this parameter.
    result.statusUrl = trigger.statusEndpoint + QStringLiteral("?noRedirect=true");
    report(progress, JobResult::Stage::Poll);
    const PollResponse poll =
        pollUntilComplete(CloudImageUploaderDownloader::appendClientParam(trigger.statusEndpoint), apiKey, manager,
                          deadline, pollIntervalMs);
    // Replaces the start answer's message even when the poll brought none, so a completed job ends
    // with an empty one.
    result.apiMessage = poll.apiMessage;
    switch (poll.status) {
    case 0:
        if (!poll.correctedFile.isEmpty())
            break;
        return end(result, Outcome::PollBadResponse, jobType);
    case 1: return end(result, Outcome::PollJobFailed, jobType);
    case 2: return end(result, Outcome::PollJobRejected, jobType);
    case 3: return end(result, Outcome::PollKeyNotFound, jobType);
    case 4: return end(result, Outcome::PollBackgroundUnavailable, jobType);
    // A failed status request always counts as a transport failure.
    case 5: return end(result, Outcome::PollError, jobType, true);
    case 6: return end(result, Outcome::PollBadResponse, jobType);
    // Takes status 7, the passed deadline.
    default: return end(result, Outcome::PollTimeout, jobType);
    }

    report(progress, JobResult::Stage::Download);
    // Only the download is repeated, not the job: poll.correctedFile stays the same for every
    // attempt. The loop has no condition because each way out is a return.
    for (int attempt = 1;; ++attempt) {
        // The pause after a failed attempt may use up the deadline; the job then ends as a timeout
        // without another request.
        if (deadline.hasExpired())
            return end(result, Outcome::DownloadTimeout, jobType);
        // Not const, because the image bytes are moved out of it on success.
        CloudImageUploaderDownloader::DownloadResponse download =
            CloudImageUploaderDownloader::downloadImage(poll.correctedFile, manager, deadline);
        if (download.success) {
            // The message, errorCode and networkError keep their initial values, which stand for
            // no error.
            result.status = JobResult::Success;
            result.data = std::move(download.data);
            result.removeGlaresCount = poll.removeGlaresCount;
            result.removeGlaresTotalCount = poll.removeGlaresTotalCount;
            return result;
        }
        if (download.timedOut)
            return end(result, Outcome::DownloadTimeout, jobType);
        // Reached only by failures other than a timeout, which is not retried. The result carries
        // the network details of the last attempt; earlier failures leave just a log line.
        if (attempt == DownloadAttempts)
            return end(result, Outcome::DownloadError, jobType, download.networkError, download.networkErrorString);
        qInfo() << "CloudCorrectionClient::runJob - Download attempt" << attempt << "failed, retrying...";
        // Blocks the thread for the pause or for what is left of the deadline, whichever is
        // shorter.
        sleepWithin(downloadRetryPauseMs.loadRelaxed(), deadline);
    }
}
