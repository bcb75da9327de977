// Enumerations shared by the tone and colour core and the engine's interface. Their values are
// part of the engine's parameter records and preset files: never renumber them.
#pragma once

typedef enum AGGRESSIVENESS {
  AGGRESSIVENESS_CONSERVATIVE = 0,
  AGGRESSIVENESS_MODERATE = 1,
  AGGRESSIVENESS_AGGRESSIVE = 2
} AGGRESSIVENESS;

typedef enum TINTCORRECTION {
  TINTCORRECT_AGGRESSIVE = 0,
  TINTCORRECT_DEFAULT = 1,
  TINTCORRECT_CONSERVATIVE = 2,
  TINTCORRECT_STRONGEST = 3
} TINTCORRECTION;

typedef enum BIASCURVE {
  BIAS_NONE = 0,
  BIAS_ASIAN_PREFERENCE = 1,
  BIAS_AVERAGE_PREFERENCE = 2,
  BIAS_BRIGHTER_PREFERENCE = 3,
  // 4 has no name: the analysis's calibration pass uses it to skip the exposure stage.
  BIAS_AUTO = 5  // resolved by getAutoBias before any apply; never reaches the exposure stage
} BIASCURVE;

// Value 4 of BIASCURVE, which skips the exposure stage.
#define BIAS_SKIP_EXPOSURE ((BIASCURVE)4)

typedef enum DCFMODE {
  DCF_STANDARD = 0,
  DCF_VIVID = 1  // any non-zero value selects the vivid table
} DCFMODE;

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

// Contrast modes of LMVCOREPARAM::eContrastMode.
enum { HIGH_CONTRAST = 0, HIGH_DEFINITION = 1 };
