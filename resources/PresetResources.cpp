/*
 * Links the preset data into the program and lists its resource paths in a fixed order. The lists
 * are plain literals, so they can be built at any time, but the paths can be opened only once
 * registerPresetResources has run.
 */
#include "PresetResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function at global scope; it also makes the linker keep the resource
// data of this static library.
static void initPresetResources() { Q_INIT_RESOURCE(presets); }

namespace lumivo {

void registerPresetResources() { initPresetResources(); }

QStringList builtInPresetFiles()
{
    return {
        QStringLiteral(":/presets/sd.preset"),
        QStringLiteral(":/presets/sd-pro.preset"),
        QStringLiteral(":/presets/School_and_Sports.preset"),
        QStringLiteral(":/presets/attractions.preset"),
        QStringLiteral(":/presets/landscapes.preset"),
        QStringLiteral(":/presets/objects.preset"),
        QStringLiteral(":/presets/people.preset"),
        QStringLiteral(":/presets/other.preset"),
    };
}

QStringList builtInCropPresetFiles()
{
    // Nothing here checks that a path exists: a name missing from the presets resource collection
    // shows up only when a reader fails to open it.
    return {
        QStringLiteral(":/presets/crop/4x5-full.crop"),
        QStringLiteral(":/presets/crop/4x5-headshot.crop"),
        QStringLiteral(":/presets/crop/4x5-portrait.crop"),
        QStringLiteral(":/presets/crop/Square-low.crop"),
        QStringLiteral(":/presets/crop/4x3x1.9.crop"),
        QStringLiteral(":/presets/crop/3x2x2.1.crop"),
        QStringLiteral(":/presets/crop/4x3x1.9.type4.crop"),
        QStringLiteral(":/presets/crop/3x2x2.1.type4.crop"),
    };
}

} // namespace lumivo
