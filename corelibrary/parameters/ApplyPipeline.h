#pragma once
// The apply path: one ParametersLV layer over a buffer in a fixed order of stages (density and
// colour balance, exposure, input looks, dynamic range, noise, the core engine, portrait light,
// opacity, red eye, retouching, output looks, colour deltas, finishing), and a whole stack of
// layers blended through their masks, with the stack-wide finishing of the base layer. Every stage
// works in red-first order; engine functions come from the platform's table.

#include "lumivo/lmv_param.h"
#include "parameters/Lut3d.h"
#include "platform/PlatformRecords.h"

class ParametersLV;
class ParametersLVStack;
class PrecalcParams;

// true cancels the running apply.
using ApplyProgressFn = bool (*)(int step, int total, void* context);

// ---- Engine glue ----------------------------------------------------------------------------
void setLVV7Param(LMVPARAM* out, const ParametersLV* layer);
// Runs the engine over the buffer with the image's analysis; false on any engine error.
bool DoLumivo(const ParametersLV* layer, const LumivoImageTransfer& image, PrecalcParams* precalc, void* unused,
              bool writeBack, int* strengthOut, bool bgr, bool unused2);
bool DoRedEye(PrecalcParams* precalc, const LumivoImageTransfer& image, bool bgr);
void DoDeltaCorrection(const LumivoImageTransfer& image, int delta1, int delta2, int delta3, bool bgr);
bool CombineLuts(AVFilterContext* a, AVFilterContext* b, int strength);
bool DoLUT(AVFilterContext* lut, const LumivoImageTransfer& image, bool bgr, int strength);
void applyContrastSaturationToLutContext(AVFilterContext* lut, int contrast, int saturation);

// ---- One layer -------------------------------------------------------------------------------
// True when every stage ran (engine failures included: they leave their stage undone), false when
// the callback cancelled. `engineFailed`, when given, is set when an engine correction stage
// failed, so that callers who must not hand out an uncorrected image can tell.
bool applyCorrectionToBuffer(LumivoImageTransfer image, const uint8_t* before, ParametersLV* layer,
                             PrecalcParams* precalc, LMVDetector* detector, int unusedIso, const char* unusedModel,
                             void* filterRecord, int progressBase, int progressTotal, ApplyProgressFn progress,
                             void* context, bool* engineFailed = nullptr);
bool DoDynamic(const LumivoImageTransfer& image, PrecalcParams* precalc, int strength, bool bgr, int whiteBalance);
// The dynamic-range model's curves over a buffer on the processor: 54 global values, 16 x 16 x 54
// local values and 16 x 16 fusion weights, fixed point with 65025 for 1.0. False without them.
bool DoDynamicCurves(const LumivoImageTransfer& image, const int* curves, const int* grid, const int* map,
                     int strength, bool bgr, int whiteBalance);
bool DoPortraitLight(const LumivoImageTransfer& image, bool bgr, PrecalcParams* precalc, int strength, int depth,
                     int feather, bool unused, bool diagnostic);

// ---- The stack -------------------------------------------------------------------------------
bool applyCorrectionToBufferStacked(LumivoImageTransfer image, const uint8_t* before, ParametersLVStack* stack,
                                    PrecalcParams* precalc, LMVDetector* detector, int unusedIso,
                                    const char* unusedModel, void* filterRecord, int progressBase,
                                    int progressTotal, ApplyProgressFn progress, void* context,
                                    bool* engineFailed = nullptr);
