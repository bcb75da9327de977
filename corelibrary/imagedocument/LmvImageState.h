#pragma once
// The undoable state of an image document: which presets apply, the master slider, the RAW
// development parameters and the crop. States are values: a change builds a new one.

#include "document/CropSettings.h"

#include "parameters/LMVParams.h"
#include "parameters/ParamUtils.h"

#include <QMetaType>
#include <QSharedPointer>

class Preset;

struct LmvImageState {
    QSharedPointer<Preset> categoryPreset; // the scene preset chosen for the image, or null
    QSharedPointer<Preset> preset;         // the preset whose parameters apply; never null
    QSharedPointer<Preset> basePreset;     // the named preset `preset` was edited from, or null
    QSharedPointer<Preset> defaultPreset;  // the default preset of the category preset, or null
    QSharedPointer<UberSettings> uber;     // master slider
    QSharedPointer<LMVRAWParams> rawParams;
    CropSettings cropSettings;

    // A deep copy: a new preset with the source preset's values (and group), new master-slider and
    // RAW records, the crop; the three preset references start null.
    QSharedPointer<LmvImageState> copy() const;
};

using SharedLmvImageState = QSharedPointer<LmvImageState>;
Q_DECLARE_METATYPE(SharedLmvImageState)

// A preset held the way the document holds presets: released with deleteLater.
QSharedPointer<Preset> makeDocumentPreset();
