#pragma once
// Every correction preset group of a process, built-in and user groups alike, in one list in
// display order, and the name lookups through which a job finds its preset. The manager never
// reads the preset folder itself: a synchroniser hands it whole loads (setPresetGroups), and it
// announces every change by a signal that the synchroniser turns into file writes. Only
// removeGroup and renameGroup touch files directly.
//
// The second half of the class (PresetManagerCategory.cpp): the category (scene) group and its
// fallback preset, the default presets of category presets, the migrations of presets written by
// older versions, their two messages and savePreset.

#include "presets/Preset.h"
#include "presets/PresetGroup.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class PresetMessageSink;
class QLMVParams;

// How a lookup filters groups, and the kind of a category preset's default preset.
using PresetType = Preset::PresetType;

class PresetManager : public QObject {
    Q_OBJECT
public:
    explicit PresetManager(QObject* parent = nullptr);
    ~PresetManager() override;

    // ---- Lookups (names compare after QString::toLower; the first match in display order wins)
    const QList<PresetGroup*>& groups() const { return m_groups; }
    PresetGroup* group(const QString& name) const;
    PresetGroup* groupByUuid(const QString& uuid) const;
    QSharedPointer<Preset> preset(const QString& name) const;
    QSharedPointer<Preset> presetInGroup(const QString& groupName, const QString& presetName) const;
    // Only non-category groups of the type take part, names compared in "en" (files store
    // English names); PresetType::None finds nothing.
    QSharedPointer<Preset> presetInGroup(PresetType type, const QString& groupName, const QString& presetName) const;
    QSharedPointer<Preset> theVeryFirstPreset() const;
    PresetGroup* findGroup(const QString& name, bool categoryGroup, PresetType type) const;
    QSharedPointer<Preset> findMatchingToParams(const QLMVParams* params, PresetType type) const;
    // The built-in category group of the same scene model with the fewest scene mappings.
    PresetGroup* findSystemGroup(const PresetGroup* group) const;
    int generatePresetUid() const;
    bool hasUserCategoryGroup() const;

    // ---- Changes of the list
    // Replaces the whole list and takes ownership of it. Outgoing groups are destroyed, except
    // those that are also in the new list.
    void setPresetGroups(QList<PresetGroup*> groups);
    void connectGroup(PresetGroup* group) const;
    void setPresetGroupTransformation(std::function<QList<PresetGroup*>(QList<PresetGroup*>)> transformation);

    // ---- Category group and default presets
    void setCategoryPresetGroup(PresetGroup* group);
    PresetGroup* categoryPresetGroup() const { return m_categoryGroup; }
    // The category group's preset for a scene label; else "iVanto '21" of "Lumivo Primora"; else
    // the first preset of the first group.
    QSharedPointer<Preset> categoryPreset(int label) const;
    QSharedPointer<Preset> defaultPresetForProduct(const char* productId) const;
    QSharedPointer<Preset> defaultPresetForCategoryPreset(QSharedPointer<Preset> categoryPreset) const;
    void setDefaultPresetForCategoryPreset(QSharedPointer<Preset> categoryPreset, QSharedPointer<Preset> preset);
    QList<QSharedPointer<Preset>> categoryPresetsForDefaultPreset(QSharedPointer<Preset> preset) const;
    QList<QSharedPointer<Preset>> categoryPresetsForDefaultPresets(PresetGroup* group) const;

    // ---- Messages of the migrations, through the message sink
    void showDarkSkinPresetMigrationMessage(const QMap<QString, QStringList>& migrated);
    void showMissingScenesAddedMessage(const QStringList& groupNames);
    // Null restores the default sink, which writes the messages to the log.
    void setMessageSink(std::shared_ptr<PresetMessageSink> sink);

    // ---- Saving parameters as a user preset
    void savePreset(QSharedPointer<Preset> source, const QString& groupName, const QString& presetName,
        const QString& description);
    // The image-sidecar interface: the first does nothing, the second returns a fresh preset.
    void getDataToSavePreset(QString& modelId, int& sceneId, QString& groupName, QString& presetName,
        QSharedPointer<Preset> preset);
    QSharedPointer<Preset> recreatePresetFromSavedData(const QString& modelId, int sceneId, const QString& groupName,
        const QString& presetName, const QLMVParams* params);

    // Name of the group that `defaultPresetForProduct` falls back to, and of its preset.
    static QString fallbackGroupName() { return QStringLiteral("Lumivo Primora"); }
    static QString fallbackPresetName() { return QStringLiteral("iVanto '21"); }

public slots:
    void sortedAddGroup(PresetGroup* group);
    void insertGroup(PresetGroup* group, int position);
    void removeGroup(PresetGroup* group);
    void renameGroup(PresetGroup* group, const QString& name);
    PresetGroup* cloneGroup(PresetGroup* group, const QString& name);
    bool containsLegacyDarkSkinPresets(PresetGroup* group) const;
    bool isLegacyDarkSkinPreset(QSharedPointer<Preset> preset) const;
    bool isLegacyCategoryGroup(PresetGroup* group) const;
    void migrateLegacyCategoryGroup(PresetGroup* group);
    bool areScenesMissingInMapping(PresetGroup* group) const;
    void addMissingScenesToMapping(PresetGroup* group, QStringList& collector);
    void migrateDarkSkinPreset(QSharedPointer<Preset> preset, bool darkSkin);
    void migrateDarkSkinPresets(PresetGroup* group, QMap<QString, QStringList>& collector);

signals:
    void activePresetChanged(Preset* preset);
    void presetGroupsChanged(QList<PresetGroup*> groups);
    void presetsAdded(PresetGroup* group, const QList<QSharedPointer<Preset>>& presets) const;
    void presetAdded(QSharedPointer<Preset> preset);
    void presetChanged(QSharedPointer<Preset> preset);
    void presetAboutToBeRemoved(QSharedPointer<Preset> preset);
    void presetRemoved(QSharedPointer<Preset> preset);
    void presetGroupAdded(PresetGroup* group, int index);
    void presetGroupsAdded(const QList<PresetGroup*>& groups, int index);
    void presetGroupAboutToBeRemoved(PresetGroup* group);
    void presetGroupsAboutToBeRemoved(int first, int last);
    void presetGroupChanged(PresetGroup* group);
    void categoryPresetGroupChanged(PresetGroup* group);

private:
    void setListFlags(PresetGroup* group) const;
    // The three migrations for one group, in their order; what they did goes to the collectors.
    void runMigrations(PresetGroup* group, QMap<QString, QStringList>& darkSkin, QStringList& scenes,
        bool showAtOnce);
    void emitGroupChangedLater(PresetGroup* group);

    QList<PresetGroup*> m_groups;
    PresetGroup* m_categoryGroup = nullptr;
    std::function<QList<PresetGroup*>(QList<PresetGroup*>)> m_groupTransformation;
    std::shared_ptr<PresetMessageSink> m_messageSink;
    // Group display name -> the copy of its file kept before a dark-skin migration rewrote it.
    QMap<QString, QString> m_legacyCopies;
};
