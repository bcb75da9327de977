// Square dilation of 0/255 maps (rows packed). Window sizes become K = size | 1, at least 3.
// zeroObject: the zero set grows (fill 0); clear: the non-zero set grows (fill 255).
#pragma once

#include <stdint.h>

void bwdilateHorizontal(uint8_t* map, int width, int height, int windowSize, bool zeroObject);
void bwdilate(uint8_t* map, int width, int height, int windowSize, bool zeroObject);
void bwdilateNaive(uint8_t* map, int width, int height, int windowSize, bool zeroObject);
void transpose(uint8_t* destination, const uint8_t* source, int width, int height);
