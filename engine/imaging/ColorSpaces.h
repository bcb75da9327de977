// Per-pixel colour conversions of the image toolbox and small utilities on grey planes.
// Despite their names, RGB2HSV_ and RGB2HSV produce HSL, and HSV2RGB takes HSL: the names are
// those the library has always exported.
#pragma once

#include <stdint.h>

// sRGB samples 0..255 (not checked, not clamped) to CIE Lab with the D65 white 0.95047, 1, 1.08883.
void RGB2Lab(int red, int green, int blue, double* L, double* a, double* b);
// sRGB samples to XYZ in 0..1 (not scaled by 100).
void RGB2XYZ(int red, int green, int blue, double* X, double* Y, double* Z);
// HSL with saturation and lightness in percent; returns the lightness in percent.
double RGB2HSV_(int red, int green, int blue, double* hue, double* saturation, double* lightness);
// HSL through HSV: hue in degrees [0, 360) carrying single precision, saturation and lightness 0..1.
void RGB2HSV(int red, int green, int blue, double* hue, double* saturation, double* lightness);
// Integer six-sector conversion from HSL; the hue is quantised to 256 steps.
void HSV2RGB(int* red, int* green, int* blue, double hue, double saturation, double lightness);

uint8_t capTo255(double value);

// Mask from the first byte of each pixel: 255 when it is 128 or more, else 0.
void fillGreyFromRgb(uint8_t* destination, const uint8_t* source, int width, int height,
                     int sourceStride, int sourcePixelStep);
// Writes each grey sample into bytes 0..2 of its pixel (4-byte pixels when channels is 4).
void greyBufToRGB(const uint8_t* source, uint8_t* destination, int width, int height,
                  int destinationStride, int channels);

// True when b - tolerance < a < b + tolerance, strictly, in single precision.
bool areClose(int a, int b, float tolerance);

// The toolbox's image record as getRow reads it: the two fields between the flag and the pitch
// belong to other users of the record.
struct ToolboxImage {
  uint8_t* pixels;
  int32_t is16Bit;
  int32_t reserved0;
  int32_t reserved1;
  int32_t pitch;  // row pitch in samples
};
// Address of a sample of a three-sample interleaved image; writes the bytes per sample.
uint8_t* getRow(const ToolboxImage* image, int channel, int column, int row, int* bytesPerSample);

// Mean and deviation of a (sub-sampled) rectangle; an empty rectangle gives 0 and 0.
void calcGreyStatsInRect(const uint8_t* plane, int stride, int x, int y, int width, int height,
                         float* mean, float* deviation);

// Fraction of equal samples of two planes on a grid of the given step.
float compareBW(const uint8_t* a, const uint8_t* b, int width, int height, int step);
