// Colour-cast detection. From three level histograms and a 101 x 101 histogram of colour ratios
// against plane 0, the detector decides per TINTCORRECTION mode whether the image carries a cast
// and which gains on planes 1 and 2 neutralise it. The verdict is 1 when gains were computed,
// 0 when the image was refused (gains are then 1, 1, 1).
//
// Strides and steps are counted in samples of the plane's type (bytes for 8-bit, words for
// 16-bit). The ranking and smoothing are order-sensitive on purpose: the Shell sort's gap
// sequence and exchange rule decide the order of equal cells, and the smoothing reads
// neighbours already updated; both are kept exactly so that verdicts stay reproducible.
#pragma once

#include <stdint.h>

// Side of the colour-ratio histogram: cell index trunc(50 * code) is 0..100, 50 is neutral.
constexpr int kTintCells = 101;
constexpr int kTintCellCount = kTintCells * kTintCells;

int TintCoreCommon(const void* plane0, const void* plane1, const void* plane2, int height,
                   int width, int rowStride, int pixelStep, int mode, int windowWidening,
                   int reserved, float* concentration, float* surveyStart, float* gain0,
                   float* gain1, float* gain2, int samplingStep, const float* histogram0,
                   const float* histogram1, const float* histogram2, int bins, int cap);

// Histogram-building entries: every pixel (TintCore8, TintCore16) or every 8th pixel of every
// 8th row (the Quad forms), then TintCoreCommon.
int TintCore8(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, int height,
              int width, int rowStride, int pixelStep, int mode, int windowWidening, int reserved,
              float* concentration, float* surveyStart, float* gain0, float* gain1, float* gain2);
int TintCore8Quad(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, int height,
                  int width, int rowStride, int pixelStep, int mode, int windowWidening,
                  int reserved, float* concentration, float* surveyStart, float* gain0,
                  float* gain1, float* gain2);
int TintCore16(const uint16_t* plane0, const uint16_t* plane1, const uint16_t* plane2, int height,
               int width, int rowStride, int pixelStep, int mode, int windowWidening,
               int reserved, float* concentration, float* surveyStart, float* gain0,
               float* gain1, float* gain2);
int TintCore16Quad(const uint16_t* plane0, const uint16_t* plane1, const uint16_t* plane2,
                   int height, int width, int rowStride, int pixelStep, int mode,
                   int windowWidening, int reserved, float* concentration, float* surveyStart,
                   float* gain0, float* gain1, float* gain2);

// TintCore8 in all four modes on the same pixels: mode m's verdict, concentration, survey start
// and gains are those TintCore8 gives in mode m. The level histograms are counted once, and the
// modes that count and rank the same cells (0, 1 and 3) share one ranking.
void TintCore8Modes(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, int height,
                    int width, int rowStride, int pixelStep, int windowWidening, int reserved,
                    float concentration[4], float surveyStart[4], float gains[4][3], int verdicts[4]);

// The detector's steps as functions of their own.
// End-spike test: true when the histogram's lowest or highest occupied level is a spike that,
// with its band of the occupied range, carries most of the mass (the histogram fails).
bool f_chan_univ_f(const float* histogram, float spikeFactor, int bandPercent, int massPercent,
                   int levels);
// Two-sided first-order exponential smoothing of the 101 x 101 cells, in place.
void s_filt_hist_ha(float* cells, float halfLife);
// Mode 0 survey of the first trunc(percentA * 10201 / 100) ranked entries.
void SurveyMultiplier2(const int* rows, const int* columns, float percentA, float percentB,
                       float* gain0, float* gain1, float* gain2);
// Mode 1 and 2 survey; the second per cent is ignored.
void SurveyMultiplier5(const int* rows, const int* columns, float percent, float unused,
                       float* gain0, float* gain1, float* gain2);
// Centroid gains of mode 3 over all 10201 ranked entries.
void SurveyMultiplier7(const float* values, const int* rows, const int* columns, float* gain0,
                       float* gain1, float* gain2);
// Ascending Shell sort of (value, row, column) triples, see the gap rule above.
void ShellSort(float* values, int* rows, int* columns, int count);
// Flattens the cells row by row and sorts them ascending (no reversal).
void s_sort_re2d_ha(const float* cells, float* values, int* rows, int* columns);
// Share of the cells in rows 0..50 and columns 0..50; 0 for an empty histogram.
float f_pcnt_1st__quad_1(const float* cells);
// Cell index trunc(50 * code(a, b)).
int f_hist_valu_i(int a, int b);
// ln 2 / half-life.
float f_calc_dcay_cnst_1(float halfLife);

// Adds delta to every sample of three planes, modulo the sample range (8/16-bit) or in single
// precision (float). Arguments: planes, height, width, pixel step, row stride (in samples).
void ApplyDeltaToImage8(uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, int height, int width,
                        int pixelStep, int rowStride, int delta);
void ApplyDeltaToImage16(uint16_t* plane0, uint16_t* plane1, uint16_t* plane2, int height,
                         int width, int pixelStep, int rowStride, int delta);
void ApplyDeltaToImageF(float* plane0, float* plane1, float* plane2, int height, int width,
                        int pixelStep, int rowStride, int delta);
// Dispatches on the sample width in bits (8, 16 or 32); anything else changes nothing.
void ApplyDeltaToImage(void* plane0, void* plane1, void* plane2, int height, int width,
                       int pixelStep, int rowStride, int delta, int bits);
