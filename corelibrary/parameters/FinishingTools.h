#pragma once
// The finishing tools: slider values turned into 256-entry 8-bit tone tables (entry i = output for
// input i), chained into one table per layer and applied to the first three samples of every
// pixel. 16-bit buffers use a 65536-entry linear expansion of the table.

#include "parameters/LMVParams.h"

#include <cstdint>

// Kinds of Alloc1DLut8.
enum Finishing1DLutKind {
    kLut1DPower = 1,
    kLut1DContrast = 2,
    kLut1DBlacks = 3,
    kLut1DShadows = 4,
    kLut1DHighlights = 5,
    kLut1DWhites = 6,
    kLut1DGain = 7,
    kLut1DPositiveContrast = 8
};

// A fixed 256-entry table that a positive contrast moves toward.
extern const uint8_t gPositiveContrast[256];

// A new table (delete[] by the caller); the identity when the amount is 0.
uint8_t* Alloc1DLut8(int kind, int amount, int range);

// The chained finishing table of a block (delete[] by the caller).
uint8_t* allocFinishing1DLut8(const LMVParams* params, int unused1, int unused2, int highlightsRange);

bool applyFinishingCurves(uint8_t* pixels, int stride, int width, int height, bool sixteenBit, bool bgr,
    bool fourChannels, int exposure, int contrast, int shadows, int blacks, int whites, int highlights,
    int positiveContrast);

// Pre-processing exposure.
bool applyEV(uint8_t* pixels, int stride, int width, int height, bool sixteenBit, bool bgr,
    bool fourChannels, int ev);

// Applies one table per colour sample.
bool Apply1DLuts(uint8_t* pixels, int stride, int width, int height, bool sixteenBit, bool bgr,
    bool fourChannels, const uint8_t* lut1, const uint8_t* lut2, const uint8_t* lut3);
