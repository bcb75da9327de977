// Teeth whitening: the mouth opening drawn from the landmarks, without the reddish pixels (lips,
// gums, tongue) found by an Otsu threshold on a*, goes through the engine's selective colour.
#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

// Picks the value that best splits the counted samples into two groups, by the largest
// between-group variance. Low mask values mean selected here, so samples under a mask above 244
// are left out. With half the samples at 130 and half at 160 it returns 130, and the caller treats
// larger values as the upper group. It returns 0 when nothing is counted or when the samples share
// one value.
double otsuThresh(const cv::Mat& m, const unsigned char* mask, int maskRowLength)
{
    double hist[256] = {0};
    double n = 0;
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            if (mask[static_cast<size_t>(y) * maskRowLength + x] <= 244) {
                hist[m.at<uint8_t>(y, x)] += 1;
                n += 1;
            }
    if (n <= 0)
        return 0.0;
    double mu = 0.0;
    for (int i = 0; i < 256; ++i)
        mu += i * hist[i] / n;
    double q1 = 0.0, mu1 = 0.0, best = 0.0;
    int threshold = 0;
    const double eps = 1.0 / 8388608.0;  // 2^-23
    for (int i = 0; i < 256; ++i) {
        const double p = hist[i] / n;
        // mu1 is a mean between rounds; multiplying by the old q1 turns it back into a weighted
        // sum before the next bin is added.
        mu1 *= q1;
        q1 += p;
        const double q2 = 1.0 - q1;
        // Splits that leave one group practically empty are skipped, which also keeps the
        // divisions by q1 and q2 away from zero.
        if (std::min(q1, q2) < eps || std::max(q1, q2) > 1.0 - eps)
            continue;
        mu1 = (mu1 + i * p) / q1;
        const double mu2 = (mu - q1 * mu1) / q2;
        const double sigma = q1 * q2 * (mu1 - mu2) * (mu1 - mu2);
        // The strict comparison keeps the lowest of equally good thresholds.
        if (sigma > best) {
            best = sigma;
            threshold = i;
        }
    }
    return threshold;
}

// Swaps the mask's polarity in place. Bytes between width and rowLength stay as they are.
void invertMask(unsigned char* mask, int width, int height, int rowLength)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            mask[static_cast<size_t>(y) * rowLength + x] = static_cast<unsigned char>(255 - mask[static_cast<size_t>(y) * rowLength + x]);
}

// Marks the half-open rectangle x0..x1, y0..y1 as selected (0) and the rest of the buffer,
// including row padding, as unselected (255). The rectangle must lie inside the buffer, as nothing
// is clipped.
void fakeMask(unsigned char* mask, int, int rows, int rowLength, int x0, int x1, int y0, int y1)
{
    std::fill(mask, mask + static_cast<size_t>(rows) * rowLength, 255);
    for (int y = y0; y < y1; ++y)
        std::fill(mask + static_cast<size_t>(y) * rowLength + x0, mask + static_cast<size_t>(y) * rowLength + x1, 0);
}

// Raises the mask towards 255, meaning unselected, where the pixels are redder than the threshold.
// Note the parameter order: x1 comes before x0. The image is only read.
void refineTeethMask(const cv::Mat& view, unsigned char* mask, int maskRowLength, int bgr, int x1, int x0, int y0, int y1)
{
    cv::Mat rect = view(cv::Rect(x0, y0, x1 - x0, y1 - y0)), rgb = rect, lab;
    if (rect.channels() == 4)
        cv::cvtColor(rect, rgb, bgr ? cv::COLOR_BGRA2BGR : cv::COLOR_RGBA2RGB);
    cv::cvtColor(rgb, lab, bgr ? cv::COLOR_BGR2Lab : cv::COLOR_RGB2Lab);
    cv::Mat a;
    // Channel 1 of Lab is a*, which grows from green to red, so the upper group is the reddish
    // one.
    cv::extractChannel(lab, a, 1);
    unsigned char* corner = mask + static_cast<size_t>(y0) * maskRowLength + x0;
    const double T = otsuThresh(a, corner, maskRowLength);
    for (int y = 0; y < a.rows; ++y) {
        for (int x = 0; x < a.cols; ++x) {
            const double v = a.at<uint8_t>(y, x);
            if (v <= T)
                continue;
            // The exclusion ramps up over ten steps above the threshold to avoid a hard edge. An
            // excess of 5 gives m = 0.5 and turns a mask value of 0 into 127; an excess of 10 or
            // more gives 255.
            const double m = v - T > 10 ? 1.0 : 0.1 * (v - T);
            unsigned char& k = corner[static_cast<size_t>(y) * maskRowLength + x];
            k = static_cast<unsigned char>(static_cast<int>(m * 255 + (1 - m) * k));
        }
    }
}

bool doTeethWhitening(unsigned char* image, int W, int H, int stride, int is16, int bgr, int alpha,
                      RetouchPrecalc* profile, int strength, const unsigned char* externalMask, int externalRowLength,
                      bool preview, DEBUGRETOUCHParam*, RetouchThreadParam* item)
{
    retouch::Profiler profiler("doTeethWhitening", true);
    if (is16)
        return false;
    strength = std::min(strength, 100);
    const int channels = alpha ? 4 : 3;
    // A supplied mask covers the whole image and has the opposite polarity, with 255 for selected.
    // This branch returns before any landmarks or face regions are used, and skips the redness
    // refinement.
    if (externalMask) {
        // The caller's mask is not changed: an inverted copy replaces the computed one, on the image passed.
        std::vector<unsigned char> inverted(static_cast<size_t>(H) * externalRowLength);
        std::copy(externalMask, externalMask + inverted.size(), inverted.begin());
        invertMask(inverted.data(), W, H, externalRowLength);
        if (preview) {
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    for (int c = 0; c < 3; ++c) {
                        // The preview darkens what is selected: a pixel of 200 under an inverted
                        // mask of 51 becomes 40, and under 0 it becomes black.
                        unsigned char& p = image[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * channels + c];
                        p = static_cast<unsigned char>(p * inverted[static_cast<size_t>(y) * externalRowLength + x] / 255);
                    }
            return true;
        }
        applyRegionCorrection(image, W, H, stride, 0, bgr, 0.0f, alpha, inverted.data(), externalRowLength, strength, 2,
                              nullptr);
        return true;
    }
    int first, last;
    retouchFaceRange(profile, item, &first, &last);
    for (int f = first; f < last; ++f) {
        const float* lm = profile->getFaceLandmarks(f);
        const cv::Rect R = retouchFaceRect(profile, f, W, H);
        if (!lm || R.width <= 0 || R.height <= 0)
            continue;
        // The mouth mask is drawn over the face region, not the whole image: the mouth lies inside
        // it, and a 24-megapixel mask per face would cost more than the whitening itself.
        cv::Mat view = retouchFaceView(image, stride, alpha, R, item);
        // The mask starts out as 255, with nothing selected, before the mouth is drawn into it.
        cv::Mat mask(R.size(), CV_8UC1, cv::Scalar(255));
        // Landmarks are fractions of the whole image, so the crop passes the margins around the
        // region: left, top, right, bottom. With W = 4000, R.x = 1000 and a width of 800 the right
        // margin is 2200. The face size below likewise uses the full height H.
        const retouch::CropScaleData crop{R.x, R.y, W - (R.x + R.width), H - (R.y + R.height), 1.0f};
        const float size = faceHeightFactor(lm) * static_cast<float>(H);
        retouch::addFaceFeatureMaskOpenCV(mask.data, mask.cols, mask.rows, size, lm, 30, retouch::FEATURE_TEETH, 1.0f,
                                          false, &crop);
        int x0, x1, y0, y1;
        // A face without a bounding box in its mask is skipped with its pixels unchanged.
        if (!getMaskBoundingBox(mask.cols, mask.rows, mask.data, &x0, &x1, &y0, &y1))
            continue;
        refineTeethMask(view, mask.data, mask.cols, bgr, x1, x0, y0, y1);
        // box is a window into view, so the correction writes straight through to those pixels and
        // must use the view's row step.
        cv::Mat box = view(cv::Rect(x0, y0, x1 - x0, y1 - y0));
        if (preview) {
            retouch::darkenByMask(box, mask, x0, y0);
            continue;
        }
        // Image and mask pointers must name the same corner: box.data already starts at x0, y0, so
        // the mask pointer is moved there too, while its row length stays that of the full mask.
        applyRegionCorrection(box.data, box.cols, box.rows, static_cast<int>(box.step), 0, bgr, 0.0f,
                              box.channels() == 4 ? 1 : 0, mask.ptr<uint8_t>(y0) + x0, mask.cols, strength, 2, nullptr);
    }
    return true;
}
