// Exposure bias stage: rescales every pixel so that its brightest channel takes the target
// level computed by the earlier stages, reshaped by the bias curve's chroma and tone tables.
#pragma once

#include <stdint.h>

#include "core/CoreEnums.h"

// 8-bit planes with pixel step 3 or 4 (bytes) and row stride in bytes; target: level * 128 per
// pixel, targetStride entries per row. Returns 0 when its tables cannot be had (unchanged).
int Bias8S(uint8_t* r, uint8_t* g, uint8_t* b, const int16_t* target, int width, int height,
           int targetStride, int pixelStep, int rowStride, BIASCURVE curve, float scale);
// 16-bit planes, step and stride in samples; target in 16-bit levels (float, width per row).
int Bias16S(uint16_t* r, uint16_t* g, uint16_t* b, const float* target, int width, int height,
            int pixelStep, int rowStride, BIASCURVE curve, float scale);

// Sixteen pixels first..first+15 of one row. base is the lower in memory of the red and blue
// pointers; order is true when blue lies below red in memory. Pixel steps other than 3 and 4
// are left unchanged.
void Bias8S_BIAS_notNONE_one_vec(uint8_t* base, const int16_t* targetRow, int first,
                                 int pixelStep, bool order, BIASCURVE curve, const float* A,
                                 const float* B);
void Bias8S_BIAS_NONE_one_vec(uint8_t* base, const int16_t* targetRow, int first, int pixelStep,
                              bool order);

// The vector form of Bias8PixelNone over pixels 0..width-1 of a row, eight at a time when the
// vector path is enabled; returns the pixels done (the rest are for the per-pixel form).
int Bias8NoneVectorRun(uint8_t* r, uint8_t* g, uint8_t* b, const int16_t* target, int width,
                       int pixelStep);

// Per-pixel forms (the scalar twins of the 16-pixel forms).
void Bias8PixelNone(uint8_t* r, uint8_t* g, uint8_t* b, int32_t target);
void Bias8Pixel(uint8_t* r, uint8_t* g, uint8_t* b, int32_t target, const float* A,
                const float* B, float w1, float w2);

// Selects the 16-pixel forms' implementation: true the vector code when the processor has it,
// false the portable lane code. Both give the same bits. For tests and benchmarks.
void SetBiasVectorPathEnabled(bool enabled);
bool BiasVectorPathEnabled();
