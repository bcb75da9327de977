/*
 * Carries a job's cloud steps from an input file on disk to a new temporary file that holds the
 * answer. processJob and processUpscaleJob each start a fresh deadline, read the input, go through
 * runCloudJob and end in storeResult; processJob can instead leave through skipCloud, which needs
 * no network. A stage that fails leaves success false and puts its text in errorString. Both steps
 * share the deadline, host, key and network manager, so startStep has to run before runCloudJob
 * reads the deadline.
 */
#include "cloud/RemoteCorrectionWorker.h"

#include "cloud/CloudJobUrls.h"
#include "cloud/CloudSettings.h"
#include "cloud/CloudStageLog.h"

#include "imageio/ImageIO.h"
#include "messages/JobAssignmentMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryFile>
#include <QtDebug>

namespace {

// QTemporaryFile replaces the six X with characters that make the name unique and keeps what
// follows them. Prefix "FRRemote_" and input "photo.v2.png" give "FRRemote_XXXXXX.png" in the
// temporary folder, since suffix() takes only the part after the last dot.
QString temporaryTemplate(const char* prefix, const QString& inputFile)
{
    return QDir::tempPath() + QLatin1Char('/') + QLatin1String(prefix) + QStringLiteral("XXXXXX.")
           + QFileInfo(inputFile).suffix();
}

// A temporary file that was created but could not be filled is never handed on.
void discard(QTemporaryFile& file)
{
    // Both writers switch auto-remove off, so on their failure paths nothing else deletes the
    // file. They take the error text before calling this, because closing a Qt device clears it.
    file.close();
    file.remove();
}

} // namespace

// The image test comes before the kind test, so bytes that are no image get the first message
// whatever was asked for. With "png" requested, a JPEG is refused; with neither "jpg" nor "png"
// requested, the image passes whatever its kind.
QString RemoteCorrectionWorker::correctionResultRefusal(const QByteArray& result, const QString& outputSuffix)
{
    std::unique_ptr<imageio::ImageSource> source =
        imageio::ImageSource::createWithData(std::vector<uint8_t>(result.begin(), result.end()));
    if (!source)
        return tr("The downloaded result is not an image");
    // The result is filed under the output's name as it came, never encoded again. Where the job
    // named the kind it wants, a file of another kind would carry a suffix that lies about it;
    // where it named none, the service's answer is taken as it is.
    const QString requested = CloudJobUrls::requestedOutputType(outputSuffix);
    if (requested == QLatin1String("jpg") && source->type() != imageio::kTypeJPEG)
        return tr("The downloaded result is not a JPEG image");
    if (requested == QLatin1String("png") && source->type() != imageio::kTypePNG)
        return tr("The downloaded result is not a PNG image");
    return QString();
}

RemoteCorrectionWorker::RemoteCorrectionWorker(QObject* parent)
    : QObject(parent)
    , networkManager(new QNetworkAccessManager(this))
    , serverUrl(CloudSettings::mainHost())
    , m_glareDetector(checkGlassesGlare)
{
}

RemoteCorrectionWorker::~RemoteCorrectionWorker() = default;

void RemoteCorrectionWorker::setAPIKey(const QString& key) { apiKey = key; }

void RemoteCorrectionWorker::setServerUrl(const QString& host) { serverUrl = host; }

void RemoteCorrectionWorker::setUpscaleTimeout(int ms) { upscaleTimeout = ms; }

void RemoteCorrectionWorker::setGlareDetectorForTesting(GlareDetector detector)
{
    // Calling an empty std::function throws, so an empty detector puts the real check back
    // instead.
    m_glareDetector = detector ? std::move(detector) : GlareDetector(checkGlassesGlare);
}

QString RemoteCorrectionWorker::createErrorString(const QString& text, int code)
{
    // The two-value form of arg() fills both places in one pass, so a "%2" that happens to stand
    // inside the text is left alone. Chained calls would put the code there too. Code 1317 gives a
    // text ending in " - Err1317".
    return tr("%1 - Err%2").arg(text, QString::number(code));
}

void RemoteCorrectionWorker::startStep(int timeoutMs)
{
    // Fixes one point in time for the whole step: the network work draws on a single budget, and
    // in processJob the local glare look has already used part of it.
    deadline = QDeadlineTimer(timeoutMs, Qt::CoarseTimer);
}

RemoteCorrectionWorker::Result RemoteCorrectionWorker::processJob(JobAssignmentMessage& job,
                                                                  const QString& displayName)
{
    startStep(correctionTimeout);
    Result result;
    const QUuid jobId = job.jobId();

    if (job.removeGlassesGlare()) {
        emit logMessage(jobId, tr("Glasses glare detection starts: '%1'").arg(displayName));
        const GlassesGlareCheck check = m_glareDetector(job.inputFile());
        // The look is only a shortcut. If it fails, the glare request stays set and the cloud gets
        // the image anyway. If it finds no glare, a job that wanted nothing else leaves through
        // skipCloud, while a job that also wants its background removed goes on with the glare
        // request cleared, which processRemoteCorrections then reads from the message.
        switch (check.outcome) {
        case GlassesGlareCheck::Outcome::LoadFailed:
            emit logMessage(jobId, tr("Glasses glare detection finishes (failed to load image): '%1'").arg(displayName));
            break;
        case GlassesGlareCheck::Outcome::ImageFailed:
            emit logMessage(jobId, tr("Glasses glare detection finishes (failed to get image): '%1'").arg(displayName));
            break;
        case GlassesGlareCheck::Outcome::Detected:
        case GlassesGlareCheck::Outcome::NotDetected: {
            const bool detected = check.outcome == GlassesGlareCheck::Outcome::Detected;
            emit logMessage(jobId, tr("Glasses glare detection finishes (detected: %1): '%2'")
                                       .arg(detected ? tr("yes") : tr("no"), displayName));
            if (detected)
                break;
            if (!job.removeBackground())
                return skipCloud(job);
            // Nothing for the cloud to remove but the background.
            job.setRemoveGlassesGlare(false);
            break;
        }
        }
    }

    const FileReadResult input = readImageFile(job.inputFile());
    if (!input.ok) {
        result.errorString = input.errorString;
        return result;
    }
    const CorrectionResult cloud = processRemoteCorrections(job, input.data, displayName);
    result.statusUrl = cloud.statusUrl;
    if (!cloud.success) {
        // A network failure wins over an unavailable background if both are flagged; other
        // failures stay at 0.
        result.errorKind = cloud.networkError ? 1 : cloud.bgFileNotAvailable ? 9 : 0;
        result.errorString = cloud.errorString;
        return result;
    }
    // The counts are copied only once the image is on disk. After a failed save they stay 0, and
    // the error text is the save's own.
    if (storeResult(job, cloud.data, result)) {
        result.removeGlaresCount = cloud.removeGlaresCount;
        result.removeGlaresTotalCount = cloud.removeGlaresTotalCount;
    }
    return result;
}

// Hands out a copy and not the input's own path, because the caller moves or removes the file it
// gets and would take the input with it. statusUrl stays empty, as no cloud job ran.
RemoteCorrectionWorker::Result RemoteCorrectionWorker::skipCloud(const JobAssignmentMessage& job)
{
    Result result;
    QFile input(job.inputFile());
    if (!input.open(QIODevice::ReadOnly)) {
        result.errorString = tr("Error opening image file '%1' - Err1304").arg(input.errorString());
        return result;
    }
    QTemporaryFile copy(temporaryTemplate("FRRemoteSkip_", job.inputFile()));
    // Otherwise the destructor would delete the file on return, and the path handed out would lead
    // nowhere.
    copy.setAutoRemove(false);
    if (!copy.open()) {
        result.errorString = tr("Error creating temporary file for download '%1' - Err1318").arg(copy.errorString());
        return result;
    }
    // A copy cut short (a full disk, a read error) must not pass for the image.
    QByteArray chunk;
    // Copies at most 1 MiB (1 << 20 bytes) at a time: an input of 2.5 MiB gives chunks of 1, 1 and
    // 0.5 MiB, then an empty one. read() returns an empty array on an error as well as at the end,
    // so leaving the loop does not yet prove a full copy.
    while (!(chunk = input.read(1 << 20)).isEmpty()) {
        if (copy.write(chunk) != chunk.size())
            break;
    }
    // Each test catches another kind of cut: error() a failed read, atEnd() a loop left early,
    // flush() buffered bytes the disk refuses, and the size comparison a last chunk written short
    // when the input is already at its end.
    const bool complete = input.error() == QFileDevice::NoError && input.atEnd() && copy.flush()
                          && copy.size() == input.size();
    if (!complete) {
        result.errorString = tr("Error creating temporary file for download '%1' - Err1318")
                                 .arg(copy.error() != QFileDevice::NoError ? copy.errorString() : input.errorString());
        discard(copy);
        return result;
    }
    copy.close();
    result.success = true;
    result.outputFile = copy.fileName();
    result.removeGlaresCount = 0;
    result.removeGlaresTotalCount = 1;
    return result;
}

RemoteCorrectionWorker::CorrectionResult RemoteCorrectionWorker::processRemoteCorrections(JobAssignmentMessage& job,
                                                                                        const QByteArray& image,
                                                                                        const QString& displayName)
{
    qInfo() << "RemoteCorrectionWorker::processRemoteCorrections - Start processing remote corrections";
    const bool removeBackground = job.removeBackground();
    const bool removeGlares = job.removeGlassesGlare();
    const QString bgColor = job.bgColor();
    const QString bgFileKey = job.bgFileKey();
    // Taken from the output's name, not the input's, and lowered so that "Face.JPG" and "face.jpg"
    // ask for the same "jpg".
    const QString outputType = QFileInfo(job.outputFile()).suffix().toLower();
    const QString host = serverUrl;
    qInfo() << "RemoteCorrectionWorker::processRemoteCorrections - Starting remote correction";

    // The URL needs the file key, which exists only after the upload, so a builder is passed in
    // place of a finished URL. It holds copies of its values; the check can refer to outputType
    // because runCloudJob uses it only before returning.
    const CloudCorrectionClient::JobResult cloud = runCloudJob(
        job.jobId(), image, displayName,
        [=](const QString& fileKey) {
            return CloudJobUrls::corrections(host, fileKey, removeBackground, bgColor, bgFileKey, removeGlares,
                                             outputType);
        },
        CloudCorrectionClient::JobType::Corrections,
        [&outputType](const QByteArray& data) { return correctionResultRefusal(data, outputType); });

    CorrectionResult result;
    result.statusUrl = cloud.statusUrl;
    if (cloud.status != CloudCorrectionClient::JobResult::Success) {
        result.networkError = cloud.networkError;
        result.bgFileNotAvailable = cloud.status == CloudCorrectionClient::JobResult::BackgroundUnavailable;
        result.errorString = createErrorString(cloud.message, cloud.errorCode);
        return result;
    }
    result.success = true;
    result.removeGlaresCount = cloud.removeGlaresCount;
    result.removeGlaresTotalCount = cloud.removeGlaresTotalCount;
    qInfo() << "RemoteCorrectionWorker::processRemoteCorrections - Remote correction completed";
    result.data = cloud.data;
    return result;
}

CloudCorrectionClient::JobResult RemoteCorrectionWorker::runCloudJob(const QUuid& jobId, const QByteArray& image,
                                                                     const QString& displayName,
                                                                     const CloudCorrectionClient::UrlBuilder& urlBuilder,
                                                                     CloudCorrectionClient::JobType type,
                                                                     const ResultCheck& check)
{
    CloudStageLog stages([this, jobId](const QString& line) { emit logMessage(jobId, line); }, displayName);
    CloudCorrectionClient::JobResult cloud = CloudCorrectionClient::runJob(
        image, apiKey, serverUrl, *networkManager, deadline, urlBuilder, type,
        [&stages](CloudCorrectionClient::JobResult::Stage stage) { stages.begin(stage); }, m_pollIntervalMs);
    // An empty check, the default that the upscale relies on, tests false and leaves the client's
    // verdict as it is.
    if (cloud.status == CloudCorrectionClient::JobResult::Success && check) {
        const QString refusal = check(cloud.data);
        if (!refusal.isEmpty()) {
            qInfo().noquote() << "RemoteCorrectionWorker::runCloudJob - Refusing the downloaded result: " + refusal;
            // Refused as a result that is no image is: the same text and code.
            cloud.status = CloudCorrectionClient::JobResult::Error;
            cloud.data.clear();
            // Looked up in the client's translation context, so it matches the client's own
            // wording in the user's language. A JPEG where a PNG was asked for gives "Error
            // downloading image 'The downloaded result is not a PNG image'", to which
            // createErrorString later adds " - Err1317".
            cloud.message = QCoreApplication::translate("CloudCorrectionClient", "Error downloading image '%1'").arg(refusal);
            cloud.errorCode = 1317;
        }
    }
    // Worked out after the check, so that a refused download closes the stage log as a failure.
    const bool success = cloud.status == CloudCorrectionClient::JobResult::Success;
    stages.close(success);
    if (!success && !cloud.apiMessage.isEmpty())
        emit logMessage(jobId, tr("Server error message: '%1' ('%2')").arg(cloud.apiMessage, displayName));
    return cloud;
}

bool RemoteCorrectionWorker::storeResult(const JobAssignmentMessage& job, const QByteArray& data, Result& result)
{
    const FileSaveResult saved = saveImageData(job, data);
    if (!saved.ok) {
        result.errorString = saved.errorString;
        return false;
    }
    result.success = true;
    result.outputFile = saved.fileName;
    return true;
}

RemoteCorrectionWorker::Result RemoteCorrectionWorker::processUpscaleJob(JobAssignmentMessage& job,
                                                                         const QString& displayName)
{
    startStep(upscaleTimeout);
    Result result;
    const FileReadResult input = readImageFile(job.inputFile());
    if (!input.ok) {
        result.errorString = input.errorString;
        return result;
    }
    qInfo() << "RemoteCorrectionWorker::processUpscaleJob - Triggering upscale";
    const QString host = serverUrl;
    const QString model = job.aiUpscaleModel();
    const AiUpscaleMethod method = job.aiUpscaleMethod();
    const int value = job.aiUpscaleValue();
    const CloudCorrectionClient::JobResult cloud = runCloudJob(
        job.jobId(), input.data, displayName,
        [=](const QString& fileKey) { return CloudJobUrls::upscale(host, fileKey, model, method, value); },
        CloudCorrectionClient::JobType::Upscale);
    result.statusUrl = cloud.statusUrl;
    if (cloud.status != CloudCorrectionClient::JobResult::Success) {
        result.errorKind = cloud.networkError ? 1 : 0;
        result.errorString = createErrorString(cloud.message, cloud.errorCode);
        return result;
    }
    // The return value can be dropped here: result already holds either the file or the error
    // text.
    storeResult(job, cloud.data, result);
    return result;
}

RemoteCorrectionWorker::FileReadResult RemoteCorrectionWorker::readImageFile(const QString& path)
{
    FileReadResult result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.errorString = tr("Error opening image file '%1' - Err1304").arg(file.errorString());
        return result;
    }
    result.data = file.readAll();
    // readAll() returns whatever it got before an error, so only error() tells a broken read from
    // a full one. An empty file is no error and passes with ok set and no data.
    if (file.error() != QFileDevice::NoError) {
        result.errorString = tr("Error opening image file '%1' - Err1304").arg(file.errorString());
        result.data.clear();
        return result;
    }
    result.ok = true;
    return result;
}

RemoteCorrectionWorker::FileSaveResult RemoteCorrectionWorker::saveImageData(const JobAssignmentMessage& job,
                                                                             const QByteArray& bytes)
{
    FileSaveResult result;
    QTemporaryFile file(temporaryTemplate("FRRemote_", job.inputFile()));
    file.setAutoRemove(false);
    if (!file.open()) {
        result.errorString = tr("Error creating temporary file for download '%1' - Err1318").arg(file.errorString());
        return result;
    }
    // A result written only in part (a full disk) must not pass for the corrected image.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        result.errorString = tr("Error creating temporary file for download '%1' - Err1318").arg(file.errorString());
        discard(file);
        return result;
    }
    // Reached only when the bytes were accepted in full and flushed. Closing before the path goes
    // out lets the caller move or remove the file on Windows too, where an open file can resist
    // both.
    file.close();
    result.ok = true;
    result.fileName = file.fileName();
    qInfo().noquote() << "RemoteCorrectionWorker::saveImageData - Saved corrected image to " + result.fileName;
    return result;
}
