#pragma once
// Reader and writer of ".preset" files and the in-memory form of one such file: a list of preset
// groups and a list of presets that belong to no group. A PresetFile never owns its groups: whoever
// reads a file takes the groups over and deletes those it does not keep.

#include "presets/Preset.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class PresetGroup;

class PresetFile {
public:
    PresetFile() = default;

    QList<PresetGroup*> groups() const { return m_groups; }
    void setGroups(const QList<PresetGroup*>& groups) { m_groups = groups; }
    QList<QSharedPointer<Preset>> ungroupedPresets() const { return m_ungrouped; }
    void setUngroupedPresets(const QList<QSharedPointer<Preset>>& presets) { m_ungrouped = presets; }
    void appendUngroupedPreset(const QSharedPointer<Preset>& preset) { m_ungrouped.append(preset); }
    QString loadedPath() const { return m_loadedPath; }
    void setLoadedPath(const QString& path) { m_loadedPath = path; }

    static PresetFile fromFile(const QString& path, bool deferParams, bool system, bool withIcons);
    // Writes a temporary file beside `path` and renames it over the old one only when the whole
    // document was written; false (with a warning) when anything failed, the old file untouched.
    bool save(const QString& path, bool writable) const;

    QSharedPointer<Preset> preset(const QString& name) const;
    void removeUngroupedPreset(const QString& name);
    void removePreset(const QString& name);
    PresetGroup* ungroupedAsGroup(const QString& name) const;

    static QString profilesElementName() { return QStringLiteral("profiles"); }

private:
    QList<PresetGroup*> m_groups;
    QList<QSharedPointer<Preset>> m_ungrouped;
    QString m_loadedPath;
};
