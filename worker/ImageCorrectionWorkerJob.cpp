// The road of one image job through the worker, from its assignment to its final status.

#include "ImageCorrectionWorker.h"

#include "HandedOutCheck.h"

#include "JobRoad.h"
#include "JobTempFiles.h"
#include "JpegComponentCheck.h"
#include "ResizeConfiguration.h"
#include "ResourceLine.h"
#include "WorkerIdentity.h"

#include "environment/Environment.h"
#include "fileutils/FileUtils.h"
#include "platform/BitmapUtils.h"
#include "imageio/ImageIO.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"
#include "platform/ImageMemoryPolicy.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QThread>
#include <QtDebug>

namespace {

std::unique_ptr<JobStatusMessage> statusMessage(const JobAssignmentMessage& job, JobStatusMessage::Status status)
{
    return std::make_unique<JobStatusMessage>(job.jobId(), status);
}

std::unique_ptr<JobStatusMessage> failed(const JobAssignmentMessage& job, const QString& error)
{
    std::unique_ptr<JobStatusMessage> message = statusMessage(job, JobStatusMessage::Status::Failed);
    message->setErrorString(error);
    return message;
}

// Why the file is passed through unchanged goes with the status, into the channel's log, and to
// the worker's own output.
std::unique_ptr<JobStatusMessage> skipped(const JobAssignmentMessage& job, const QString& why)
{
    qInfo().noquote() << why;
    std::unique_ptr<JobStatusMessage> message = statusMessage(job, JobStatusMessage::Status::Skipped);
    message->setLogMessage(why);
    return message;
}

// The platform writes an output whose suffix it cannot encode as JPEG under the same name with
// ".jpg"; the intermediate is named so from the start, so that the file the cloud step reads and
// the file removed afterwards are the file the correction wrote.
QString platformOutputSuffix(const QString& inputPath)
{
    const QString suffix = QFileInfo(inputPath).suffix();
    static const QStringList encodable = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("tif"),
                                          QStringLiteral("tiff"), QStringLiteral("png")};
    return encodable.contains(suffix, Qt::CaseInsensitive) ? suffix : QStringLiteral("jpg");
}

// What decides whether the correction can take a file: it corrects RGB images, and writes a file's
// first image alone, so a TIFF of several pages or a GIF of several frames would lose the others.
struct Takeable {
    bool rgb = true;
    size_t images = 1;
};

// A JPEG of other than three components (greyscale, CMYK) is no RGB image; any other file is
// left to the correction.
bool isRgb(const QString& path)
{
    const int components = JpegComponentCheck::componentCount(path);
    return components == JpegComponentCheck::NoVerdict || components == 3;
}

Takeable takeable(const QString& path)
{
    Takeable t;
    t.rgb = isRgb(path);
    if (t.rgb)
        t.images = imageio::imageCountOfFile(path.toStdString());
    return t;
}

} // namespace

void ImageCorrectionWorker::processImage(JobAssignmentMessage& job)
{
    setStatus(Status::Busy);
    send(JobStatusMessage(job.jobId(), JobStatusMessage::Status::Processing));
    std::unique_ptr<JobStatusMessage> finalStatus;
    {
        // The job's temporary files are gone before the server hears that the job is over.
        JobTempFiles tempFiles(job.inputFile());
        const QString output = job.outputFile();
        finalStatus = runJob(job, tempFiles);
        if (finalStatus->status() == JobStatusMessage::Status::Succeeded)
            tempFiles.release(output);
    }
    send(*finalStatus);
    imagememory::imageDone();
    qDebug() << "setting worker to idle";
    setStatus(Status::Idle);
}

bool ImageCorrectionWorker::inputIsThere(const QString& input) const
{
    for (int look = 1; look <= InputLooks; ++look) {
        if (QFileInfo(input).isFile())
            return true;
        if (look < InputLooks)
            QThread::msleep(InputLookPauseMs);
    }
    return false;
}

void ImageCorrectionWorker::configureResize(LMVSaveSettings& saveSettings, const JobAssignmentMessage& job,
                                            const QString& inputPath)
{
    ResizeConfiguration::Resize resize;
    int w = 0, h = 0;
    // The size is read only when a resize is asked; an input that cannot be read leaves it off.
    if (job.resizeMode() != ResizeMode::None && job.resizeValue() > 0
        && ResizeConfiguration::readImageSize(inputPath, w, h))
        resize = ResizeConfiguration::forImage(job.resizeMode(), job.resizeValue(), w, h);
    saveSettings.bResize = resize.enabled;
    saveSettings.iResizeMode = resize.mode;
    saveSettings.iCustomW = resize.width;
    saveSettings.iCustomH = resize.height;
}

CloudCorrectionSteps::Result ImageCorrectionWorker::processUpscale(JobAssignmentMessage& job, const QString& displayName)
{
    m_remoteWorker->setAPIKey(job.cloudApiKey());
    return m_remoteWorker->processUpscaleJob(job, displayName);
}

CloudCorrectionSteps::Result ImageCorrectionWorker::processRemoteCorrections(JobAssignmentMessage& job,
                                                                             const QString& displayName)
{
    m_remoteWorker->setAPIKey(job.cloudApiKey());
    return m_remoteWorker->processJob(job, displayName);
}

std::unique_ptr<JobStatusMessage> ImageCorrectionWorker::runJob(JobAssignmentMessage& job, JobTempFiles& tempFiles)
{
    JobRoad road(job);
    road.originalInput = job.inputFile();
    road.currentInput = job.inputFile();
    road.processingOutput = job.outputFile();

    qInfo().noquote() << ResourceLine::format(ResourceLine::current(), road.currentInput);

    road.saveSettings.fJpegQuality = float(job.jpegQuality()) / 100.0f;
    road.saveSettings.iColorSpace = job.colorSpaceMode();
    road.saveSettings.iContentRejection = int(job.contentRejection());
    // The platform keeps the source image's bit depth.
    road.saveSettings.depth = 2;
    configureResize(road.saveSettings, job, road.currentInput);
    road.rawLibHandle = Environment::rawLibHandle();
    road.isPdf = road.currentInput.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    road.needsCloud = !road.isPdf && (job.removeBackground() || job.removeGlassesGlare());

    if (!inputIsThere(road.currentInput) || !FileUtils::mkdirForFile(job.outputFile()))
        return failed(job, tr("Input file not found or cannot create output directory for '%1' - Err1321")
                               .arg(road.currentInput));
    // The output is the server's user's alone from the start, and goes unless the job succeeds. A
    // file or link already at its name is someone else's: whoever made it could read the
    // photograph's correction there, or change it before it is filed.
    if (!tempFiles.addPrivate(job.outputFile()))
        return failed(job, tr("The temporary output '%1' exists already; '%2' is not corrected - Err1347")
                               .arg(job.outputFile(), road.currentInput));

    // Only the file the server handed out is corrected or passed through: looked at before the
    // first byte is read and again once the result is there, so that one replaced meanwhile fails
    // the job rather than be filed as the other photograph's.
    const HandedOutCheck handedOut(road.currentInput, job.outputFile());
    const QString notHandedOut = tr("'%1' is not the file the server handed out (replaced since); it is not corrected - Err1346")
                                     .arg(road.currentInput);
    if (!handedOut.holds())
        return failed(job, notHandedOut);
    const auto confirmed = [&](std::unique_ptr<JobStatusMessage> message) {
        return handedOut.holds() ? std::move(message) : failed(job, notHandedOut);
    };

    // Only a file's first image is corrected and written: a file of several images is passed
    // through whole whatever an upscale would make of it, so none is asked for.
    if (!road.isPdf) {
        const size_t images = imageio::imageCountOfFile(road.currentInput.toStdString());
        if (images > 1)
            return confirmed(skipped(job, QStringLiteral("Skipping file of %1 images, keeping original: '%2'").arg(images).arg(road.currentInput)));
    }

    if (job.aiUpscaleEnabled() && !road.isPdf) {
        const CloudCorrectionSteps::Result upscale = processUpscale(job, road.originalInput);
        tempFiles.add(upscale.outputFile);
        if (!upscale.success) {
            std::unique_ptr<JobStatusMessage> message = failed(job, upscale.errorString);
            message->setHasNetworError(upscale.errorKind == CloudCorrectionSteps::NetworkError);
            message->setRemoteStatusUrl(upscale.statusUrl);
            return message;
        }
        road.currentInput = upscale.outputFile;
        job.setInputFile(upscale.outputFile);
        road.upscaleStatusUrl = upscale.statusUrl;
        // An enlarged image the correction cannot take, made from a photograph it could, fails the
        // step: passing it through would file the photograph neither enlarged nor corrected. A
        // photograph that is no RGB image itself goes on to be skipped below, as without an upscale.
        QString unusable;
        const Takeable enlarged = takeable(road.currentInput);
        if (!enlarged.rgb && isRgb(road.originalInput))
            unusable = tr("The AI upscale result of '%1' is no RGB image and cannot be corrected - Err1345")
                           .arg(road.originalInput);
        else if (enlarged.images > 1)
            unusable = tr("The AI upscale result of '%1' holds %2 images and cannot be corrected - Err1345")
                           .arg(road.originalInput, QString::number(enlarged.images));
        if (!unusable.isEmpty()) {
            qInfo().noquote() << unusable;
            std::unique_ptr<JobStatusMessage> message = failed(job, unusable);
            message->setRemoteStatusUrl(upscale.statusUrl);
            return message;
        }
    }

    road.exifComment = QStringLiteral("Lumivo Fleetrun v%1").arg(QLatin1String(WorkerIdentity::Version));

    if (road.isPdf)
        return confirmed(job.packFiles().isEmpty() ? unpackPdf(job) : repackPdf(job));

    // The correction takes RGB images: the image it would correct (the upscale's, when there is
    // one) decides. The original is what is kept, and what the line names.
    if (!isRgb(road.currentInput))
        return confirmed(skipped(job, QStringLiteral("Skipping non-RGB image, keeping original: '%1'").arg(road.originalInput)));

    if (road.needsCloud) {
        QTemporaryFile intermediate(QDir::tempPath() + QStringLiteral("/FR_XXXXXX.")
                                    + platformOutputSuffix(road.currentInput));
        // The file stays (empty) so that its name is ours until the correction writes over it.
        intermediate.setAutoRemove(false);
        if (!intermediate.open())
            return failed(job, tr("Cannot create intermediate file, check disk space and permissions - Err1319"));
        road.processingOutput = intermediate.fileName();
        tempFiles.add(road.processingOutput);
    }

    int correctionStatus = -1;
    if (std::unique_ptr<JobStatusMessage> ended = correctImage(road, correctionStatus))
        return ended;
    // An image too small for the engine is written as it came: not corrected, so not reported so.
    if (correctionStatus == 0 && !BitmapUtils::lastUncorrected().isEmpty())
        return confirmed(skipped(job, QStringLiteral("Skipping image of %1, too small to correct, keeping original: '%2'")
                                          .arg(BitmapUtils::lastUncorrected(), road.originalInput)));

    // The cloud works on the corrected image: after a failure or a content rejection there is none,
    // and the job reports the correction's own outcome.
    if (road.needsCloud && correctionStatus >= 0) {
        if (std::unique_ptr<JobStatusMessage> ended = runCloudStep(road, tempFiles))
            return ended;
    }

    if (job.detectGlassesGlare())
        road.detectedGlaresCount = detectGlassesGlare(road);

    if (correctionStatus == -10 || correctionStatus == -9 || correctionStatus >= 0) {
        const JobStatusMessage::Status status =
            correctionStatus >= 0 ? JobStatusMessage::Status::Succeeded : JobStatusMessage::Status::Skipped;
        std::unique_ptr<JobStatusMessage> message = statusMessage(job, status);
        message->setCategoryId(road.category);
        message->setSkinToneID(road.skinTone);
        message->setAppliedPresetName(road.appliedPresetName);
        message->setRemoveGlaresCount(road.removeGlaresCount);
        message->setRemoveGlaresTotalCount(road.removeGlaresTotalCount);
        message->setDetectedGlaresCount(road.detectedGlaresCount);
        message->setRemoteStatusUrl(road.cloudStatusUrl);
        message->setAiUpscaleStatusUrl(road.upscaleStatusUrl);
        // Content rejection passes the file through like any other skip, and says why as they do.
        if (correctionStatus < 0) {
            const QString why = correctionStatus == -10
                ? QStringLiteral("Refused as clip art by the channel's content rejection, keeping original: '%1'").arg(road.currentInput)
                : QStringLiteral("Refused as a flat image by the channel's content rejection, keeping original: '%1'").arg(road.currentInput);
            qInfo().noquote() << why;
            message->setLogMessage(why);
        }
        qDebug() << "sending job status message" << int(status) << road.category << road.skinTone
                 << road.appliedPresetName << road.removeGlaresCount << road.removeGlaresTotalCount;
        return confirmed(std::move(message));
    }
    std::unique_ptr<JobStatusMessage> message =
        failed(job, processingFailedText(correctionStatus, road.currentInput, BitmapUtils::lastFailure()));
    message->setCategoryId(road.category);
    message->setSkinToneID(road.skinTone);
    message->setAppliedPresetName(road.appliedPresetName);
    return message;
}

std::unique_ptr<JobStatusMessage> ImageCorrectionWorker::runCloudStep(JobRoad& road, JobTempFiles& tempFiles)
{
    JobAssignmentMessage& job = road.job;
    qDebug() << "processing remote corrections";
    job.setOriginalFileName(QFileInfo(road.currentInput).fileName());
    job.setInputFile(road.processingOutput);
    const CloudCorrectionSteps::Result result = processRemoteCorrections(job, road.originalInput);
    qDebug() << "processRemoteCorrections result: " << result.success << result.errorString;
    road.removeGlaresCount = result.removeGlaresCount;
    road.removeGlaresTotalCount = result.removeGlaresTotalCount;
    road.cloudStatusUrl = result.statusUrl;
    tempFiles.add(result.outputFile);

    if (!result.success) {
        std::unique_ptr<JobStatusMessage> message = failed(job, result.errorString);
        message->setHasBgFileNotAvailableError(result.errorKind == CloudCorrectionSteps::BackgroundFileUnavailable);
        message->setHasNetworError(result.errorKind == CloudCorrectionSteps::NetworkError);
        message->setRemoteStatusUrl(road.cloudStatusUrl);
        return message;
    }
    qDebug() << "Remote correction output file: " << result.outputFile << " -> " << job.outputFile();
    const bool moved = FileUtils::forcedMoveFile(result.outputFile, job.outputFile());
    qDebug() << "Remote correction moved: " << moved;
    if (!moved) {
        std::unique_ptr<JobStatusMessage> message = failed(
            job, tr("Cannot move intermediate file to output directory, check disk space and permissions - Err1320"));
        message->setRemoteStatusUrl(road.cloudStatusUrl);
        return message;
    }
    tempFiles.release(result.outputFile);
    return nullptr;
}
