#pragma once

#include "messages/JobSettingEnums.h"

#include <QString>

// The resize a job asks for, turned into the save settings' resize fields. The platform resizes
// the upright (orientation-applied) image, so the input's size is read as a decode gives it.
namespace ResizeConfiguration {

// Resize modes of the platform's save settings.
constexpr int ByHeight = 10;
constexpr int ByWidth = 11;

// The short side of a percent resize never goes below this many pixels.
constexpr int MinShortSide = 32;

struct Resize {
    bool enabled = false;
    int mode = 0;     // ByHeight or ByWidth when enabled
    int width = 0;
    int height = 0;
};

// The job's resize (mode and value) for an image of w x h pixels. Integer arithmetic: percent
// sizes truncate toward zero.
Resize forImage(ResizeMode mode, int value, int w, int h);

// The upright width and height of the image file at `path` from its header and orientation,
// without decoding pixels; false when it cannot be read as an image.
bool readImageSize(const QString& path, int& w, int& h);

} // namespace ResizeConfiguration
