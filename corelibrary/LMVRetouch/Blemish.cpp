// Blemish removal: small spots brighter, darker or redder than the skin around them are found in
// three size classes scaled by the iris size, and filled from median-filtered skin, blended by the
// strength. Only pixels whose lightness or redness changed are written back.
#include "LMVRetouch/Blemish.h"

#include "LMVRetouch/MaskedHistogram.h"
#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

namespace {

// A face region is scaled down only when both its sides exceed this many pixels; a debug record
// with a positive processingSize replaces the value.
constexpr int kProcessingLimit = 1200;

// N is the mid median kernel, and 2 * N - 1 gives the large one. q is the small kernel, and its
// square is the smallest blob area kept. T is a cut on a difference stored with an offset of 127,
// so 132 asks for a difference of at least 6 and 130 for at least 4.
struct SizeClass {
    int N, q, T;
};

// Picks the kernels from the iris-based size at working scale. doBlemish raises anything below 10
// to 9, so the first row serves the smallest faces; s = 20 gives {35, 5, 132}.
SizeClass sizeClass(int s)
{
    if (s <= 9)
        return {9, 1, 132};
    if (s <= 16)
        return {17, 3, 130};
    if (s <= 34)
        return {35, 5, 132};
    return {71, 7, 132};
}

// Marks where first exceeds second by more than T - 127. With T = 132, values 140 and 133 give 7 +
// 127 = 134 and pass, while 140 and 136 give 131 and fail. The order of the arguments therefore
// picks the sign of the spot. The gate must hold only 0 or 255, because it is ANDed bit by bit
// with the shifted difference.
cv::Mat candidate(const cv::Mat& first, const cv::Mat& second, const cv::Mat& gate, int T)
{
    cv::Mat d, out;
    cv::subtract(first, second, d, cv::noArray(), CV_16S);
    d.convertTo(out, CV_8U, 1.0, 127.0);
    cv::bitwise_and(out, gate, out);
    cv::threshold(out, out, T, 255, cv::THRESH_BINARY);
    return out;
}

cv::Mat median(const cv::Mat& m, int k)
{
    cv::Mat out;
    retouch::medianBlur8(m, out, k);
    return out;
}

}  // namespace

// The percentage adds to a base of one half, so 50 keeps the size and 100 makes it one and a half
// times as large: 35 becomes 52.5, then 52, then 53. The final OR keeps the result odd, as a
// median kernel has to be.
int scaleMedianSize(int size, int percent) { return static_cast<int>(size * 0.5 + size * percent / 100.0) | 1; }

// The output is a new matrix, so calls can be chained while the inputs stay intact. b and mask
// must be 8-bit, single-channel and at least as large as a, whose size drives the loops. With a =
// 100, b = 200 and a mask of 128 the result is 150.
cv::Mat mixGrayMatsWithMask(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    cv::Mat out(a.size(), CV_8UC1);
    for (int y = 0; y < a.rows; ++y) {
        const uint8_t* pa = a.ptr<uint8_t>(y);
        const uint8_t* pb = b.ptr<uint8_t>(y);
        const uint8_t* pm = mask.ptr<uint8_t>(y);
        uint8_t* o = out.ptr<uint8_t>(y);
        for (int x = 0; x < a.cols; ++x) {
            const float m = pm[x] / 255.0f;
            o[x] = static_cast<uint8_t>(retouch::clip(static_cast<int>(pa[x] * (1.0f - m) + pb[x] * m)));
        }
    }
    return out;
}

// Each output starts as a full copy of the candidates, and a blob is then painted out of the
// classes it does not belong to. For s = 20 the area limits are 29, 104 and 400 under the
// lightness rules, and 70, 220 and 800 under the redness rules, which accept larger spots.
void blemishFilterCandidateBlobs(const cv::Mat& candidates, cv::Mat& out1, cv::Mat& out2, cv::Mat& out3, int s,
                                 int minArea, bool lightness, bool, DEBUGRETOUCHParam*)
{
    const unsigned s2 = static_cast<unsigned>(s * s);
    const unsigned a1 = lightness ? s2 / 16 + 4 : s2 / 8 + 20;
    const unsigned a2 = lightness ? s2 / 4 + 4 : s2 / 2 + 20;
    const unsigned a3 = lightness ? s2 : 2 * s2;
    out1 = candidates.clone();
    out2 = candidates.clone();
    out3 = candidates.clone();
    std::vector<std::vector<cv::Point>> contours;
    // Only outer contours are taken, so a hole inside a blob counts towards its area and is
    // painted over together with it.
    cv::findContours(candidates.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    for (size_t i = 0; i < contours.size(); ++i) {
        const double area = cv::contourArea(contours[i]);
        if (area < 1.0)
            continue;
        const double perimeter = cv::arcLength(contours[i], true) + 0.1;
        const cv::RotatedRect box = cv::minAreaRect(contours[i]);
        const int w = static_cast<int>(box.size.width), h = static_cast<int>(box.size.height);
        if (w <= 0 || h <= 0)
            continue;
        const int idx = static_cast<int>(i);
        auto remove = [&](cv::Mat& out) { cv::drawContours(out, contours, idx, cv::Scalar(0), cv::FILLED, cv::LINE_8); };
        if (area <= minArea) {
            remove(out1);
            remove(out2);
            remove(out3);
            continue;
        }
        // Three shape tests reject streaks and ragged patches: the share of the rotated box that
        // is filled, the ratio of its sides, and the circularity. 12.56 is close to 4 pi, so a
        // disc scores about 1 and a 10 by 10 square about 0.78.
        const double fill = area / (w * h + 1);
        const double aspect = static_cast<double>(std::min(w, h)) / std::max(w, h);
        const double circularity = area * 12.56 / (perimeter * perimeter);
        const bool bad = fill < 0.4 || aspect < 0.2 || circularity < 0.2;
        const int longer = std::max(w, h);
        if (area <= a1) {
            remove(out2);
            remove(out3);
            if (bad || (lightness && longer > 30))
                remove(out1);
        } else if (area <= a2) {
            remove(out1);
            remove(out3);
            if (bad || (lightness && longer > 60))
                remove(out2);
        } else if (area <= a3) {
            remove(out1);
            remove(out2);
            if (bad || (lightness && (static_cast<unsigned>(w * h) > a3 || longer > s)))
                remove(out3);
        } else if (area < 500000.0) {
            // Above a3 a blob is too big for any class, so it is cleared from all three while its
            // area stays under 500000.
            remove(out1);
            remove(out2);
            remove(out3);
        }
    }
}

// Turns the sorted blobs into one soft fill mask per class. Bright and dark spots share one path
// and red ones take another with the same kernels. For s = 35 the Gaussian kernels are 3, 5, 9 and
// the box kernels 5, 7, 9.
void blemishBuildFinalsMasks(cv::Mat F[3], const cv::Mat bright[3], const cv::Mat dark[3], const cv::Mat red[3], int s,
                             int, int, int)
{
    const int u = std::max(4, s);
    const int g[3] = {(u >> 4) | 1, (u >> 3) | 1, (u >> 2) | 1};
    const int t[3] = {5, 10, 80};
    int k[3];
    if (u <= 9) { k[0] = 1; k[1] = 3; k[2] = 5; }
    else if (u <= 17) { k[0] = 3; k[1] = 5; k[2] = 7; }
    else if (u <= 35) { k[0] = 5; k[1] = 7; k[2] = 9; }
    else { k[0] = 7; k[1] = 11; k[2] = 15; }
    for (int i = 0; i < 3; ++i) {
        cv::Mat X = bright[i] | dark[i];
        retouch::gaussianBlur8(X, X, g[i]);
        // After the Gaussian blur a low cut widens the blob. The cuts of 5 and 10 reach further
        // out than the 80 used for the largest class, which stays closer to its found outline.
        cv::threshold(X, X, t[i], 255, cv::THRESH_BINARY);
        // The box blur turns the hard edge into a ramp, which mixGrayMatsWithMask later reads as
        // blend weights.
        cv::blur(X, X, cv::Size(k[i], k[i]));
        cv::Mat Y;
        retouch::gaussianBlur8(red[i], Y, g[i]);
        cv::threshold(Y, Y, t[i], 255, cv::THRESH_BINARY);
        cv::blur(Y, Y, cv::Size(k[i], k[i]));
        F[i] = X | Y;
    }
}

// With medians null both are computed here, from kernels that grow with s: for s = 20, kMid is 9
// and kBig 21, giving median sizes 17 and 41. A caller that passes medians has to supply entries 1
// and 2.
cv::Mat blemishFilterChannel(const cv::Mat& channel, const cv::Mat* medians, const cv::Mat F[3], int s, int percent, int)
{
    const int kMid = std::max(7, 2 * (35 * s / 142) + 1);
    const int kBig = std::max(9, s | 1);
    cv::Mat m2 = medians ? medians[1] : median(channel, 2 * kMid - 1);
    cv::Mat m3 = medians ? medians[2] : median(channel, 2 * kBig - 1);
    const float t = static_cast<float>(percent) / 100.0f;
    cv::Mat c, R1, R2;
    channel.convertTo(c, CV_32F);
    cv::Mat f2, f3;
    m2.convertTo(f2, CV_32F);
    m3.convertTo(f3, CV_32F);
    // Both fills are blended from the untouched channel. At percent 60 a pixel of 100 with a
    // median of 150 becomes 130.
    cv::Mat r1 = t * f2 + (1.0f - t) * c, r2 = t * f3 + (1.0f - t) * c;
    r1.convertTo(R1, CV_8U);
    r2.convertTo(R2, CV_8U);
    const cv::Mat X1 = mixGrayMatsWithMask(channel, R1, F[0]);
    // Each step paints over the previous result, so where masks overlap the larger class has the
    // last word, without smoothing an already filled value again.
    const cv::Mat X2 = mixGrayMatsWithMask(X1, R2, F[1]);
    return mixGrayMatsWithMask(X2, R2, F[2]);
}

// Works face by face and writes into the image only at the end of each pass. 16-bit input is
// refused, and no faces counts as success.
bool doBlemish(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha, RetouchPrecalc* profile,
               bool preview, int strength, DEBUGRETOUCHParam* debug, RetouchThreadParam* item)
{
    retouch::Profiler profiler("doBlemish", true);
    if (is16)
        return false;
    const int n = profile->getFaceCount();
    if (n <= 0)
        return true;
    strength = std::min(strength, 100);
    // The share of the median in the fill: strength 100 gives 0.6. The quotient is a float; an
    // integer one would be 0 for every strength and turn the stage off.
    const int percent = static_cast<int>(strength * 0.6);
    const int limit = debug && debug->processingSize > 0 ? debug->processingSize : kProcessingLimit;
    cv::Mat previewMask;
    int first, last;
    retouchFaceRange(profile, item, &first, &last);
    for (int f = first; f < last; ++f) {
        cv::Rect R;
        cv::Mat M;
        const FaceMaskState state = retouchFaceMask(profile, f, W, H, &R, &M);
        // A missing mask fails the whole stage, and faces handled earlier in the loop keep their
        // changes; an empty one skips just this face.
        if (state == FaceMaskState::Missing)
            return false;
        if (state == FaceMaskState::Empty)
            continue;
        cv::Rect rect;
        const cv::Mat small = profile->faceSkinMaskSmall(&rect, nullptr, f);
        if (preview) {
            cv::Mat thresholded;
            cv::threshold(M, thresholded, 127, 255, cv::THRESH_BINARY);
            retouch::paintPreviewMask(image, W, H, stride, alpha, previewMask, thresholded, R, f == first, f == n - 1);
            continue;
        }
        cv::Mat region = retouchFaceView(image, stride, alpha, R, item);
        LMVFaceRect record;
        std::memset(&record, 0, sizeof record);
        profile->getFaceRect(f, &record);
        const float* lm = profile->getFaceLandmarks(f);

        const int iris = static_cast<int>((retouch::dist(lm, 474, 476) + retouch::dist(lm, 469, 471)) * 0.675 * W * 0.25);
        float c = 1.0f;
        // work begins as a second header on the region's pixels. Conversion and resizing change
        // its type or size and so give it a buffer of its own; the region itself is not written
        // before the last loop.
        cv::Mat work = region, workMask = M;
        if (region.channels() == 4)
            cv::cvtColor(region, work, cv::COLOR_RGBA2RGB);
        if (region.cols > limit && region.rows > limit) {
            // One factor from the width serves both axes, so a 2400 by 3000 region becomes 1200 by
            // 1500.
            c = static_cast<float>(limit) / static_cast<float>(region.cols);
            cv::resize(work, work, cv::Size(), c, c, cv::INTER_LINEAR);
            cv::resize(M, workMask, cv::Size(), c, c, cv::INTER_LINEAR);
        }
        // The iris size follows the same scale as the pixels, so kernels and area limits match the
        // reduced image.
        int s = static_cast<int>(c * static_cast<float>(iris));
        if (s < 10)
            s = 9;
        SizeClass sc = sizeClass(s);
        if (debug && debug->level > 0)
            sc.N = scaleMedianSize(sc.N, debug->level);

        cv::Mat lab;
        cv::cvtColor(work, lab, bgr ? cv::COLOR_BGR2Lab : cv::COLOR_RGB2Lab);
        std::vector<cv::Mat> planes;
        cv::split(lab, planes);
        const cv::Mat& L = planes[0];
        const cv::Mat& A = planes[1];
        const cv::Mat bigL = median(L, 2 * sc.N - 1), midL = median(L, sc.N), smallL = median(L, sc.q);
        const cv::Mat bigA = median(A, 2 * sc.N - 1), midA = median(A, sc.N), smallA = median(A, sc.q);

        const int p = percentile8(L, small.data, small.cols, small.rows, record.skinType > 3 ? 80 : 95);
        cv::Mat E;
        // Pixels lighter than p stay out of E, and ANDing the final masks with E keeps the
        // brightest areas from being filled. The percentile asked for drops from 95 to 80 when
        // skinType is above 3.
        cv::inRange(L, cv::Scalar(0), cv::Scalar(p), E);
        cv::Mat gate;
        // Resizing leaves in-between values in the mask, so it is cut back to 0 or 255 for the
        // bitwise AND in candidate.
        cv::threshold(workMask, gate, 127, 255, cv::THRESH_BINARY);

        // Bright spots are small minus larger median, dark ones the reverse, and red ones use the
        // a channel. Comparing with two median sizes catches spots that one alone would partly
        // absorb.
        const cv::Mat cand[3][2] = {{candidate(smallL, midL, gate, sc.T), candidate(smallL, bigL, gate, sc.T)},
                                    {candidate(midL, smallL, gate, sc.T), candidate(bigL, smallL, gate, sc.T)},
                                    {candidate(smallA, midA, gate, sc.T), candidate(smallA, bigA, gate, sc.T)}};
        cv::Mat classes[3][3];  // kind (bright, dark, red) x class
        for (int kind = 0; kind < 3; ++kind) {
            cv::Mat a[3], b[3];
            blemishFilterCandidateBlobs(cand[kind][0], a[0], a[1], a[2], s, sc.q * sc.q, kind < 2, false, debug);
            blemishFilterCandidateBlobs(cand[kind][1], b[0], b[1], b[2], s, sc.q * sc.q, kind < 2, false, debug);
            for (int i = 0; i < 3; ++i)
                classes[kind][i] = a[i] | b[i];
        }
        cv::Mat F[3];
        blemishBuildFinalsMasks(F, classes[0], classes[1], classes[2], s, 35, 17, 9);
        for (cv::Mat& m : F)
            cv::bitwise_and(m, E, m);

        // Lightness and redness are filled through the same masks, so a dark spot also loses its
        // colour cast; the b plane passes through unchanged.
        const cv::Mat newL = blemishFilterChannel(L, nullptr, F, s, percent, 0);
        const cv::Mat newA = blemishFilterChannel(A, nullptr, F, s, percent, 0);
        cv::Mat merged, converted;
        cv::merge(std::vector<cv::Mat>{newL, newA, planes[2]}, merged);
        cv::cvtColor(merged, converted, bgr ? cv::COLOR_Lab2BGR : cv::COLOR_Lab2RGB);
        cv::Mat dl, da, change;
        cv::absdiff(newL, L, dl);
        cv::absdiff(newA, A, da);
        cv::bitwise_or(dl, da, change);
        if (c != 1.0f) {
            cv::resize(converted, converted, region.size(), 0, 0, cv::INTER_LINEAR);
            cv::resize(change, change, region.size(), 0, 0, cv::INTER_LINEAR);
        }
        const int channels = region.channels();
        for (int y = 0; y < region.rows; ++y) {
            uint8_t* d = region.ptr<uint8_t>(y);
            const uint8_t* s3 = converted.ptr<uint8_t>(y);
            const uint8_t* ch = change.ptr<uint8_t>(y);
            for (int x = 0; x < region.cols; ++x) {
                // A zero here keeps the original bytes, which spares untouched skin the Lab round
                // trip and the softening of the resize.
                if (!ch[x])
                    continue;
                for (int k = 0; k < 3; ++k)
                    d[x * channels + k] = s3[3 * x + k];
            }
        }
    }
    return true;
}
