// Thresholding primitives from which the engine builds the background mask of a portrait-like
// image: Bradley local-mean threshold, background strip samplers beside a seed rectangle,
// colour-difference maps, Otsu and deviation binarisation. Grey maps are 8-bit, rows packed.
// Seed rectangles are passed as y, x, width, height.
#pragma once

#include <stdint.h>

// Box blur (adaptive false, percentage 0), Bradley threshold (percentage != 0) or the adaptive
// mean threshold. polarity true: lo = 0, hi = 255; false: the reverse. Returns without changing
// the map when the window is below 1 or the scratch memory cannot be had. The seed rectangle
// (y, x, width, height) is taken for the background-mask call's sake and does not affect the result.
void bradley_grey(uint8_t* map, int width, int height, int window, int percentage, bool polarity,
                  bool adaptive, int y, int x, int seedWidth, int seedHeight);

double snr2Bradley(double snr);

void getBGrects(int* top, int* end, int* leftStart, int* leftEnd, int* rightStart, int* rightEnd,
                int y, int x, int seedWidth, int seedHeight, int imageWidth, int imageHeight);

// Mean colour of the background sample region, or of the pixels whose mask byte is non-zero.
// orderFlag set: blue first (red at byte 2). No sampled pixel gives 0, 0, 0.
void calcBgMean(int* red, int* green, int* blue, int y, int x, int seedWidth, int seedHeight,
                const uint8_t* pixels, int width, int height, int stride, int pixelStep,
                bool orderFlag, const uint8_t* mask);

double calcThreshPercentile(const uint8_t* map, int width, int height, int y, int x, int seedWidth,
                            int seedHeight, int percentile);

// Colour-difference maps scaled so that the largest difference is 255; the histogram is added to,
// not cleared.
void fillDeltaE(uint8_t* out, int32_t* histogram, int refRed, int refGreen, int refBlue,
                const uint8_t* pixels, int width, int height, int stride, int pixelStep, bool orderFlag);
void fillDeltaCMCDE(uint8_t* out, int32_t* histogram, int refRed, int refGreen, int refBlue,
                    const uint8_t* pixels, int width, int height, int stride, int pixelStep,
                    bool orderFlag, bool noLightness);

double otsuThreshold(const int32_t* histogram, int width, int height);
void binarizeOtsu(uint8_t* map, int32_t* histogram, int width, int height, int y, int x,
                  int seedWidth, int seedHeight, bool circular);
void binarizeStdev(uint8_t* map, const int32_t* histogram, int width, int height, int y, int x,
                   int seedWidth, int seedHeight, double k, bool maximumRule);
