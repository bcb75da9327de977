// Selective colour: hue, saturation and lightness shifts for pixels whose hue lies in chosen
// ranges, driven by four per-degree tables (0..359) that the apply pipeline fills.
#pragma once

#include <stdint.h>

// In place. Flags: any non-zero value counts as set. 16-bit samples are read by their high byte
// and written back as value * 256. The alpha sample is never read or written.
void doSelectiveColorHSL(uint8_t* pixels, int stride, int width, int height, int is16Bit,
                         int blueFirst, int hasAlpha, const int* hueShift, const int* saturationShift,
                         const int* lightnessShift, const uint8_t* hueMask);

// Saturation ramp: 0.25 v / b below b / 2, then steeper to 1 at b.
double softmax(double value, double limit);
// C library single-precision remainder of a by b.
float floatmod(float a, float b);
// True when c lies strictly between a and b (differences above 180 degrees are wrapped).
bool betweenAngles(float a, float b, float c);
