#pragma once

#include "ResizeConfiguration.h"

#include <QString>

class JobAssignmentMessage;

// The working values of one job on its road through the worker.
struct JobRoad {
    explicit JobRoad(JobAssignmentMessage& assignment)
        : job(assignment)
    {
    }

    JobAssignmentMessage& job;

    QString originalInput;      // the input as received: display name and log texts
    QString currentInput;       // the file that is corrected; after an AI upscale, the upscaled file
    QString processingOutput;   // where the correction writes; the intermediate before a cloud step
    bool isPdf = false;
    bool needsCloud = false;    // a cloud correction step follows the local correction

    QString upscaleStatusUrl;
    QString cloudStatusUrl;

    bool headCrop = false;      // the named crop preset exists and is a head-crop preset
    bool wantsSkinTone = false;
    int sceneModelId = 0;
    int category = -1;
    int skinTone = 0;
    QString appliedPresetName;

    int removeGlaresCount = 0;
    int removeGlaresTotalCount = 0;
    int detectedGlaresCount = 0;

    // Save settings of the correction.
    float jpegQuality = 0.0f;   // 0 to 1
    int colorSpace = 0;
    int contentRejection = 0;
    ResizeConfiguration::Resize resize;
    QString exifComment;
};
