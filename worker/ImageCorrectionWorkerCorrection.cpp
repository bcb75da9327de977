// The correction of one image: preset look-up, detection, face mesh, crop and the platform's
// correction from the current input to the processing output; and the local glasses-glare count.

#include "ImageCorrectionWorker.h"

#include "JobRoad.h"

#include "environment/Environment.h"
#include "faces/GlassesGlare.h"
#include "imagedocument/LmvImage.h"
#include "messages/JobAssignmentMessage.h"
#include "messages/JobStatusMessage.h"
#include "platform/BitmapUtils.h"
#include "platform/PlatformLibraries.h"
#include "platform/QLMVPlatform.h"
#include "presets/CropPresetManager.h"
#include "presets/PresetManager.h"

#include <QDir>
#include <QImage>
#include <QtDebug>

#include <cstring>

namespace {

// Shared by the correction's detection load and the glare count, so both look at the picture at
// the same size.
constexpr int DetectionPreviewSize = 2400;
// correctImage also uses this to find where the blend shapes begin in the mesh buffer, so it must
// equal the pointsPerFace that allocFacemeshDetection packed with.
constexpr int MeshPointsPerFace = 478;
// Crop preset modes: a fixed crop, or the parameters of the automatic head crop.
constexpr int HeadCropMode = 1;

// correctImage returns this for a job that ends early; a non-null message tells the caller that no
// correction status was set.
std::unique_ptr<JobStatusMessage> failed(const JobAssignmentMessage& job, const QString& error)
{
    auto message = std::make_unique<JobStatusMessage>(job.jobId(), JobStatusMessage::Status::Failed);
    message->setErrorString(error);
    return message;
}

// Gives a job without correction a parameter stack with no settings in it, masks included, so the
// detection checks and the correction find nothing to act on. The number of layers stays as it is.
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

std::vector<float> ImageCorrectionWorker::allocFacemeshDetection(const QSharedPointer<LmvImage>& image, int& faceCount,
                                                                 bool headCrop)
{
    // The calculation has to come before getFacemeshDetection, which hands back its result.
    image->doFaceCalc(headCrop);
    const QLMVAIDetection mesh = image->getFacemeshDetection();
    // A detection without landmarks counts as no face whatever its faceCount says, so the caller
    // never pairs a positive count with an empty buffer.
    faceCount = mesh.landmarks ? mesh.faceCount : 0;
    if (faceCount < 1)
        return {};
    // Sizes are in floats: 2 faces of 478 points take 2 * 478 * 3 = 2868, so their blend shapes
    // start at index 2868. When the detection has no blend shapes, that part is still allocated
    // and stays zero.
    const size_t landmarks = size_t(faceCount) * mesh.pointsPerFace * 3;
    const size_t blendShapes = size_t(faceCount) * mesh.blendShapesPerFace;
    std::vector<float> buffer(landmarks + blendShapes, 0.0f);
    std::memcpy(buffer.data(), mesh.landmarks, landmarks * sizeof(float));
    if (mesh.blendShapes)
        std::memcpy(buffer.data() + landmarks, mesh.blendShapes, blendShapes * sizeof(float));
    return buffer;
}

// Settles the parameters first, then detects what they ask for, then crops and corrects. The order
// matters: a scene preset can be chosen only after class detection, and the mesh question depends
// on the parameters that preset brings. Null means the correction ran and correctionStatus holds
// its result; with a message returned, correctionStatus is left untouched.
std::unique_ptr<JobStatusMessage> ImageCorrectionWorker::correctImage(JobRoad& road, int& correctionStatus)
{
    JobAssignmentMessage& job = road.job;

    // Looked up even without a crop: a head-crop preset still asks for the face mesh.
    const QSharedPointer<CropPreset> cropPreset = m_cropPresetManager->preset(job.cropPresetName());
    road.headCrop = cropPreset && cropPreset->mode == HeadCropMode;

    // With a scene preset only the group is known at this point; the parameters follow once the
    // image's category has been detected.
    if (job.useCorrection() && job.useScenePreset()) {
        const PresetGroup* group = m_presetManager->group(job.presetGroup());
        if (!group)
            return failed(job, tr("Preset group '%1' not found - Err1324").arg(job.presetGroup()));
        // The group's uuid doubles as the scene model number: "12" selects model 12, while text
        // that is not a plain integer selects model 0.
        bool isNumber = false;
        road.sceneModelId = group->uuid().toInt(&isNumber);
        if (!isNumber)
            road.sceneModelId = 0;
        const QList<QSharedPointer<Preset>> presets = group->presets();
        // The first preset speaks for the whole group here, because the one that will be applied
        // is not yet known.
        road.wantsSkinTone = !presets.isEmpty() && presets.first()->LVVersion >= 6;
    } else if (job.useCorrection()) {
        const QSharedPointer<Preset> preset = m_presetManager->presetInGroup(job.presetGroup(), job.presetName());
        if (!preset)
            return failed(job, tr("Preset '%1' not found in group '%2' - Err1323").arg(job.presetName(), job.presetGroup()));
        road.params = *preset->paramsStack();
        const LMVParams& layer = road.params.params[0];
        // All three switches of the first layer must be on; later layers are not asked.
        road.wantsSkinTone = layer.bGroupSkintone && layer.bSkintone && layer.bSkintoneAuto;
    } else {
        zeroEveryLayer(road.params);
    }

    // Deleted through the event loop, after the job's last message has left.
    road.image = QSharedPointer<LmvImage>(new LmvImage(road.currentInput), &QObject::deleteLater);
    // This platform belongs to the image and serves detection only; the correction itself runs on
    // m_platform.
    road.image->setPlatform(new QLMVPlatform(QLMVPlatform::NoPrecalc, road.image.data()));
    road.image->setDetector(QLMVPlatform::defaultDetector());
    QLMVPlatform* jobPlatform = road.image->platform();

    const bool needsAicolor = needsAicolorDetection(road.params);
    // The extra load is skipped when nothing below would read it. Every later use of the loaded
    // image, from class detection to the mesh and AI white balance, has its condition in this
    // test.
    const bool detectionLoad = job.useScenePreset() || road.wantsSkinTone || road.headCrop || needsAicolor
                               || needsFacemeshDetection(road.params);
    if (detectionLoad) {
        const int loadStatus = loadForDetection(*jobPlatform, road.currentInput, road.rawLibHandle);
        if (loadStatus != 0)
            return failed(job, processingFailedText(loadStatus, road.currentInput, BitmapUtils::lastFailure()));
        int width = 0, height = 0;
        jobPlatform->getImageProperties(nullptr, nullptr, nullptr, &width, &height, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
        road.image->setImageSizes(QSize(width, height), jobPlatform->lowResImageSize());

        if (road.wantsSkinTone || job.useScenePreset()) {
            // The model and the skin tone switch are set outside this job's own objects, so they
            // are set before each detectClass call; otherwise an earlier job's choice could still
            // be in force.
            Environment::loadSDEngine(road.sceneModelId);
            Environment::setNeedSkintoneDetection(road.wantsSkinTone);
            const LMVAIDetection detection = jobPlatform->detectClass();
            road.category = detection.label;
            road.skinTone = detection.secondLabel;
            road.detectionValid = detection.valid != 0;
            road.secondaryHead = detection.secondHead != 0;
        }
    }

    if (job.useScenePreset()) {
        // The manager outlives the job and categoryPreset searches the group set last, so this
        // job's group is set right before the look-up.
        m_presetManager->setCategoryPresetGroup(m_presetManager->group(job.presetGroup()));
        const QSharedPointer<Preset> categoryPreset = m_presetManager->categoryPreset(road.category);
        if (!categoryPreset)
            return failed(job, tr("Category preset not found for scene %1 - Err1325").arg(road.category));
        road.params = *categoryPreset->paramsStack();
        road.appliedPresetName = categoryPreset->name();
    }

    // Every face of the image, found once; the buffer lives until the correction has used it.
    int faceCount = 0;
    std::vector<float> faceMesh;
    // Asked again rather than reusing the earlier answer, because a scene preset may have replaced
    // the parameters since. Head crop needs the face calculation too, even when no parameter does.
    if (needsFacemeshDetection(road.params) || road.headCrop)
        faceMesh = allocFacemeshDetection(road.image, faceCount, road.headCrop);

    if (job.useCropPreset()) {
        qDebug() << "Using crop preset" << job.cropPresetName();
        // A missing crop preset is an error only when the job wants to crop; the look-up at the
        // top accepts null.
        if (!cropPreset)
            return failed(job, tr("Crop preset '%1' not found - Err1322").arg(job.cropPresetName()));
        qDebug() << "mode" << cropPreset->mode;
        CropSettings crop;
        // In this mode road.headCrop is true, so the face calculation has already run when the
        // rectangle is asked for. Any other mode takes the preset's stored crop as it stands.
        if (cropPreset->mode == HeadCropMode) {
            crop.useAHC = true;
            crop.headCropProperties = cropPreset->headCropProperties;
            crop.cropRect = road.image->getHeadCropRect(crop.headCropProperties, false);
            qDebug() << "Autocrop rect" << crop.cropRect;
        } else {
            crop = cropPreset->cropSettings;
        }
        road.cropSettings = crop.toLMVSettings();
    }

    LMVDetector* detector = road.image->detector();
    // Clears whatever the detector held, so the correction receives only the two findings set
    // below and zeros elsewhere.
    std::memset(detector, 0, sizeof(LMVDetector));
    detector->isDarkSkin = road.secondaryHead;
    detector->sceneLabel = road.category;
    qInfo().noquote() << QStringLiteral("Image '%1' detected as: %2 %3 %4")
                             .arg(road.currentInput, QStringLiteral("none"), QString::number(road.category),
                                  QString::number(road.skinTone));

    QLMVAIDetection detection;
    detection.sceneCategory = road.category;
    detection.skinToneId = road.skinTone;
    detection.detectionValid = road.detectionValid ? 1 : 0;
    detection.secondaryHead = road.secondaryHead ? 1 : 0;
    // needsAicolor also forced the detection load, so jobPlatform has an image to work on. If the
    // result is not enabled, no deltas are passed on.
    if (needsAicolor) {
        qDebug() << "AI white balance enabled";
        const LMVParams aicolor = jobPlatform->detectAicolorParams();
        if (aicolor.dp2_bEnable) {
            qDebug() << "AI white balance deltas" << aicolor.dp2_iDeltaR << aicolor.dp2_iDeltaB;
            detection.aiWhiteBalanceFound = true;
            detection.deltaR = aicolor.dp2_iDeltaR;
            detection.deltaB = aicolor.dp2_iDeltaB;
        }
    }
    // Only the first layer takes up the detection results; the other layers go to the correction
    // as the preset has them.
    m_platform->updateLmvParamsForApply(&road.params.params[0], detection);

    float* landmarks = faceMesh.empty() ? nullptr : faceMesh.data();
    // m_platform is kept from job to job, so the previous photograph's mesh is dropped before this
    // one's is set.
    m_platform->setDetectionFacemesh(0, nullptr, nullptr, MeshPointsPerFace, 0);
    // For 2 faces the blend shapes are passed as landmarks + 2868. Without a face both pointers
    // are null and the count is 0, but the skin tone is still handed over.
    m_platform->setDetectionFacemesh(faceCount, landmarks,
                                     landmarks ? landmarks + size_t(faceCount) * MeshPointsPerFace * 3 : nullptr,
                                     MeshPointsPerFace, road.skinTone);

    // Without a correction, content rejection is switched off, so a job that only crops, for
    // example, is not turned down for what it shows.
    if (!job.useCorrection())
        road.saveSettings.iContentRejection = 0;
    // The correction is given the input's path, not the preview loaded for detection. Its status
    // is not judged here: a negative one also comes back with a null message, and the caller has
    // to look at it.
    correctionStatus = m_platform->processImageFromPath(
        road.currentInput, road.processingOutput, &road.params, true, &road.saveSettings, &road.cropSettings, false,
        road.exifComment, nullptr, 1, 1, road.rawLibHandle, nullptr, {}, detector);
    return nullptr;
}

// A failed load or conversion counts as no glare and does not fail the job. Each way out sends its
// own closing log line, so every start in the job log has a finish.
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
    // The row length is passed apart from the width because QImage pads its rows to 4 bytes: 5
    // pixels of 3 bytes are 15 bytes of data in a 16-byte row.
    const GGRDetectionResult result =
        detectGGR(image.bits(), image.width(), image.height(), int(image.bytesPerLine()), 0, 0,
                  image.hasAlphaChannel() ? 1 : 0, Environment::aiEngineFDfront(), Environment::aiEngineFDback(),
                  Environment::aiEngineFacemesh(), Environment::aiEngineFaceshape(), Environment::aiEngineGlasses(),
                  Environment::aiEngineLenssegm(), Environment::aiEngineLenses(), nullptr, nullptr, nullptr);
    qDebug() << "GGR detection:" << result.detected;
    qDebug() << "GGR faces:" << result.eyeRegionCount;
    sendLogMessage(jobId, tr("Glasses glare detection finishes (detected: %1): '%2'")
                              .arg(result.detected ? tr("yes") : tr("no"), road.originalInput));
    // The glasses count is reported only together with a detection; otherwise the answer is 0, the
    // same as after a failure.
    return result.detected ? result.glassesCount : 0;
}

QString ImageCorrectionWorker::processingFailedText(int status, const QString& input, const QString& cause)
{
    // Looked for first, so a library that does not open is named even when a cause was given. Next
    // comes the cause, and the bare status number is left for when neither is known.
    const PlatformLibraryProblem problem = findPlatformLibraryProblem(QLMVPlatform::defaultLibraryFolder());
    if (!problem.isEmpty())
        return tr("Image processing failed for '%1': the library '%2' could not be opened: %3 - Err1343")
            .arg(input, problem.path, problem.reason);
    // The status fills %1 first, then input and cause go in together in a single pass, so a file
    // name such as "a%3.jpg" is not mistaken for a placeholder.
    if (!cause.isEmpty())
        return tr("Image processing failed with status %1 for '%2': %3 - Err1326").arg(status).arg(input, cause);
    return tr("Image processing failed with status %1 for '%2' - Err1326").arg(status).arg(input);
}
