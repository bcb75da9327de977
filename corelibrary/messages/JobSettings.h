#pragma once
// The per-channel switches a job carries from its channel to the worker: kept by the server's job
// and sent in its assignment message, so both hold this one record.

#include "messages/JobSettingEnums.h"

#include <QString>

struct JobSettings
{
    QString presetGroup;
    QString presetName;
    int jpegQuality = 0;
    int colorSpaceMode = 0;   // 0 keep the input's, 1 sRGB
    ContentRejection contentRejection = ContentRejection::None;
    bool useScenePreset = false;
    bool useCropPreset = false;
    QString cropPresetName;
    ResizeMode resizeMode = ResizeMode::None;
    int resizeValue = 0;      // percent for Scale, pixels otherwise
    bool useCorrection = true;
    bool removeBackground = false;
    QString bgColor;
    QString bgFileKey;
    bool removeGlassesGlare = false;
    bool detectGlassesGlare = false;
    bool saveDetectedGlassesGlare = false;
    QString detectedGlassesGlareDirectory;   // forward slashes
    bool saveRemovedGlassesGlare = false;
    QString removedGlassesGlareDirectory;    // forward slashes
    QString cloudApiKey;
    bool aiUpscaleEnabled = false;
    QString aiUpscaleModel = QStringLiteral("auto");
    AiUpscaleMethod aiUpscaleMethod = AiUpscaleMethod::Scale;
    int aiUpscaleValue = 0;
};
