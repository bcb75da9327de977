#pragma once
// Edit states an image document is given in the sidecar tests and the saver process: a preset
// with changed parameters, tool presets and a crop, in versions that differ in every part.

#include "document/CropSettings.h"
#include "document/QLMVParams.h"
#include "imagedocument/LmvImage.h"
#include "presets/Preset.h"

#include <QMap>
#include <QSharedPointer>
#include <QString>

namespace sidecartest {

inline QSharedPointer<Preset> presetVersion(int version)
{
    QSharedPointer<Preset> preset(new Preset, &QObject::deleteLater);
    preset->initializeParams();
    preset->setName(QStringLiteral("Edit %1").arg(version), QStringLiteral("en"));
    preset->uid = 4000 + version;
    LMVParams& p = *preset->params(0);
    p.iStrength = 60 + version;
    p.bGroupSelectiveColor = true;
    p.bSelectiveColor = true;
    p.selectiveColor[2].H = 10 + version;
    p.selectiveColor[2].S = -20;
    p.bSplitColor = version % 2 == 1;
    p.iSplitColorWarm = 30 + version;
    p.fContrast = 0.25f * static_cast<float>(version + 1);
    return preset;
}

inline QMap<QString, QString> toolPresetsVersion(int version)
{
    return {{QStringLiteral("SelectiveColor"), QStringLiteral("Deep Blues %1").arg(version)},
        {QStringLiteral("GraduatedFilter"), QString()}, // an empty choice is not written
        {QStringLiteral("BlackWhite"), QStringLiteral("Mono & <Grain>")}};
}

inline CropSettings cropVersion(int version)
{
    CropSettings crop;
    crop.flipX = version % 2 == 0;
    crop.rotation = 90.0 * (version % 4);
    crop.angle45 = 1.5;
    crop.cropRect = QRectF(0.1, 0.05 * (version + 1), 0.7, 0.6);
    return crop;
}

inline void giveState(LmvImage& image, int version)
{
    image.setPreset(presetVersion(version), QStringLiteral("test"), PushNoRecord);
    image.setToolPresetNames(toolPresetsVersion(version));
    image.setCropSettings(cropVersion(version), PushNoRecord);
}

} // namespace sidecartest
