// Beard-line facial-hair exclusion: hair as straight segments running away from the nose tip
// across the lower face. Only a debug record selects it over the slim detector.
#pragma once

#include "LMVRetouch/RetouchTypes.h"

#include <lumivo/LumivoPro.h>

#include <opencv2/core.hpp>

#include <vector>

struct LMVPOINT {
    int x, y;
};
struct LMVRECT {
    int x, y, width, height;
};

// Percentile scan of a 256-bin histogram: 2 % from each end, and the median.
void statsFromHist(const float* hist, float total, int* median, int* low, int* high);
void channelStatsRect(const unsigned char* plane, int rowLength, const LMVRECT& rect, int* median, int* low, int* high);
// crop carries left, top, right, bottom (not margins) and the scale.
void channelStatsLandmarks(const unsigned char* plane, int rowLength, int W, int H, const retouch::CropScaleData& crop,
                           const float* landmarks, const int* list, int count, int* median, int* low, int* high);
void coordsInScaledCrop(const float* landmarks, int index, int W, int H, const retouch::CropScaleData& crop, int* x, int* y);
float cwRadians(float a, float b);
bool lineIsRadial(const cv::Vec4i& segment, LMVPOINT centre, float reference, float ignored, float span, float r0,
                  float r17, float r152, float tolerance, int* upper, int* lower);
std::vector<cv::Vec4i> filterBeardLines(const std::vector<cv::Vec4i>& segments, LMVPOINT centre, LMVPOINT start,
                                        LMVPOINT end, LMVPOINT chin, LMVPOINT upperRadius, LMVPOINT lowerRadius,
                                        float tolerance, int* upper, int* lower);
float shareOfFeatureInsideTemplate(const unsigned char* feature, const unsigned char* templ, int width, int height);
