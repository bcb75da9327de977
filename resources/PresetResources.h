#pragma once
// The compiled-in preset files: eight correction preset files, eight crop presets and the tool
// presets, under ":/presets/". A program registers them once at start, before its preset
// synchronisers load.

#include <QStringList>

namespace lumivo {

void registerPresetResources();

// The built-in correction preset files, in the order both programs hand them to the preset
// synchroniser.
QStringList builtInPresetFiles();
// The built-in crop presets, in the order both programs hand them to the crop preset synchroniser.
QStringList builtInCropPresetFiles();

} // namespace lumivo
