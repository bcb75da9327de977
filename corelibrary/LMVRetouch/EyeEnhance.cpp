// Eye enhancement: very dark eyes (closed, dark glasses, deep shadow) are left alone and dim eyes
// get a reduced effect; every clearly visible eye is brightened and sharpened by the engine-based
// region correction through a soft mask of its opening.
#include "LMVRetouch/EyeCircles.h"
#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/RetouchStages.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kDarkLimit = 15.0f;
constexpr float kBrightLimit = 50.0f;

}  // namespace

// Mean sample along one eye's axis between its corner landmarks, read from `view` whose top-left
// pixel is image pixel (originX, originY); every read is clamped into the view. Negative when the
// eye gives no sample (its start corner is not left of its end corner).
float eyeBrightnessInView(const cv::Mat& view, int originX, int originY, int W, int H, const float* lm, bool left)
{
    const int start = left ? 362 : 33, end = left ? 263 : 133;
    const int xs = static_cast<int>(static_cast<float>(W) * lm[3 * start]);
    const int xe = static_cast<int>(static_cast<float>(W) * lm[3 * end]);
    const int ys = static_cast<int>(static_cast<float>(H) * lm[3 * start + 1]);
    const int ye = static_cast<int>(static_cast<float>(H) * lm[3 * end + 1]);
    if (xe <= xs || view.empty())
        return -1.0f;
    const int channels = view.channels();
    const float slope = static_cast<float>(ye - ys) / static_cast<float>(xe - xs);
    double sum = 0.0;
    for (int i = 0; i < xe - xs; ++i) {
        const int x = std::min(view.cols - 1, std::max(0, xs + i - originX));
        const int y = std::min(view.rows - 1, std::max(0, ys + static_cast<int>(static_cast<float>(i) * slope) - originY));
        const uint8_t* p = view.ptr<uint8_t>(y) + static_cast<size_t>(x) * channels;
        sum += p[0] + p[1] + p[2];
    }
    return static_cast<float>(sum / (3.0 * (xe - xs)));
}

float calcEyeShape(const float* lm, bool left, int maskBlurScale)
{
    const double N = maskBlurScale * 0.8 / 100.0 + 0.2;
    const float R = static_cast<float>(0.5 * N + 1.0 - 0.2);
    return R * (left ? retouch::dist(lm, 362, 467) : retouch::dist(lm, 247, 133));
}

bool doEyeEnhance(unsigned char* image, int W, int H, int stride, int, int bgr, int alpha, RetouchPrecalc* profile,
                  int maskBlurScale, bool preview, int strength, DEBUGRETOUCHParam*, RetouchThreadParam* item)
{
    retouch::Profiler profiler("doEyeEnhance", true);
    const int n = profile->getFaceCount();
    if (n <= 0)
        return true;
    strength = std::min(strength, 100);
    const cv::Mat skinMask = retouchSkinMaskAt(profile, W, H);
    int first, last;
    retouchFaceRange(profile, item, &first, &last);
    for (int f = first; f < last; ++f) {
        const float* lm = profile->getFaceLandmarks(f);
        const float h = faceHeightFactor(lm);
        EyeWorkArea area = eyeWorkArea(image, W, H, stride, alpha, profile, f, item, skinMask);
        if (!area.ok)
            continue;
        // Brightness is read from the face's own current pixels, so one thread per face and the
        // single pass see the same values.
        const float bl = eyeBrightnessInView(area.crop, area.region.x, area.region.y, W, H, lm, true);
        const float br = eyeBrightnessInView(area.crop, area.region.x, area.region.y, W, H, lm, false);
        const bool sampled[2] = {bl >= 0.0f, br >= 0.0f};
        if (!sampled[0] && !sampled[1])
            continue;
        const float B = !sampled[0] ? br : (!sampled[1] ? bl : std::min(bl, br));
        const float k = B >= kBrightLimit ? 1.0f : (B > kDarkLimit ? (B - kDarkLimit) / (kBrightLimit - kDarkLimit) : 0.0f);
        const float radius[2] = {calcEyeShape(lm, true, maskBlurScale), calcEyeShape(lm, false, maskBlurScale)};
        // Each face is sharpened by its own height: the result must not depend on which faces
        // a thread happened to see before.
        const float faceHeight = h * static_cast<float>(H);
        for (int e = 0; e < 2; ++e) {
            if (!sampled[e] || !(radius[e] > 0.5f * radius[1 - e]))
                continue;
            cv::Mat mask(area.workCrop.size(), CV_8UC1, cv::Scalar(255));
            retouch::addFaceFeatureMaskOpenCV(mask.data, mask.cols, mask.rows, faceHeight * area.s, lm, maskBlurScale,
                                              retouch::FEATURE_EYE, k, e == 0, &area.cropData);
            int x0, x1, y0, y1;
            if (!getMaskBoundingBox(mask.cols, mask.rows, mask.data, &x0, &x1, &y0, &y1))
                continue;
            if (!eyeMaskToRegion(area, mask, &x0, &x1, &y0, &y1))
                continue;
            cv::Mat box = area.crop(cv::Rect(x0, y0, x1 - x0, y1 - y0));
            if (preview) {
                retouch::darkenByMask(box, mask, x0, y0);
                continue;
            }
            applyRegionCorrection(box.data, box.cols, box.rows, static_cast<int>(box.step), 0, bgr, faceHeight,
                                  box.channels() == 4 ? 1 : 0, mask.ptr<uint8_t>(y0) + x0, static_cast<int>(mask.step),
                                  strength, 1, nullptr);
        }
    }
    return true;
}
