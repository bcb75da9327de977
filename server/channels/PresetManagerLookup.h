#pragma once
// The channels' preset look-ups answered by the application's preset and crop-preset managers.
// The server shell creates one beside the managers and hands it to the channels, the channel
// manager and the channels file.

#include "channels/PresetLookup.h"

#include <QPointer>

class CropPresetManager;
class PresetManager;

class PresetManagerLookup : public PresetLookup, public CropPresetLookup
{
    Q_OBJECT
public:
    PresetManagerLookup(PresetManager* presets, CropPresetManager* cropPresets, QObject* parent = nullptr);

    bool hasGroup(const QString& group) const override;
    bool isCategoryGroup(const QString& group) const override;
    bool presetInGroup(const QString& group, const QString& name, Found* found = nullptr) const override;
    bool preset(const QString& name, Found* found = nullptr) const override;
    bool hasPreset(const QString& name) const override;
    bool isHeadCropPreset(const QString& name) const override;

private:
    QPointer<PresetManager> m_presets;
    QPointer<CropPresetManager> m_cropPresets;
};
