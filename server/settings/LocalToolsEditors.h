#pragma once
// The editors of a channel's local tools: whether it applies an enhancement preset, and which one
// (a scene-detection group or a single preset), and whether it crops with a crop preset.

#include "settings/ChannelSettingsComponentWidget.h"

class CropPresetComboBox;
class CropPresetManager;
class PresetManager;
class PresetQuickAccessWidget;
class QLabel;
class QRadioButton;

class ToolsEnhancementWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit ToolsEnhancementWidget(QWidget* parent = nullptr);

    void setPresetManager(PresetManager* manager);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;

private:
    QRadioButton* m_switch;
    PresetQuickAccessWidget* m_picker;
    PresetManager* m_presetManager = nullptr;
    // A stored group and preset that the picker cannot show (removed or renamed since): kept as
    // they are until the user picks another, so that opening and saving the channel does not
    // quietly move it to some other preset.
    bool m_keepStoredPreset = false;
    QString m_storedGroup;
    QString m_storedPreset;
};

class ToolsAutoCropWidget : public ChannelSettingsComponentWidget
{
    Q_OBJECT
public:
    explicit ToolsAutoCropWidget(QWidget* parent = nullptr);

    void setCropPresetManager(CropPresetManager* manager);

    void readChannel(const Channel* channel) override;
    void fillChannel(Channel* channel) override;
    QString validate() override;

private:
    QRadioButton* m_switch;
    CropPresetComboBox* m_comboBox;
    // The crop preset read from the channel or picked by the user. The list is rebuilt (with its
    // first preset current) whenever any crop preset changes; the choice is selected again then,
    // and a stored name the list no longer shows is kept rather than replaced.
    bool m_hasChoice = false;
    QString m_choice;
};
