// Eye-circle measurement and correction, and the working area the eye stages share.
#pragma once

#include "LMVRetouch/RetouchTypes.h"

#include <opencv2/core.hpp>

class RetouchPrecalc;

bool calcEyeCircle(const unsigned char* Y, int width, int height, const unsigned char* mask, int maskRowLength,
                   float* factor, int* low, int* high, float fraction);
bool applyEyeCircles(unsigned char* region, int width, int height, int stride, int is16, int bgr, int alpha,
                     unsigned char* yuv, const unsigned char* mask, int maskRowLength, float faceHeight, float factor,
                     float low, float high, int skinType, int strength, int referenceSize, int baseScale,
                     int smoothingScale, float knee);

// A face region of the image (or the work item's crop), the same region of the skin mask, and their
// copies reduced to at most 600 pixels across when both sides exceed it (nearest neighbour).
struct EyeWorkArea {
    bool ok = false;
    cv::Rect region;
    cv::Mat crop, skin;          // full resolution (views)
    cv::Mat workCrop, workSkin;  // working size (copies)
    float s = 1.0f;
    retouch::CropScaleData cropData{};
};
// Takes non-skin out of a working-size eye mask inside its box, then brings mask and box to the
// full-resolution region. False when the box comes out empty.
bool eyeMaskToRegion(const EyeWorkArea& area, cv::Mat& mask, int* x0, int* x1, int* y0, int* y1);

EyeWorkArea eyeWorkArea(unsigned char* image, int W, int H, int stride, int alpha, const RetouchPrecalc* profile,
                        int face, RetouchThreadParam* item, const cv::Mat& skinMask);
