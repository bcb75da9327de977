// The oriented-gradient hair detector of the facial-hair exclusion: a pixel is hair when enough of
// its window shares its dominant gradient direction, its gradient is strong, its direction is one
// hair runs in, and its colour is not the face's skin colour.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <vector>

namespace fhm {

struct FacialHairMaskParams {
    int min_votes = 5;                 // window pixels sharing the dominant direction
    double min_magnitude = 40.0;       // Sobel gradient magnitude
    int window_size = 3;               // 3 or 5
    std::vector<int> allowed_directions{0, 45, 135, 180, 225, 315};  // degrees, multiples of 45
    bool use_allowed_directions = true;
    int n_bins = 4;                    // 4 or 8
    int weak_votes = -1;               // region growing, off unless 1 .. min_votes - 1
    bool use_skin_colour_range = true;
    std::array<double, 6> skin_colour_range{0, 255, 0, 255, 0, 255};  // L, a, b lows and highs (8-bit Lab)
};

// Hair mask (0/255) of gray_image inside roi_mask; lab may be empty. Bad inputs or settings raise
// std::invalid_argument.
cv::Mat facial_hair_mask(const cv::Mat& gray_image, const cv::Mat& roi_mask, const cv::Mat& lab,
                         const FacialHairMaskParams& params);

// Keeps the elongated hair blobs inside the region: blobs rounder than maxCircularity or smaller
// than minArea are dropped.
cv::Mat postprocess_mask(const cv::Mat& hair, const cv::Mat& region, double maxCircularity, int minArea,
                         int = 0, double = 0.0, bool = false);

// mean -/+ k * standard deviation of L, a and b over the skin pixels.
std::array<double, 6> skin_stats(const cv::Mat& lab, const cv::Mat& skinMask, double kL, double ka, double kb);

}  // namespace fhm
