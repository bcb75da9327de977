// The driver behind lmvretouch_apply: pixel conversions to the 8-bit RGB working image, the fixed
// order of the operations, and the per-face threads.
#pragma once

#include "LMVRetouch/RetouchTypes.h"

#include <lumivo/lmv_param.h>

class RetouchPrecalc;

// A newly allocated width x height x 3 RGB copy (free() it): 16-bit samples by their high bytes.
unsigned char* allocRGB24(const unsigned char* buffer, int width, int height, int stride, int is16, int bgr, int alpha);
// Writes back the pixels whose three bytes differ from the unchanged copy, in the caller's layout
// (16-bit samples as value << 8); every other pixel and every alpha sample keep their values.
void embedToOriginal(unsigned char* buffer, int width, int height, int stride, int is16, int bgr, int alpha,
                     const unsigned char* working, const unsigned char* unchanged);
// Runs the enabled operations in their fixed order; strengths above 100 act as 100.
void apply_internal(RetouchPrecalc* profile, unsigned char* image, int width, int height, int stride, int is16,
                    int bgr, int alpha, LMVFBPARAM param, bool quiet, RetouchThreadParam* item);

// Diagnostics: times one blur method on the image (8-bit, 3 channels or 4 with alpha) and writes
// one line with the time into the debug record's text. k = radius | 1; the record's level sets the
// box and stack sizes. Methods: 0 Gaussian (sigma k), 2 stack blur timing line only, 3 stack blur,
// 4 normalised box blur, 5 one box filter, 6 three box filters; others do nothing. Nothing
// happens without a record or with a negative radius.
void doBlur(unsigned char* image, int width, int height, int stride, int, int, int alpha, int method, int,
            int radius, DEBUGRETOUCHParam* debug);
