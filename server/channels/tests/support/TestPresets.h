/*
 * Answers preset and crop-preset lookups from in-memory tables that a test fills through the
 * adders. Group lookups first resolve the asked name to its stored spelling, ignoring case, while
 * preset names must match exactly. Edits announce nothing by themselves; listeners hear of them
 * only when changed() is called.
 */
#pragma once
// A preset and crop-preset table standing in for the preset managers in channel tests.

#include "channels/PresetLookup.h"

#include <QMap>
#include <QSet>
#include <QStringList>

class TestPresets : public PresetLookup, public CropPresetLookup
{
public:
    TestPresets()
    {
        addPreset(QStringLiteral("Lumivo Primora"), QStringLiteral("iVanto '21"));
        addPreset(QStringLiteral("Studio"), QStringLiteral("Portrait"));
    }

    // The map key is case-sensitive, so give a group the same spelling each time: "studio" after
    // "Studio" would start a second group.
    void addPreset(const QString& group, const QString& name) { m_groups[group] << name; }
    void setCategoryGroup(const QString& group) { m_category = group; }
    void addCropPreset(const QString& name, bool headCrop) { (headCrop ? m_headCrops : m_fixedCrops).insert(name); }
    void changed() { emit presetGroupsChanged(); }

    bool hasGroup(const QString& group) const override { return !groupKey(group).isEmpty(); }
    bool isCategoryGroup(const QString& group) const override
    {
        // Without the empty check, an unknown group, whose key is empty, would match an unset
        // category. The category must be set in the group's stored spelling.
        return !m_category.isEmpty() && groupKey(group) == m_category;
    }
    bool presetInGroup(const QString& group, const QString& name, Found* found) const override
    {
        const QString key = groupKey(group);
        if (key.isEmpty() || !m_groups.value(key).contains(name))
            return false;
        // Carries the stored group spelling: asking for "STUDIO" and "Portrait" yields "Studio".
        // On a miss it is left untouched.
        if (found)
            *found = {key, name};
        return true;
    }
    bool preset(const QString& name, Found* found) const override
    {
        // The map iterates in key order, so a name held by two groups resolves to the group
        // sorting first.
        for (auto it = m_groups.cbegin(); it != m_groups.cend(); ++it) {
            if (it.value().contains(name)) {
                if (found)
                    *found = {it.key(), name};
                return true;
            }
        }
        return false;
    }
    bool hasPreset(const QString& name) const override { return m_headCrops.contains(name) || m_fixedCrops.contains(name); }
    bool isHeadCropPreset(const QString& name) const override { return m_headCrops.contains(name); }

private:
    QString groupKey(const QString& group) const
    {
        for (auto it = m_groups.cbegin(); it != m_groups.cend(); ++it) {
            if (it.key().compare(group, Qt::CaseInsensitive) == 0)
                return it.key();
        }
        return QString();
    }

    QMap<QString, QStringList> m_groups;
    QString m_category;
    QSet<QString> m_headCrops;
    QSet<QString> m_fixedCrops;
};
