#pragma once

#include "document/QLMVParams.h"
#include "platform/PlatformRecords.h"

#include <QSharedPointer>
#include <QString>

class JobAssignmentMessage;
class LmvImage;

// The working values of one job on its road through the worker.
struct JobRoad {
    explicit JobRoad(JobAssignmentMessage& assignment);

    JobAssignmentMessage& job;

    QString originalInput;      // the input as received: display name and log texts
    QString currentInput;       // the file that is corrected; after an AI upscale, the upscaled file
    QString processingOutput;   // where the correction writes; the intermediate before a cloud step
    bool isPdf = false;
    bool needsCloud = false;    // a cloud correction step follows the local correction
    void* rawLibHandle = nullptr;

    QString upscaleStatusUrl;
    QString cloudStatusUrl;

    bool headCrop = false;      // the named crop preset exists and is a head-crop preset
    bool wantsSkinTone = false;
    int sceneModelId = 0;
    int category = -1;
    int skinTone = 0;
    bool detectionValid = false;
    bool secondaryHead = false;
    QString appliedPresetName;

    int removeGlaresCount = 0;
    int removeGlaresTotalCount = 0;
    int detectedGlaresCount = 0;

    LMVSaveSettings saveSettings{};
    LMVCropSettings cropSettings{};
    QString exifComment;
    QLMVParams params{4};

    // The job's image document with its own platform, for the detection load, the faces and the
    // head crop; the correction itself runs on the worker's platform.
    QSharedPointer<LmvImage> image;
};
