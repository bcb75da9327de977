/*
 * Answers the channels' questions about presets and crop presets by asking the two managers,
 * either of which may be null. A missing manager gives the same answer as a missing name: false.
 * Preset lookups share one helper that turns the manager's result into a yes or no and, on
 * request, the names.
 */
#include "channels/PresetManagerLookup.h"

#include "presets/CropPreset.h"
#include "presets/CropPresetManager.h"
#include "presets/Preset.h"
#include "presets/PresetGroup.h"
#include "presets/PresetManager.h"

namespace {
constexpr int kHeadCropMode = 1;

bool describe(const QSharedPointer<Preset>& preset, PresetLookup::Found* found)
{
    if (!preset)
        return false;
    // `found` is written only on success, so after a false return it still holds what the caller
    // put there. A preset without a group gives an empty group name.
    if (found)
        *found = {preset->group ? preset->group->name(QString()) : QString(), preset->name(QString())};
    return true;
}
}  // namespace

PresetManagerLookup::PresetManagerLookup(PresetManager* presets, CropPresetManager* cropPresets, QObject* parent)
    : PresetLookup(parent), m_presets(presets), m_cropPresets(cropPresets)
{
    // Signal to signal: listeners connect to this object and need not know the manager.
    if (presets)
        connect(presets, &PresetManager::presetGroupsChanged, this, &PresetLookup::presetGroupsChanged);
}

bool PresetManagerLookup::hasGroup(const QString& group) const { return m_presets && m_presets->group(group); }

bool PresetManagerLookup::isCategoryGroup(const QString& group) const
{
    const PresetGroup* found = m_presets ? m_presets->group(group) : nullptr;
    return found && found->isCategoryGroup();
}

bool PresetManagerLookup::presetInGroup(const QString& group, const QString& name, Found* found) const
{
    return m_presets && describe(m_presets->presetInGroup(group, name), found);
}

bool PresetManagerLookup::preset(const QString& name, Found* found) const
{
    return m_presets && describe(m_presets->preset(name), found);
}

bool PresetManagerLookup::hasPreset(const QString& name) const { return m_cropPresets && m_cropPresets->preset(name); }

bool PresetManagerLookup::isHeadCropPreset(const QString& name) const
{
    const QSharedPointer<CropPreset> crop = m_cropPresets ? m_cropPresets->preset(name) : QSharedPointer<CropPreset>();
    // A crop preset of another mode, such as 0, gives false just as an unknown name does.
    return crop && crop->mode == kHeadCropMode;
}
