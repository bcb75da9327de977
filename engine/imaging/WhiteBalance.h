// The DP2 stage, the AI white balance of the engine: density, colour balance, gamma, contrast
// and saturation of a whole interleaved 8- or 16-bit image through three 256-entry lookup tables
// and an optional chroma scaling. The fourth sample of a pixel is never touched.
#pragma once

#include <stdint.h>

#include "core/ServiceTypes.h"

// In place. curveShape set: piecewise-linear knee delta curves (what the engine passes); clear:
// the smooth curves of dp2_delta_curve.
void dp2_apply(DP2Param params, uint8_t* data, int width, int height, int stride, int is16Bit,
               int hasAlpha, int isBGR, int curveShape);
void dp2_fill_luts256(DP2Param params, uint8_t* red, uint8_t* green, uint8_t* blue, int curveShape);
// 100-entry curve (values at x = k / 100) for one channel delta level -100..100, non-zero.
void dp2_delta_curve(int level, double* table);
