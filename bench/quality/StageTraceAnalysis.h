// The engine analysis' decisions for one image, printed: tint verdicts and gains per mode, levels,
// automatic strengths, clip-art verdict. rgb: 8-bit red, green, blue rows.
#pragma once

#include <cstdint>

void printEngineDecisions(const uint8_t* rgb, int width, int height, int stride, int tintMode);
