#pragma once
// The engine's sharpening of a large image over row bands on several threads. Each band is
// sharpened from a private copy of its rows with enough rows of context above and below for the
// engine's blur, so the bytes equal one LMV_Sharpen call over the whole image.

#include "lumivo/lmv_image.h"

#include <cstdint>

using LMVSharpenFn = int32_t (*)(LMVIMAGE* image, int32_t amount, int32_t threshold, float radius);

// Rows above and below a band that the engine's blur of `radius` can reach: its Gaussian is three
// box passes whose box radius stays below radius + 1, each reaching one row beyond its box.
int sharpenReach(float radius);

// LMV_Sharpen over `image` with `threads` bands (1: one call over the whole image). Answers the
// engine's result, the first failing one when a band failed.
int32_t sharpenInBands(LMVSharpenFn sharpen, const LMVIMAGE& image, int32_t amount, int32_t threshold, float radius,
                       int threads);
