// Measures of the V8 core: 256-bin histograms of 8-bit samples over a box of a view, their
// smoothing, thresholds, centre of mass, and the face colour and skin-colour group.
#pragma once

#include <stdint.h>

#include "range/V8Types.h"

// Box: columns x0 <= x < x1, rows y0 <= y < y1, inside the image. Builders clear all 256 bins.
void s_make_rgb__hist_1a(const LumivoImageData* view, int x0, int x1, int y0, int y1, float* hist);
void s_make_rgb__hist_full_1a(const LumivoImageData* view, int x0, int x1, int y0, int y1,
                              float* hist);
void s_make_red__hist_1a(const LumivoImageData* view, int x0, int x1, int y0, int y1, float* hist);
void s_make_strn_hist_1a(const LumivoImageData* view, int x0, int x1, int y0, int y1, float* hist);

void s_symm_conv_hist_1a(float* hist, const float* kernelCentre, int taps);
void s_symm_conv_curv_1a(float* curve, const float* kernelCentre, int taps);
void s_symm_conv_curv_ia(uint16_t* curve, const float* kernelCentre, int taps);

void s_hist_thrs_uppr_lowr_i(NUMBERFAILUREMODE mode, float value, const float* hist, int* upper,
                             int* lower);
int f_calc_hist_cofm_i(const float* hist);
colr f_calc_meas_face_rgb__u(const LumivoImageData* view, int x0, int x1, int y0, int y1,
                             int redCentre, int halfWidth);
int f_find_race_s(colr colour, const uint16_t* green2, const uint16_t* blue2,
                  const uint16_t* green1, const uint16_t* blue1, const uint16_t* green0,
                  const uint16_t* blue0);
colr f_find_minm_errr_face_rgb__u(colr colour, const uint16_t* green, const uint16_t* blue);
// Sum(values[i] * (i + 1)) / Sum(trunc(values[i])); count <= 0 gives not a number.
float CalcWeightedAvg(const float* values, int count);
// Strength that brings the histogram's 1-based mean to 153 through the curve, at most
// maxStrength. When the curve does not move the mean, returns maxStrength.
float s_find_auto_strn(const float* hist, const uint16_t* curve, float maxStrength);
