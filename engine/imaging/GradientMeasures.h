// Measures on 8-bit grey maps (rows packed): gradient map with octant codes, edge level, block
// deviation, histogram clip levels, nearest-neighbour resizing and two map-shaping helpers.
#pragma once

#include <stdint.h>

// Octant direction table of the toolbox (codes 0..7), 512 x 512 bytes.
void FillOctantDirectionTable(uint8_t* table512x512);

// Gradient magnitudes 0..99 into out; octant codes into orientation when given.
void fillSobel(uint8_t* out, const uint8_t* in, int width, int height, uint8_t* orientation);
// Edge level of a gradient map: sqrt(4 x mean squared sample), sampled every (width / 300)-th
// row and column of a map wider than 300 (single precision).
float calcEdgeThreshold(const uint8_t* gradient, int width, int height);
// Mean block deviation / 255; 0 when there is no block.
double stdev_grey(const uint8_t* map, int width, int height, int blockSize);
// Prints "histMin = %d, histMax = %d\n" on standard output.
void calcQuintile(int* levels, int* histogram, int* lower, int* upper, int n);
void stretchNNgrey(uint8_t* destination, const uint8_t* source, int destinationWidth,
                   int destinationHeight, int sourceWidth, int sourceHeight);
void binarizeSobel(uint8_t* destination, const uint8_t* source, int destinationWidth,
                   int destinationHeight, int sourceWidth, int sourceHeight, float mean,
                   float deviation, bool threshold);
void addGrad(uint8_t* map, int width, int height, double endPercentage, double lengthPercentage,
             int floorValue);
