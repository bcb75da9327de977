/*
 * Looks through the built-in preset files for a group and a preset by their English names and
 * hands back a separate copy of the parameter stack.
 */
#include "BuiltInPreset.h"

#include "presets/Preset.h"
#include "presets/PresetFile.h"
#include "presets/PresetGroup.h"
#include "PresetResources.h"

std::unique_ptr<QLMVParams> builtInPreset(const QString& groupName, const QString& presetName)
{
    lumivo::registerPresetResources();
    std::unique_ptr<QLMVParams> stack;
    for (const QString& file : lumivo::builtInPresetFiles()) {
        PresetFile presets = PresetFile::fromFile(file, false, false, false);
        for (PresetGroup* group : presets.groups()) {
            if (group->name(QStringLiteral("en")) != groupName)
                continue;
            // The stack is copied because the groups are deleted below. The search goes on after a
            // match, so of duplicates the last wins.
            for (const QSharedPointer<Preset>& preset : group->presets())
                if (preset->name(QStringLiteral("en")) == presetName)
                    stack = std::make_unique<QLMVParams>(*preset->paramsStack());
        }
        qDeleteAll(presets.groups());
    }
    return stack;
}
