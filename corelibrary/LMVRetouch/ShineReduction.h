// The shine reducer of one face area and the shine result evaluation.
//
// The colour conversions are named by their OpenCV codes and applied to the bytes as the driver
// passes them (RGB), "BGR" names included: the tone curves were tuned that way.
#pragma once

#include <opencv2/core.hpp>

#include <stdexcept>
#include <string>
#include <vector>

// A cubic Hermite curve through knots given in order (no sorting).
class Spline {
public:
    Spline(const std::vector<double>& y, const std::vector<double>& x);
    double operator()(double at) const;
    // Whether the x values rise strictly: the curve is then defined everywhere.
    bool increasing() const;

private:
    std::vector<double> m_x, m_y;
};

// The values of m (all channels) sorted ascending in place; the one at floor(p / 100 * (N - 1)).
double percentile(cv::Mat& m, double p);
// Mean of m's first channel divided by (1 - share).
double meanMasked(const cv::Mat& m, double share);

// Rewrites the face area (8-bit, 3 channels) in place and marks in `changed` the pixels whose
// luminance dropped by more than 8. A face without skin samples or whose tone knots do not rise
// stays as it was.
void processFace100(cv::Mat& face, const cv::Mat& areaMask, const cv::Mat& sampleMask, cv::Mat& changed);

namespace shine_eval {

struct PostProcessResult {
    cv::Mat image;
    std::string label;
    double weight = 1.0;
};

PostProcessResult post_process(const cv::Mat& reference, const cv::Mat& processed, const cv::Mat& areaMask,
                               const cv::Mat& changed, double minCircularity, double maxSpotArea,
                               double minSideDistance, double minTopDistance, double weightP1, double weightP12,
                               double weightP2, double weightOther, double weightPA, int featherScale,
                               int analysisSize);

}  // namespace shine_eval

std::vector<unsigned char> masked_values(const cv::Mat& src1c, const cv::Mat& mask);
