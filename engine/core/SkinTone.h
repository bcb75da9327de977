// Skin-tone correction: bright skin-coloured pixels move toward green 0.77 R and blue 0.6 R.
// Red is never written. Steps and strides count samples.
#pragma once

#include <stdint.h>

void sdf_modi_skin_ia8(uint8_t* r, uint8_t* g, uint8_t* b, int32_t rows, int32_t columns,
                       int32_t pixelStep, int32_t rowStride, float strength);
void sdf_modi_skin_ia16(uint16_t* r, uint16_t* g, uint16_t* b, int32_t rows, int32_t columns,
                        int32_t pixelStep, int32_t rowStride, float strength);

// Table builders (single precision).
int s_make_strn_wght_1a(int first, int end, float* table, int count);
void s_make_gbra_wght_1a(float unused, float* table);
void s_make_grra_wght_1a(float a, float b, float c, float* table);

// The 8-bit tables, built once by the builders above (thread-safe first use) and read-only
// afterwards: level weight (256 entries), blue-excess weight (104, indices 0..100 valid, entry
// 100 stored as 0), ratio weight (102, indices 0..100 valid).
const float* SkinLevelWeights8();  // bb
const float* SkinBlueExcessWeights();  // bc
const float* SkinRatioWeights();  // bd
