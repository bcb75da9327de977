#pragma once
// The library's own provider of the default correction every layer starts from and of the colour
// ramp of a selective-colour range. The platform layer (QLMVPlatform::initializeDefaultParams)
// and the selective-colour tool (SelectiveColorWidget::rangefeather2ramp) answer with the same
// values; until those are part of this library, the parameter stack and the presets take them
// from here, and they should call these functions rather than keep a second copy of the table.

#include "parameters/LMVParams.h"

namespace lmv::defaults {

// Fills the block with the default layer (the block is zeroed first).
void initializeDefaultParams(LMVParams* params);

// The four ramp hues of colour range `index` (limited to at most 7) for a range and a feather.
void rangefeather2ramp(int* r, int* a, int* m, int* p, int index, int range, int feather);

} // namespace lmv::defaults
