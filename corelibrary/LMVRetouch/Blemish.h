// Helpers of the blemish stage.
#pragma once

#include "LMVRetouch/RetouchTypes.h"

#include <opencv2/core.hpp>

int scaleMedianSize(int size, int percent);
// a * (1 - m / 255) + b * m / 255 per pixel, truncated.
cv::Mat mixGrayMatsWithMask(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask);
// Sorts candidate blobs into three size classes (lightness or redness rules), dropping bad shapes.
void blemishFilterCandidateBlobs(const cv::Mat& candidates, cv::Mat& out1, cv::Mat& out2, cv::Mat& out3, int s,
                                 int minArea, bool lightness, bool dump, DEBUGRETOUCHParam* debug);
void blemishBuildFinalsMasks(cv::Mat F[3], const cv::Mat bright[3], const cv::Mat dark[3], const cv::Mat red[3], int s,
                             int limit3, int limit2, int limit1);
// Class 1 from the mid-size median, classes 2 and 3 from the large one, blended by percent / 100.
cv::Mat blemishFilterChannel(const cv::Mat& channel, const cv::Mat* medians, const cv::Mat F[3], int s, int percent,
                             int unused);
