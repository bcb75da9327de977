// Exposure bias tone curves: a chroma factor table and three tone tables of 256 floats, built
// for a scale x, and a lookup of a 256-entry table at a 16-bit level.
#pragma once

// table[i] = 1 - x * c1[i]: between 1 - 0.2x (shadows) and 1 - 0.1x (level 255).
void s_tone_cur1_1a(float* table, float x);
// table[i] = i / 255 + x * d[i] with the offset curves d2, d3 and d4.
void s_tone_cur2_1a(float* table, float x);
void s_tone_cur3_1a(float* table, float x);
void s_tone_cur4_1a(float* table, float x);
// Linear interpolation of a 256-entry table at a 16-bit level; levels above 65280 read entry
// 255, negative levels read entry 0.
float Interpolate(const float* table, int L);

// The fixed per-level data behind the generators (exposed for tests).
float BiasChromaAmount(int level);   // c1
float BiasOffsetD2(int level);
float BiasOffsetD3(int level);
float BiasOffsetD4(int level);
