// Weighted grey-level statistics of a face region: a 256-bin histogram in which every pixel counts
// with the weight of a mask (255 = full weight; values under 26 do not count), mapped onto the
// image by one scale factor, since the mask need not have the image's size.
#pragma once

#include <opencv2/core.hpp>

// Fills hist (256 floats) and total; returns the mask-to-image scale used.
float calcHist8(const cv::Mat& image, const unsigned char* mask, int width, int height, float* hist, float* total);
// First grey level whose running weight exceeds total * percent / 100; 255 when none. A given
// histogram and total are used unchanged.
int percentile8(const cv::Mat& image, const unsigned char* mask, int width, int height, int percent,
                float* hist = nullptr, float* total = nullptr);
// Robust lower and upper levels: min is the first level (never 0) past the fraction of the weight,
// max one more than the highest level holding weight (255 for an empty histogram).
void calcMinMax(const cv::Mat& image, const unsigned char* mask, int width, int height, float fraction,
                int* min, int* max);
