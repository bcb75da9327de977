// Tone-curve gain generators. A gain table over n levels holds output level / j at entry j
// (entry 0 holds 1); callers multiply a level by its gain. Tables are single precision.
#pragma once

#include <stdint.h>

// Main curve A (identity or toe below x0, logarithmic shoulder above) and companion B (A below
// x0, identity plus one sine period above). n is 256 or 65536. Returns 1.
int s_vfsp_dual_cor5_univ_1a(float* A, float* B, int x0, int mode, int strength, float b, int n);
// A as cor5, B a blend of A with a knee curve. Returns 0 when its scratch curve cannot be had
// (tables unchanged), else 1.
int s_vfsp_dual_cor11_univ_1a(float* A, float* B, int x0, int mode, int strength, float b,
                              int parts, float p, int n);
// A a stronger shoulder, B a position-weighted blend of A with an exponential curve. Returns 0
// when a scratch allocation fails (tables unchanged), else 1.
int s_vfsp_dual_cor20_univ_1a(float* A, float* B, int x0, int strength, float b, int n);

// Single contrast curves of the same family; no pipeline calls them.
int s_Y3V1_univ_1a(float* table, int n, float strength);
int s_Y3V2_univ_1a(float* table, int n, float strength);
int s_Y3V3_univ_1a(float* table, int n, float strength);
int s_Y3V4_univ_1a(float* table, float strength);
