#pragma once
// What the channels ask of the preset and crop-preset managers. The channels hold these two small
// interfaces instead of the managers themselves, so they can be wired to the real managers with a
// thin adapter and to a table in tests.

#include <QObject>
#include <QString>

class PresetLookup : public QObject
{
    Q_OBJECT
public:
    // A preset as the manager names it: its group's and its own localised names.
    struct Found {
        QString group;
        QString name;
    };

    using QObject::QObject;
    ~PresetLookup() override = default;

    // A group whose localised name equals `group` regardless of letter case exists.
    virtual bool hasGroup(const QString& group) const = 0;
    // That group exists and is the scene-detection (category) group.
    virtual bool isCategoryGroup(const QString& group) const = 0;
    // The preset named `name` in the group named `group`; false when either is missing.
    virtual bool presetInGroup(const QString& group, const QString& name, Found* found = nullptr) const = 0;
    // The first preset named `name`, groups searched in their order.
    virtual bool preset(const QString& name, Found* found = nullptr) const = 0;

signals:
    // Emitted whenever the list of preset groups changes.
    void presetGroupsChanged();
};

class CropPresetLookup
{
public:
    virtual ~CropPresetLookup() = default;
    // A crop preset whose localised name equals `name` exists.
    virtual bool hasPreset(const QString& name) const = 0;
    // That crop preset exists and is defined by head-crop properties.
    virtual bool isHeadCropPreset(const QString& name) const = 0;
};
