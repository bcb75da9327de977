/*
 * Two editors load and store a channel's enhancement preset and its crop preset, each with an
 * on/off switch. Both remember the channel's stored choice apart from what their list can show,
 * and fillChannel prefers that memory, so a missing preset is not replaced by whatever is on
 * display. A choice by the user replaces the memory. The preset managers should be set before
 * readChannel, because the enhancement editor resolves the stored names at that moment.
 */
#include "settings/LocalToolsEditors.h"

#include "channels/Channel.h"
#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"
#include "settings/CropPresetComboBox.h"
#include "settings/EditorParts.h"
#include "settings/PresetQuickAccessWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

using namespace settings;

// ---- Enhancement ---------------------------------------------------------------------------------

ToolsEnhancementWidget::ToolsEnhancementWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_switch(switchButton(this)),
      m_picker(new PresetQuickAccessWidget(this))
{
    setObjectName(QStringLiteral("ToolsEnhancementWidget"));
    QVBoxLayout* layout = editorLayout(this);
    switchRow(layout, styledLabel(this, "enhancementLabel", tr("Enhancement"), "heading"), m_switch);
    m_picker->setObjectName(QStringLiteral("enhancementPresetComboBox"));
    layout->addWidget(m_picker);
    initAutoEnabling(m_switch, {m_picker});

    connect(m_switch, &QRadioButton::toggled, this, [this] { emit channelSettingsChanged(false); });
    // Any change reported by the picker ends the hold on the stored names, and from then on
    // fillChannel takes the picker's own.
    auto userChose = [this] {
        m_keepStoredPreset = false;
        emit channelSettingsChanged(false);
    };
    connect(m_picker, &PresetQuickAccessWidget::currentSdGroupChanged, this, userChose);
    connect(m_picker, &PresetQuickAccessWidget::currentPresetChanged, this, userChose);
}

void ToolsEnhancementWidget::setPresetManager(PresetManager* manager)
{
    m_presetManager = manager;
    m_picker->setPresetManager(manager);
}

void ToolsEnhancementWidget::readChannel(const Channel* channel)
{
    m_switch->setChecked(channel->usePreset());
    m_keepStoredPreset = false;
    // Without a manager both lookups give null, so the names end up in the unresolved case below
    // and are kept.
    PresetGroup* group = m_presetManager ? m_presetManager->group(channel->presetGroup()) : nullptr;
    if (group && group->isCategoryGroup()) {
        m_picker->setCurrentSdGroup(group);
        // The picker is asked what it now shows, since a group that exists may still not be one it
        // can select.
        if (m_picker->currentSdGroup() == group)
            return;
    } else {
        const QSharedPointer<Preset> preset =
            m_presetManager ? m_presetManager->presetInGroup(channel->presetGroup(), channel->presetName())
                            : QSharedPointer<Preset>();
        m_picker->setCurrentPreset(preset);
        if (preset && m_picker->currentPreset() == preset)
            return;
    }
    // Set only after the picker's setters above, because a change signal from them runs userChose
    // and would clear the flag.
    m_keepStoredPreset = true;
    m_storedGroup = channel->presetGroup();
    m_storedPreset = channel->presetName();
    m_picker->showUnresolvedChoice();
}

void ToolsEnhancementWidget::fillChannel(Channel* channel)
{
    channel->setUsePreset(m_switch->isChecked());
    const QString group = m_keepStoredPreset ? m_storedGroup : m_picker->groupName();
    const QString preset = m_keepStoredPreset ? m_storedPreset : m_picker->presetName();
    channel->setPreset(group, preset);
    if (!m_presetManager)
        return;
    // The preset choice also decides image skipping: a single preset in use gives Clipart, while a
    // category group, an unknown group or a switched-off enhancement gives None. The
    // image-skipping editor writes the same setting, so whichever of the two fills the channel
    // last wins.
    PresetGroup* found = m_presetManager->group(group);
    const bool singlePreset = channel->usePreset() && found && !found->isCategoryGroup();
    channel->setContentRejection(singlePreset ? ContentRejection::Clipart : ContentRejection::None);
}

// ---- Auto crop -----------------------------------------------------------------------------------

ToolsAutoCropWidget::ToolsAutoCropWidget(QWidget* parent)
    : ChannelSettingsComponentWidget(parent),
      m_switch(switchButton(this)),
      m_comboBox(new CropPresetComboBox(this))
{
    setObjectName(QStringLiteral("ToolsAutoCropWidget"));
    QVBoxLayout* layout = editorLayout(this);
    switchRow(layout, styledLabel(this, "autoCropLabel", tr("Auto crop"), "heading"), m_switch);
    QLabel* caption = styledLabel(this, "autoCropPresetLabel", tr("Auto crop preset"), "caption");
    layout->addWidget(caption);
    m_comboBox->setObjectName(QStringLiteral("autoCropPresetComboBox"));
    m_comboBox->setFixedHeight(30);
    layout->addWidget(m_comboBox);
    initAutoEnabling(m_switch, {caption, m_comboBox});

    connect(m_switch, &QRadioButton::toggled, this, [this] { emit channelSettingsChanged(false); });
    connect(m_comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { emit channelSettingsChanged(false); });
    // activated is raised only by the user's own pick, while currentIndexChanged also follows a
    // rebuild of the list. Recording the choice there would overwrite it with the first preset.
    connect(m_comboBox, QOverload<int>::of(&QComboBox::activated), this, [this] {
        m_hasChoice = true;
        m_choice = m_comboBox->currentCropPresetName();
    });
    connect(m_comboBox, &CropPresetComboBox::cropPresetsUpdated, this, [this] {
        if (m_hasChoice)
            m_comboBox->setCurrentCropPresetName(m_choice);
    });
}

void ToolsAutoCropWidget::setCropPresetManager(CropPresetManager* manager)
{
    m_comboBox->setCropPresetManager(manager);
}

void ToolsAutoCropWidget::readChannel(const Channel* channel)
{
    m_switch->setChecked(channel->useCropPreset());
    m_hasChoice = true;
    m_choice = channel->cropPresetName();
    m_comboBox->setCurrentCropPresetName(m_choice);
}

void ToolsAutoCropWidget::fillChannel(Channel* channel)
{
    channel->setUseCropPreset(m_switch->isChecked());
    // The list's current name is used only when no channel has been read and the user has picked
    // nothing.
    channel->setCropPresetName(m_hasChoice ? m_choice : m_comboBox->currentCropPresetName());
}

QString ToolsAutoCropWidget::validate()
{
    // Tests the name shown in the list, not the remembered m_choice that fillChannel writes.
    if (m_switch->isChecked() && m_comboBox->currentCropPresetName().isEmpty())
        return tr("Please select a crop preset.");
    return QString();
}
