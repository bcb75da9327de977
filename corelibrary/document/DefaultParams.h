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

// The four ramp hues of colour range `index` for a range and a feather, around the range's hue
// centre at the time of the call. The index is limited to the edition's ranges (at most 7, in the
// partner edition at most 5).
void rangefeather2ramp(int* r, int* a, int* m, int* p, int index, int range, int feather);

// The hue centres of the selective-colour ranges, in degrees: one process-wide table per edition
// (eight ranges, six in the partner edition), read by rangefeather2ramp and so by every default
// block. The selective-colour panel moves centres on the GUI thread while other threads may build
// default blocks, so each entry is atomic. hueRangeCount() and the accessors follow the edition
// in force (Environment::isHalcyra()); an index outside the table reads as range 0 and is
// ignored by the setter.
int hueRangeCount();
int hueRangeCenter(int index);
void setHueRangeCenter(int index, int hue);
// Puts the active edition's table back to its initial centres.
void resetHueRangeCenters();

} // namespace lmv::defaults
