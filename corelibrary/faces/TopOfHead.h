#pragma once
// Helpers of the contour top-of-head detector (the detectors themselves are static members of
// LMVAutoCrop) and its parameter file. Rows are band or image rows; tops of head are fractions of
// the image height, a value <= 0 meaning none.

#include "faces/FaceGeometry.h"

#include "environment/LMVTOPHEADParams.h"

#include <opencv2/core.hpp>

#include <vector>

// Band row of the top of the largest contour (after border points are dropped) when its box has
// a head's size and shape above the face; -1 otherwise. The chosen contour goes to `chosen`.
float getMaxContourTop(std::vector<std::vector<cv::Point>> contours, int bandWidth, int faceHeight, int bandHeight,
                       const LMVTOPHEADParams& params, bool gradient, std::vector<cv::Point>* chosen = nullptr);
// Agreement of the plane tops: none 0, one 1/3, more 1 - sample deviation / mean.
float getThgConfidence(const std::vector<float>& tops);
// A top within half a face height of the band's bottom.
bool isContourGood(const std::vector<cv::Point>& contour, int unused, int bandHeight, int faceHeight, int top);
// Drops, in place, the points within 4 pixels of the band's border.
void excludeBorderFromContour(std::vector<cv::Point>* contour, int bandWidth, int bandHeight);
// A debugging hook that writes nothing.
void dumpContour(const std::vector<cv::Point>& contour, int a, int b, int c, const char* name);
// Head box from the landmarks and the top of head (flag 0: the face rectangle unchanged).
NormalizedRect getFaceMSP(const unsigned char* data, int width, int height, int stride, int sixteen, int order,
                          int alpha, NormalizedRect face, float topOfHead, int flag,
                          const NormalizedLandmark* landmarks);
// Reads "key = value" lines into the record (first reset to the defaults); false, record
// untouched, when the path or record is null or the file cannot be opened.
bool readTopHeadParams(const char* path, LMVTOPHEADParams* params);
