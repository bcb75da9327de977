#pragma once
// The preset picker of the enhancement editor: a list of the scene-detection groups (an AI model
// picks a preset per image from such a group) ending with "None", and, while "None" is chosen, a
// list of the single presets of every other group under their group's name.

#include "presets/Preset.h"

#include <QList>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QWidget>

class PresetGroup;
class PresetManager;
class QComboBox;
class QLabel;

class PresetQuickAccessWidget : public QWidget
{
    Q_OBJECT
public:
    explicit PresetQuickAccessWidget(QWidget* parent = nullptr);

    void setPresetManager(PresetManager* manager);

    PresetGroup* currentSdGroup() const;
    QSharedPointer<Preset> currentPreset() const;
    // The current scene-detection group's name, else the current preset's group's name.
    QString groupName() const;
    // Empty while a scene-detection group is current, else the current preset's name.
    QString presetName() const;
    // Nothing current in either list, the preset row shown: a stored choice that no longer
    // exists, which the picker must not replace with one of its own.
    void showUnresolvedChoice();

public slots:
    void setCurrentSdGroup(PresetGroup* sdGroup);
    void setCurrentPreset(QSharedPointer<Preset> preset);
    void setPresetGroups(QList<PresetGroup*> groups);

signals:
    void currentSdGroupChanged(PresetGroup* sdGroup);
    void currentPresetChanged(QSharedPointer<Preset> preset);

private:
    // A choice by names, which survive a reload of the groups.
    struct Choice {
        bool sdGroup = false;
        QString group;
        QString preset;
        bool resolved = false;
        bool operator==(const Choice& o) const
        {
            return sdGroup == o.sdGroup && group == o.group && preset == o.preset && resolved == o.resolved;
        }
    };

    void buildComboBox();
    void onGroupChosen(int index);
    void onPresetChosen(int index);
    void setPresetRowVisible(bool visible);
    Choice currentChoice() const;
    void restore(const Choice& choice);
    void announce();

    QPointer<PresetManager> m_manager;
    QList<PresetGroup*> m_groups;
    QComboBox* m_sdGroupComboBox;
    QLabel* m_singlePresetLabel;
    QComboBox* m_singlePresetComboBox;
};
