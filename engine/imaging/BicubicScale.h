// Self-contained scaler for interleaved 8-bit images with the cubic B-spline kernel over a 4 x 4
// neighbourhood. With 4 bytes per pixel all four samples are resampled, with any other value the
// first three bytes of pixels that many bytes apart. Pixel corners are aligned (no half-pixel
// offset) and edges repeat the border pixels.
#pragma once

#include <stdint.h>

double BiCubicR(double x);

void BiCubicScale(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStride,
                  int bytesPerPixel, uint8_t* destination, int destinationWidth, int destinationHeight,
                  int destinationStride);

// Four quadrant threads. 0 success, -1 quadrant records not allocated (nothing written), -2 a
// thread could not be started (the quadrants already started are finished before returning).
int BiCubicScaleMT(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStride,
                   int bytesPerPixel, uint8_t* destination, int destinationWidth, int destinationHeight,
                   int destinationStride);

// Fills destination columns [x0, x1) and rows [y0, y1).
void ThreadProc(const uint8_t* source, int sourceWidth, int sourceHeight, int sourceStride,
                int bytesPerPixel, uint8_t* destination, int destinationWidth, int destinationHeight,
                int destinationStride, int x0, int x1, int y0, int y1);
