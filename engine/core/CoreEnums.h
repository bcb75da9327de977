// Enumerations of the tone and colour core. The values shared with the parameter record
// (tint mode, aggressiveness, bias curve, contrast and colour-fidelity modes) come from the
// public record itself; their values are part of stored presets: never renumber them.
#pragma once

#include <stdint.h>

#include "lumivo/lmv_param.h"

// Value 4 of BIASCURVE has no name in the record: the analysis's calibration pass uses it to skip
// the exposure stage. BIAS_AUTO is resolved by getAutoBias before any apply and never reaches the
// exposure stage.
#define BIAS_SKIP_EXPOSURE ((BIASCURVE)4)

// Colour-fidelity mode (LMVCOREPARAM::eDCFMode): DCF_STANDARD, or any non-zero value for the vivid
// table.
typedef int32_t DCFMODE;

// Carried through the apply for the host; no stage of the core reads it.
typedef enum SKINTONEVERSION {
  SKINTONE_VERSION_DEFAULT = 0
} SKINTONEVERSION;

// Curve kinds of the per-pixel apply (which dual tone-curve generator builds the gain tables).
enum {
  LMV_CURVE_KIND_DEFAULT = 2,      // cor5
  LMV_CURVE_KIND_CALIBRATION = 6,  // cor11, the analysis's calibration pass
  LMV_CURVE_KIND_HIGH_DEF = 18     // cor20, HIGH_DEFINITION contrast mode
};
