// The correction of one image: preset look-up, detection, face mesh, crop and the platform's
// correction from the current input to the processing output; and the local glasses-glare count.

#include "ImageCorrectionWorker.h"

#include "JobRoad.h"

#include "environment/Environment.h"
#include "faces/GlassesGlare.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"
#include "platform/QLMVPlatform.h"

#include <QDir>
#include <QImage>
#include <QtDebug>

#include <cstring>

namespace {

constexpr int DetectionPreviewSize = 2400;
constexpr int MeshPointsPerFace = 478;

std::unique_ptr<JobStatusMessage> failed(const JobAssignmentMessage& job, const QString& error)
{
    auto message = std::make_unique<JobStatusMessage>(job.jobId(), JobStatusMessage::Status::Failed);
    message->setErrorString(error);
    return message;
}

void zeroEveryLayer(QLMVParams& params)
{
    for (int i = 0; i < params.count(); ++i) {
        std::memset(&params.params[i], 0, sizeof(LMVParams));
        std::memset(&params.masks[i], 0, sizeof(LMVMask));
    }
}

// The image is loaded for detection at a preview size, without precalculation; only the decoded
// image, its sizes, faces and detections are used from this load.
int loadForDetection(QLMVPlatform& platform, const QString& input, void* rawLibHandle)
{
    return platform.loadImageFromFile(QDir::toNativeSeparators(input), nullptr, DetectionPreviewSize, nullptr,
                                      rawLibHandle, nullptr, {});
}

} // namespace

std::unique_ptr<JobStatusMessage> ImageCorrectionWorker::correctImage(JobRoad& road, int& correctionStatus)
{
    JobAssignmentMessage& job = road.job;

    // The preset and crop-preset managers are not part of this build yet: no preset is found.
    road.headCrop = false;
    if (job.useCorrection()) {
        if (job.useScenePreset())
            return failed(job, tr("Preset group '%1' not found - Err1324").arg(job.presetGroup()));
        return failed(job, tr("Preset '%1' not found in group '%2' - Err1323").arg(job.presetName(), job.presetGroup()));
    }
    zeroEveryLayer(road.params);

    road.jobPlatform = std::make_unique<QLMVPlatform>(QLMVPlatform::NoPrecalc);
    road.detector = QLMVPlatform::defaultDetector();

    const bool needsAicolor = needsAicolorDetection(road.params);
    const bool needsFacemesh = needsFacemeshDetection(road.params);
    const bool detectionLoad =
        job.useScenePreset() || road.wantsSkinTone || road.headCrop || needsAicolor || needsFacemesh;
    if (detectionLoad) {
        const int loadStatus = loadForDetection(*road.jobPlatform, road.currentInput, road.rawLibHandle);
        if (loadStatus != 0)
            return failed(job, tr("Image processing failed with status %1 for '%2' - Err1326")
                                   .arg(loadStatus)
                                   .arg(road.currentInput));
        int width = 0, height = 0;
        road.jobPlatform->getImageProperties(nullptr, nullptr, nullptr, &width, &height, nullptr, nullptr, nullptr,
                                             nullptr, nullptr);
        road.fullSize = QSize(width, height);
        road.previewSize = road.jobPlatform->lowResImageSize();

        if (road.wantsSkinTone || job.useScenePreset()) {
            Environment::loadSDEngine(road.sceneModelId);
            Environment::setNeedSkintoneDetection(road.wantsSkinTone);
            const LMVAIDetection detection = road.jobPlatform->detectClass();
            road.category = detection.label;
            road.skinTone = detection.secondLabel;
            road.detectionValid = detection.valid != 0;
            road.secondaryHead = detection.secondHead != 0;
        }
    }

    if (job.useCropPreset()) {
        qDebug() << "Using crop preset" << job.cropPresetName();
        return failed(job, tr("Crop preset '%1' not found - Err1322").arg(job.cropPresetName()));
    }

    std::memset(road.detector, 0, sizeof(LMVDetector));
    road.detector->isDarkSkin = road.secondaryHead;
    road.detector->sceneLabel = road.category;
    qInfo().noquote() << QStringLiteral("Image '%1' detected as: %2 %3 %4")
                             .arg(road.currentInput, QStringLiteral("none"))
                             .arg(road.category)
                             .arg(road.skinTone);

    QLMVAIDetection detection;
    detection.sceneCategory = road.category;
    detection.skinToneId = road.skinTone;
    detection.detectionValid = road.detectionValid ? 1 : 0;
    detection.secondaryHead = road.secondaryHead ? 1 : 0;
    if (needsAicolor) {
        qDebug() << "AI white balance enabled";
        const LMVParams aicolor = road.jobPlatform->detectAicolorParams();
        if (aicolor.dp2_bEnable) {
            qDebug() << "AI white balance deltas" << aicolor.dp2_iDeltaR << aicolor.dp2_iDeltaB;
            detection.aiWhiteBalanceFound = true;
            detection.deltaR = aicolor.dp2_iDeltaR;
            detection.deltaB = aicolor.dp2_iDeltaB;
        }
    }
    m_platform->updateLmvParamsForApply(&road.params.params[0], detection);

    m_platform->setDetectionFacemesh(0, nullptr, nullptr, MeshPointsPerFace, 0);

    if (!job.useCorrection())
        road.saveSettings.iContentRejection = 0;
    correctionStatus = m_platform->processImageFromPath(
        road.currentInput, road.processingOutput, &road.params, true, &road.saveSettings, &road.cropSettings, false,
        road.exifComment, nullptr, 1, 1, road.rawLibHandle, nullptr, {}, road.detector);
    return nullptr;
}

int ImageCorrectionWorker::detectGlassesGlare(JobRoad& road)
{
    const QUuid jobId = road.job.jobId();
    sendLogMessage(jobId, tr("Glasses glare detection starts: '%1'").arg(road.originalInput));
    QLMVPlatform platform(QLMVPlatform::NoPrecalc);
    if (loadForDetection(platform, road.currentInput, road.rawLibHandle) != 0) {
        sendLogMessage(jobId, tr("Glasses glare detection finishes (failed to load image): '%1'").arg(road.originalInput));
        return 0;
    }
    QImage image;
    if (platform.getImage(image, true, true) != 0 || image.isNull()) {
        sendLogMessage(jobId, tr("Glasses glare detection finishes (failed to get image): '%1'").arg(road.originalInput));
        return 0;
    }
    const GGRDetectionResult result =
        detectGGR(image.bits(), image.width(), image.height(), int(image.bytesPerLine()), 0, 0,
                  image.hasAlphaChannel() ? 1 : 0, Environment::aiEngineFDfront(), Environment::aiEngineFDback(),
                  Environment::aiEngineFacemesh(), Environment::aiEngineFaceshape(), Environment::aiEngineGlasses(),
                  Environment::aiEngineLenssegm(), Environment::aiEngineLenses(), nullptr, nullptr, nullptr);
    qDebug() << "GGR detection:" << result.detected;
    qDebug() << "GGR faces:" << result.eyeRegionCount;
    sendLogMessage(jobId, tr("Glasses glare detection finishes (detected: %1): '%2'")
                              .arg(result.detected ? tr("yes") : tr("no"), road.originalInput));
    return result.detected ? result.glassesCount : 0;
}
