#include "imagedocument/LmvImageState.h"

#include "presets/Preset.h"

QSharedPointer<Preset> makeDocumentPreset()
{
    QSharedPointer<Preset> p(new Preset, &QObject::deleteLater);
    // A document's own preset starts from the default parameters (it belongs to no group file).
    p->initializeParams();
    return p;
}

QSharedPointer<LmvImageState> LmvImageState::copy() const
{
    auto c = QSharedPointer<LmvImageState>::create();
    c->preset = makeDocumentPreset();
    if (preset)
        c->preset->copyValues(preset);
    c->uber = QSharedPointer<UberSettings>::create(uber ? *uber : UberSettings{});
    c->rawParams = QSharedPointer<LMVRAWParams>::create(rawParams ? *rawParams : LMVRAWParams{});
    c->cropSettings = cropSettings;
    return c;
}
