#pragma once
// The default correction every layer starts from, and the colour ramp of a selective-colour range.
// They stand in for QLMVPlatform::initializeDefaultParams and
// SelectiveColorWidget::rangefeather2ramp of the platform layer and the tool widgets, which are
// not part of this library yet; the values are theirs.

#include "parameters/LMVParams.h"

namespace lmv::defaults {

// Fills the block with the default layer (the block is zeroed first).
void initializeDefaultParams(LMVParams* params);

// The four ramp hues of colour range `index` (limited to at most 7) for a range and a feather.
void rangefeather2ramp(int* r, int* a, int* m, int* p, int index, int range, int feather);

} // namespace lmv::defaults
