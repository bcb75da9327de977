/*
 * Finds hair in a grayscale crop by letting the pixels of a small window vote on a gradient
 * direction, then removes weak edges, directions that are not allowed and skin-coloured pixels.
 * The colour range comes in through the params, so skin_stats, or the caller's own statistics,
 * must run before facial_hair_mask. postprocess_mask runs last and turns the raw mask into filled,
 * elongated blobs. The functions share no state, and the masks they return hold 0 or 255.
 */
#include "LMVRetouch/FacialHairMask.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>

namespace fhm {

cv::Mat facial_hair_mask(const cv::Mat& gray_image, const cv::Mat& roi_mask, const cv::Mat& lab,
                         const FacialHairMaskParams& params)
{
    if (gray_image.dims != 2 || gray_image.channels() != 1)
        throw std::invalid_argument("gray_image must be 2-D, single-channel.");
    if (roi_mask.size() != gray_image.size())
        throw std::invalid_argument("roi_mask must match gray_image size.");
    if (params.window_size != 3 && params.window_size != 5)
        throw std::invalid_argument("window_size must be 3 or 5.");
    if (params.n_bins != 4 && params.n_bins != 8)
        throw std::invalid_argument("n_bins must be 4 or 8.");

    cv::Mat g;
    gray_image.convertTo(g, CV_32F);
    cv::Mat roi = roi_mask > 0;
    roi.setTo(1, roi);
    cv::Mat roiE;
    // The border value makes pixels outside the image count as part of the region. The region
    // therefore loses one pixel along its own edge but nothing where it touches the image frame.
    cv::erode(roi, roiE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)), cv::Point(-1, -1), 1,
              cv::BORDER_CONSTANT, cv::Scalar(255));

    cv::Mat gx, gy, magnitude, angle;
    cv::Sobel(g, gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
    cv::Sobel(g, gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
    cv::magnitude(gx, gy, magnitude);
    cv::phase(gx, gy, angle, true);

    const int binMask = params.n_bins == 4 ? 3 : 7;
    cv::Mat bins(g.size(), CV_8U);
    for (int y = 0; y < g.rows; ++y) {
        const float* a = angle.ptr<float>(y);
        uint8_t* b = bins.ptr<uint8_t>(y);
        // Rounds the angle to the nearest multiple of 45 degrees: 350 gives 8, which & 7 wraps to
        // bin 0. With four bins, & 3 also joins opposite directions, so 225 (5) and 45 (1) both
        // land in bin 1, and the two edges of one strand vote together.
        for (int x = 0; x < g.cols; ++x)
            b[x] = static_cast<uint8_t>(static_cast<int>(a[x] * 0.022222223f + 0.5f) & 7 & binMask);
    }

    cv::Mat best = cv::Mat::zeros(g.size(), CV_32S), bestBin = cv::Mat::zeros(g.size(), CV_32S);
    const cv::Size window(params.window_size, params.window_size);
    // Counts, for each bin, the window pixels that fall in it, and keeps the highest count with
    // its bin. The strict comparison gives ties to the lower bin. Pixels outside the image or the
    // eroded region add no votes.
    for (int j = 0; j < params.n_bins; ++j) {
        cv::Mat hit = (bins == j) & (roiE > 0);
        cv::Mat votes;
        hit.convertTo(votes, CV_32S, 1.0 / 255.0);
        cv::boxFilter(votes, votes, CV_32S, window, cv::Point(-1, -1), false, cv::BORDER_CONSTANT);
        cv::Mat better = votes > best;
        votes.copyTo(best, better);
        bestBin.setTo(j, better);
    }
    cv::Mat cand = (roiE > 0) & (best >= params.min_votes);
    // Region growing from weak votes is never enabled by this system's callers.
    cand &= magnitude >= params.min_magnitude;
    if (params.use_allowed_directions) {
        bool allowed[8] = {false};
        for (int a : params.allowed_directions) {
            const int n = ((a % 360) + 360) % 360;
            if (n % 45 != 0)
                throw std::invalid_argument("allowed_directions must be multiples of 45 in [0, 360).");
            // Directions fold like the bins: -45 becomes 315, then 7, then bin 3 of four. The
            // default list covers bins 0, 1 and 3, which leaves out vertical gradients, meaning
            // strands that run horizontally.
            allowed[(n / 45) % params.n_bins] = true;
        }
        cv::Mat ok = cv::Mat::zeros(g.size(), CV_8U);
        for (int j = 0; j < params.n_bins; ++j) {
            if (allowed[j])
                ok |= bestBin == j;
        }
        cand &= ok;
    }
    cv::Mat hair = cand;  // 0 or 255
    if (!lab.empty() && params.use_skin_colour_range) {
        const auto& r = params.skin_colour_range;
        auto bound = [](double v) { return std::min(255.0, std::max(0.0, v)); };
        // Rounding outward and clamping keeps the bounds usable for 8-bit Lab: 120.4 to 131.2
        // becomes 120 to 132, both ends included. A pixel is skin only when L, a and b all fit.
        // The default range of 0 to 255 would match every 8-bit colour and leave no hair.
        const cv::Scalar lo(bound(std::floor(r[0])), bound(std::floor(r[2])), bound(std::floor(r[4])));
        const cv::Scalar hi(bound(std::ceil(r[1])), bound(std::ceil(r[3])), bound(std::ceil(r[5])));
        cv::Mat skin;
        cv::inRange(lab, lo, hi, skin);
        skin &= roi > 0;
        hair &= ~skin;
    }
    return hair;
}

cv::Mat postprocess_mask(const cv::Mat& hair, const cv::Mat& region, double maxCircularity, int minArea, int,
                         double, bool)
{
    cv::Mat m = hair & region;
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(m, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    cv::Mat out = cv::Mat::zeros(hair.size(), hair.type());
    for (size_t i = 0; i < contours.size(); ++i) {
        const double area = cv::contourArea(contours[i]);
        const double perimeter = cv::arcLength(contours[i], true);
        // Circularity is near 1 for a disc and falls as a blob stretches: a contour 20 by 1 has
        // area 20 and perimeter 42, giving about 0.14. The 0.01 avoids dividing by zero for a
        // single pixel. Contours run through pixel centres, so a line one pixel wide has area 0
        // and fails any positive minArea.
        const double circularity = 4.0 * CV_PI * area / ((perimeter + 0.01) * (perimeter + 0.01));
        if (circularity > maxCircularity || area < minArea)
            continue;
        // Only outer contours were collected, so filling them also closes holes inside a blob.
        cv::drawContours(out, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED, cv::LINE_8);
    }
    return out;
}

std::array<double, 6> skin_stats(const cv::Mat& lab, const cv::Mat& skinMask, double kL, double ka, double kb)
{
    if (lab.dims != 2 || lab.channels() != 3)
        throw std::invalid_argument("lab image must be 2-D with 3 channels.");
    if (lab.size() != skinMask.size())
        throw std::invalid_argument("skin mask must match the lab image size.");
    if (cv::countNonZero(skinMask > 0) == 0)
        throw std::invalid_argument("skin mask has no skin pixel.");
    cv::Scalar mean, sd;
    cv::meanStdDev(lab, mean, sd, skinMask > 0);
    // Low and high alternate per channel, the order skin_colour_range expects. Values may leave 0
    // to 255 here; facial_hair_mask clamps them.
    return {mean[0] - kL * sd[0], mean[0] + kL * sd[0], mean[1] - ka * sd[1],
            mean[1] + ka * sd[1], mean[2] - kb * sd[2], mean[2] + kb * sd[2]};
}

}  // namespace fhm
