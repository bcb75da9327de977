// Shine result evaluation: measures how strongly and how plausibly the reducer lowered the skin,
// gives the result a label, and blends reduced and unreduced face by the label's weight, keeping
// well-shaped highlight spots fully reduced.
#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/ShineReduction.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

// Values come out in row order, and an all-zero mask gives an empty vector, so callers check their
// pixel count before dividing or indexing. The mask must cover src1c, since its size is not
// checked.
std::vector<unsigned char> masked_values(const cv::Mat& src1c, const cv::Mat& mask)
{
    if (!(src1c.type() == CV_8UC1 && mask.type() == CV_8UC1))
        throw cv::Exception(cv::Error::StsAssert, "src1c.type() == CV_8UC1 && mask.type() == CV_8UC1", "masked_values",
                            __FILE__, __LINE__);
    std::vector<unsigned char> out;
    for (int y = 0; y < src1c.rows; ++y)
        for (int x = 0; x < src1c.cols; ++x)
            if (mask.at<uint8_t>(y, x))
                out.push_back(src1c.at<uint8_t>(y, x));
    return out;
}

namespace shine_eval {
namespace {

// cv::mean returns 0 for an empty mask, which would pass for a real measurement; the calls below
// therefore sit behind nC > 0 or nS > 0.
double meanUnder(const cv::Mat& m, const cv::Mat& mask) { return cv::mean(m, mask)[0]; }

// a holds one float per pixel, and the three pictures are 8-bit with three channels of the same
// size. Pixels with a at 1 or more keep otherwise; the rest mix and round down: a = 0.25 with 200
// and 101 gives 125.75, stored as 125. The result is a fresh clone, so an input may be passed
// twice.
cv::Mat blendWhereBelowOne(const cv::Mat& a, const cv::Mat& first, const cv::Mat& second, const cv::Mat& otherwise)
{
    cv::Mat out = otherwise.clone();
    for (int y = 0; y < out.rows; ++y) {
        const float* pa = a.ptr<float>(y);
        const uint8_t* f = first.ptr<uint8_t>(y);
        const uint8_t* s = second.ptr<uint8_t>(y);
        uint8_t* o = out.ptr<uint8_t>(y);
        for (int x = 0; x < out.cols; ++x) {
            if (!(pa[x] < 1.0f))
                continue;
            for (int c = 0; c < 3; ++c) {
                const float v = std::floor(pa[x] * f[3 * x + c] + (1.0f - pa[x]) * s[3 * x + c]);
                o[3 * x + c] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, v)));
            }
        }
    }
    return out;
}

}  // namespace

// Measurements run on copies shrunk to analysisSize, while the final blend uses the full-size
// pictures. The returned weight is the share of the processed picture in that blend. When the
// colour measure q cannot be computed, the processed picture comes back as "skipped" with weight
// 1.
PostProcessResult post_process(const cv::Mat& referenceFull, const cv::Mat& processedFull, const cv::Mat& areaMask,
                               const cv::Mat& changed, double minCircularity, double maxSpotArea,
                               double minSideDistance, double minTopDistance, double weightP1, double weightP12,
                               double weightP2, double weightOther, double weightPA, int featherScale, int analysisSize)
{
    retouch::Profiler profiler("post_process", true);
    cv::Mat Mfull, Cfull;
    cv::threshold(areaMask, Mfull, 80, 255, cv::THRESH_BINARY);
    cv::threshold(changed, Cfull, 80, 255, cv::THRESH_BINARY);
    // These are shared headers, not copies. A resize below allocates new buffers because the size
    // differs, so the full-size pictures and masks stay intact for the final blend.
    cv::Mat reference = referenceFull, processed = processedFull, M = Mfull, C = Cfull;
    const int shorter = std::min(referenceFull.rows, referenceFull.cols);
    if (analysisSize > 0 && shorter > analysisSize) {
        // The shorter side becomes analysisSize and the proportions stay: 1200 x 1600 with a size
        // of 600 gives f = 0.5 and 600 x 800.
        const double f = static_cast<double>(analysisSize) / shorter;
        const cv::Size size(static_cast<int>(std::lround(f * referenceFull.cols)), static_cast<int>(std::lround(f * referenceFull.rows)));
        cv::resize(referenceFull, reference, size, 0, 0, cv::INTER_AREA);
        cv::resize(processedFull, processed, size, 0, 0, cv::INTER_AREA);
        cv::resize(Mfull, M, size, 0, 0, cv::INTER_AREA);
        cv::resize(Cfull, C, size, 0, 0, cv::INTER_AREA);
        // Area averaging leaves grey values along mask edges, so the masks are made binary again
        // for the logic and counts below.
        cv::threshold(M, M, 127, 255, cv::THRESH_BINARY);
        cv::threshold(C, C, 127, 255, cv::THRESH_BINARY);
    }
    profiler.clockTick("downsize");
    // S is the skin of the area that was not changed; it serves as the colour reference for the
    // changed part C.
    const cv::Mat S = M & ~C;
    const int nC = cv::countNonZero(C), nS = cv::countNonZero(S), nM = cv::countNonZero(M);
    cv::Mat yr, yp;
    // The channel order is RGB here, whereas processFace100 works on BGR. After the split, index 0
    // is Y, 1 is Cr and 2 is Cb.
    cv::cvtColor(reference, yr, cv::COLOR_RGB2YCrCb);
    cv::cvtColor(processed, yp, cv::COLOR_RGB2YCrCb);
    std::vector<cv::Mat> r, p;
    cv::split(yr, r);
    cv::split(yp, p);

    // NaN marks a value that was not measured. Comparisons with it are false, so it cannot trigger
    // a rule by itself.
    const double nan = std::nan("");
    double q85 = nan, mu = nan, stdY = nan, ydiff = nan, chromaShift = nan, q = nan;
    if (nM > 0) {
        std::vector<unsigned char> v = masked_values(r[0], M);
        std::sort(v.begin(), v.end());
        const double t = (v.size() - 1) * 85.0 / 100.0;
        const double lo = std::floor(t), hi = std::ceil(t);
        // The percentile interpolates between neighbours: 11 values give t = 8.5, the mean of the
        // sorted entries 8 and 9.
        q85 = t == lo ? v[static_cast<size_t>(t)] : (hi - t) * v[static_cast<size_t>(lo)] + (t - lo) * v[static_cast<size_t>(hi)];
    }
    if (nC > 0) {
        const std::vector<unsigned char> v = masked_values(r[0], C);
        double sum = 0.0;
        for (unsigned char x : v)
            sum += x;
        mu = sum / v.size();
        double ss = 0.0;
        for (unsigned char x : v)
            ss += (x - mu) * (x - mu);
        stdY = std::sqrt(ss / v.size());
        // Positive when the processed skin is darker than the reference.
        ydiff = mu - meanUnder(p[0], C);
        const double a = meanUnder(r[1], C), b = meanUnder(r[2], C), c = meanUnder(p[1], C), d = meanUnder(p[2], C);
        chromaShift = std::sqrt((c - a) * (c - a) + (d - b) * (d - b));
        if (nS > 0) {
            const double e = meanUnder(r[1], S), f = meanUnder(r[2], S), g = meanUnder(p[1], S), h = meanUnder(p[2], S);
            const double distR = std::sqrt((e - a) * (e - a) + (f - b) * (f - b));
            if (distR != 0.0) {
                const double distP = std::sqrt((g - c) * (g - c) + (h - d) * (h - d));
                // q is the share of the colour gap between changed and unchanged skin that the
                // reduction closed. A gap of 10 that shrinks to 4 gives 0.6; a gap that grew gives
                // a negative q.
                q = std::nearbyint(100.0 * (1.0 - distP / distR)) / 100.0;
            }
        }
    }
    profiler.clockTick("compute_q_and_ydiff");
    // Past this point C and S both have pixels, so nM is not zero and q85, ydiff, chromaShift and
    // stdY are all set.
    if (std::isnan(q))
        return {processedFull.clone(), "skipped", 1.0};
    const double ratio = static_cast<double>(nC) / nM;

    cv::Mat spots = cv::Mat::zeros(M.size(), CV_8UC1);
    int nBlobs = 0, nBad = 0;
    double meanCirc = nan, cxr = nan;  // the vertical centre is measured by nothing that decides
    const cv::Rect box = cv::boundingRect(M);
    if (box.area() > 0) {
        const cv::Moments mc = cv::moments(C, true);
        if (mc.m00 > 0) {
            // Horizontal offset of the changed pixels' centroid in half box widths: a box from 100
            // to 300 and a centroid at 250 give 0.5.
            cxr = (mc.m10 / mc.m00 - (box.x + box.width / 2.0)) / (box.width / 2.0);
        }
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(C.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        double circSum = 0.0;
        int good = 0;
        for (size_t i = 0; i < contours.size(); ++i) {
            const double A = cv::contourArea(contours[i]);
            // Single points and lines enclose no area; skipping them also prevents a division by a
            // zero m00 below.
            if (A == 0.0)
                continue;
            ++nBlobs;
            const double L = cv::arcLength(contours[i], true);
            // Circularity is near 1 for a circle and about 0.785 for a square.
            const double circ = 4.0 * CV_PI * A / ((L + 0.01) * (L + 0.01));
            circSum += circ;
            const cv::Moments m = cv::moments(contours[i]);
            const int px = static_cast<int>(m.m10 / m.m00), py = static_cast<int>(m.m01 / m.m00);
            // Distance to the nearer side of the box, clamped at 0 for a centre outside it.
            const double dx = std::max(0, std::min(px - box.x, box.x + box.width - px));
            const double dy = std::max(0, py - box.y);
            const double dxn = dx / box.width, dyn = dy / box.height;
            const double share = A / box.area();
            const cv::Rect br = cv::boundingRect(contours[i]);
            bool filled = false;
            // A tall spot must also be round enough, while one at least as wide as it is high
            // passes on size and position alone.
            if (share <= maxSpotArea &&
                ((br.width < br.height && dxn > minSideDistance && dyn > minTopDistance && circ >= minCircularity) ||
                 (br.width >= br.height && dxn >= minSideDistance && dyn >= minTopDistance))) {
                cv::drawContours(spots, contours, static_cast<int>(i), cv::Scalar(255), cv::FILLED);
                filled = true;
            }
            if (share <= 0.05 && circ >= 0.5 && dxn >= minSideDistance && dyn >= 0.04) {
                // The weight falls linearly from 255 at 1 % of the box to 0 at 5 %; a share of 3 %
                // gives 127.
                const int areaWeight = share <= 0.01 ? 255 : (share >= 0.05 ? 0 : static_cast<int>(std::floor(255 - 255 * (share - 0.01) / 0.04)));
                // Rounding leaves 0 or 1, so this acts as a gate that opens when dyn exceeds about
                // 0.14. The product below thus stays within a byte.
                const int heightWeight = static_cast<int>(std::nearbyint(std::min(1.0, std::max(0.0, (dyn - 0.04) / 0.2))));
                if (areaWeight * heightWeight > 0) {
                    // Drawing after the first rule replaces its 255 with the smaller weight when a
                    // spot meets both.
                    cv::drawContours(spots, contours, static_cast<int>(i), cv::Scalar(areaWeight * heightWeight), cv::FILLED);
                    filled = true;
                }
            }
            if (filled)
                ++good;
        }
        nBad = nBlobs - good;
        if (nBlobs > 0)
            meanCirc = circSum / nBlobs;
    }
    profiler.clockTick("analyze_shine_blobs");

    std::string label;
    // A missing meanCirc or cxr does not block the good label.
    if (q >= 0.55 && q85 < 245 && ydiff < 21 && chromaShift < 15 && (std::isnan(meanCirc) || meanCirc >= 0.4) &&
        (std::isnan(cxr) || std::fabs(cxr) <= 0.475) && (std::isnan(ratio) || ratio <= 0.12)) {
        label = "good";
    } else {
        label = "P1";
        // The order of these tests matters: P3 overrides P2, while P12 and PA are tried only if
        // the label is still P1.
        if ((ydiff >= 29 || ratio > 0.14) && q85 < 245 && q > 0 && q < 0.4)
            label = "P2";
        if ((ydiff >= 31 || ratio > 0.18 || q85 >= 245) && q < 0.55)
            label = "P3";
        // With 10 blobs at least 8 must be bad, since the limit is 6 + 1; a single bad blob does
        // not reach its limit of 1.
        if (label == "P1" && (meanCirc < 0.3 || (nBlobs > 0 && nBad > static_cast<int>(std::floor(0.65 * nBlobs)) + 1) ||
                              std::fabs(cxr) > 0.525 || stdY < 2.8))
            label = "P12";
        if (label == "P1" && (q < 0 || q > 0.45))
            label = "PA";
    }
    profiler.clockTick("classify");
    const double weight = label == "good" ? 1.0
                          : label == "PA" ? weightPA
                          : label == "P1" ? weightP1
                          : label == "P12" ? weightP12
                          : label == "P2" ? weightP2
                                          : weightOther;
    if (label == "good")
        return {processedFull.clone(), label, 1.0};
    // Nearest-neighbour scaling keeps the spot weights as drawn, without new values in between.
    if (spots.size() != processedFull.size())
        cv::resize(spots, spots, processedFull.size(), 0, 0, cv::INTER_NEAREST);
    profiler.clockTick("before final apply");
    cv::Mat base;
    cv::addWeighted(processedFull, weight, referenceFull, 1.0 - weight, 0.0, base);
    cv::Mat result = base;
    const bool spotLabel = label == "P1" || label == "P12" || label == "PA";
    // Sizes follow the picture height, and the minimum of 1 keeps the kernels from becoming empty
    // on small pictures.
    const int rad = std::max(1, processedFull.rows * featherScale / 2400);
    if (spotLabel && cv::countNonZero(spots) > 0) {
        // Growing the spots before the blur moves the soft edge outward, so less of the spot
        // itself loses weight.
        cv::dilate(spots, spots, cv::Mat::ones(6 * rad, 6 * rad, CV_8U));
        cv::blur(spots, spots, cv::Size(15 * rad, 15 * rad), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        cv::Mat a;
        spots.convertTo(a, CV_32F, 1.0 / 255.0);
        // Spot centres stay fully processed, and the rest falls back to base as a goes to 0.
        result = blendWhereBelowOne(a, processedFull, base, processedFull);
    }
    profiler.clockTick("blend_in_mask");
    if (label == "P12" || label == "P2") {
        cv::Mat a;
        // The full-size mask is needed because result has full size. Its blurred edge fades the
        // picture back to the unprocessed reference outside the area.
        cv::blur(Mfull, a, cv::Size(12 * rad, 12 * rad), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
        a.convertTo(a, CV_32F, 1.0 / 255.0);
        result = blendWhereBelowOne(a, result, referenceFull, result);
    }
    profiler.clockTick("apply_skin_restoration");
    return {result, label, weight};
}

}  // namespace shine_eval
