// Dynamic local linear maps: the tone and colour correction predicted by the AI dynamic model,
// a global map of 9 knots x 3 channels x (gain, offset) and a 16 x 16 grid of such maps blended
// by a 16 x 16 weight map, applied in place to interleaved 8- or 16-bit images on row bands.
// Coefficients are int32 in units of 1/65025: a gain of 65025 is 1.0, an offset of 65025 the
// full sample range.
#pragma once

#include <stdint.h>

#include "LMVDynamicOrder.h"

// Ordered map position -> position in the model's output: the AI library's one table, which also
// says which order the models emit.
using lmvdynamic::kDynamicFrom;

// destination[i] = source[kDynamicFrom[i]]; source and destination may be the same map.
void deshuffleDynamic(const int32_t* source, int32_t* destination);
// The pipeline's reordering after a model run: the global map, then the 256 cell maps.
void reorderDynamicMaps(int32_t* globalMap, int32_t* localMaps);

// True: done, or nothing to do (strength below 1). False: a map is null, storage could not be
// had, or (eight-wide form) a 16-bit image; the image is then unchanged. Width and height of
// 1 use grid factor 0 (every pixel on the first grid row or column).
bool doDynamic(uint8_t* data, const int32_t* globalMap, const int32_t* localMaps, const int32_t* weightMap,
               int width, int height, int stride, bool is16Bit, bool hasAlpha, bool isBGR, int strength,
               int colour, int bandCount);
bool doDynamicRef(uint8_t* data, const int32_t* globalMap, const int32_t* localMaps, const int32_t* weightMap,
                  int width, int height, int stride, bool is16Bit, bool hasAlpha, bool isBGR, int strength,
                  int colour, int bandCount);
bool doDynamicOpt(uint8_t* data, const int32_t* globalMap, const int32_t* localMaps, const int32_t* weightMap,
                  int width, int height, int stride, bool is16Bit, bool hasAlpha, bool isBGR, int strength,
                  int colour, int bandCount);
bool doDynamicOptAVX(uint8_t* data, const int32_t* globalMap, const int32_t* localMaps,
                     const int32_t* weightMap, int width, int height, int stride, bool is16Bit, bool hasAlpha,
                     bool isBGR, int strength, int colour, int bandCount);
