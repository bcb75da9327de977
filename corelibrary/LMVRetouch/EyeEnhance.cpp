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
#include <cstring>

namespace {

// Decides per face how strongly the eyes may be enhanced, then corrects each usable eye inside its
// own mask. doEyeEnhance samples brightness between the eye corners, turns the darker eye's value
// into one factor for both, and compares the eye sizes to drop an eye that appears much smaller
// than its partner. The masks are built at the working size of eyeWorkArea and brought to full
// resolution by eyeMaskToRegion before pixels change. A negative brightness means that the eye
// could not be measured, and the later steps rely on that sign.
constexpr float kDarkLimit = 15.0f;
// Both limits are mean levels on a 0 to 255 scale, whatever the image depth.
constexpr float kBrightLimit = 50.0f;

}  // namespace

// Averages the first three channels along the straight line between the two eye corners, one
// sample per column. Landmarks are fractions of the whole W by H image; originX and originY shift
// the resulting pixels into the view.
float getEyeBrightness(const cv::Mat& view, int originX, int originY, int W, int H, const float* lm, bool left)
{
    const int start = left ? 362 : 33, end = left ? 263 : 133;
    const int xs = static_cast<int>(static_cast<float>(W) * lm[3 * start]);
    const int xe = static_cast<int>(static_cast<float>(W) * lm[3 * end]);
    const int ys = static_cast<int>(static_cast<float>(H) * lm[3 * start + 1]);
    const int ye = static_cast<int>(static_cast<float>(H) * lm[3 * end + 1]);
    // Corners that coincide or run backwards cannot be sampled, and xe - xs is a divisor below.
    if (xe <= xs || view.empty() || view.channels() < 3)
        return -1.0f;
    const bool sixteen = view.depth() == CV_16U;
    const int channels = view.channels();
    const float slope = static_cast<float>(ye - ys) / static_cast<float>(xe - xs);
    double sum = 0.0;
    for (int i = 0; i < xe - xs; ++i) {
        // Points outside the view are clamped to its edge. With corners (100, 50) and (140, 58)
        // the slope is 0.2, so i = 20 reads column 120, row 54, before the origin is subtracted.
        const int x = std::min(view.cols - 1, std::max(0, xs + i - originX));
        const int y = std::min(view.rows - 1, std::max(0, ys + static_cast<int>(static_cast<float>(i) * slope) - originY));
        const size_t at = static_cast<size_t>(x) * channels;
        if (sixteen) {
            const uint16_t* p = view.ptr<uint16_t>(y) + at;
            sum += p[0] + p[1] + p[2];
        } else {
            const uint8_t* p = view.ptr<uint8_t>(y) + at;
            sum += p[0] + p[1] + p[2];
        }
    }
    const double mean = sum / (3.0 * (xe - xs));
    // Division by 256 puts 16-bit samples on the 8-bit scale that the limits use.
    return static_cast<float>(sixteen ? mean / 256.0 : mean);
}

namespace {

// The whole image as a matrix: samples per pixel from the stride (counted in samples).
cv::Mat wholeImage(const unsigned char* image, int W, int H, int stride, int is16)
{
    if (!image || W <= 0 || H <= 0)
        return cv::Mat();
    // The stride is halved for 16-bit data to count samples. Integer division then drops row
    // padding: stride 3004 with W 1000 gives 3.
    const int samples = (is16 ? stride / 2 : stride) / W;
    if (samples < 1 || samples > CV_CN_MAX)
        return cv::Mat();
    // Wraps the caller's pixels without copying, so the matrix is valid only as long as the image
    // is.
    return cv::Mat(H, W, CV_MAKETYPE(is16 ? CV_16U : CV_8U, samples), const_cast<unsigned char*>(image),
                   static_cast<size_t>(stride));
}

}  // namespace

// Whole-image form: an image that cannot be wrapped becomes an empty matrix and returns -1.
float getEyeBrightness(const unsigned char* image, int W, int H, int stride, int is16, int, int, const float* lm,
                       bool left)
{
    return getEyeBrightness(wholeImage(image, W, H, stride, is16), 0, 0, W, H, lm, left);
}

// An unmeasured eye is ignored, so -1 and 40 give 40; the result is negative only when both are.
float minEyesBrightness(float left, float right)
{
    if (left < 0.0f)
        return right;
    if (right < 0.0f)
        return left;
    return std::min(left, right);
}

float getMinEyesBrightness(const unsigned char* image, int W, int H, int stride, int is16, int a, int b,
                           const float* lm)
{
    return minEyesBrightness(getEyeBrightness(image, W, H, stride, is16, a, b, lm, true),
                             getEyeBrightness(image, W, H, stride, is16, a, b, lm, false));
}

// Eye width scaled by a factor that grows with the blur setting: 0 gives 0.9, 50 gives 1.1, 100
// gives 1.3. The factor cancels when two eyes are compared at the same setting.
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
        const float bl = getEyeBrightness(area.crop, area.region.x, area.region.y, W, H, lm, true);
        const float br = getEyeBrightness(area.crop, area.region.x, area.region.y, W, H, lm, false);
        // Kept per eye because B hides which side was measured.
        const bool sampled[2] = {bl >= 0.0f, br >= 0.0f};
        const float B = minEyesBrightness(bl, br);
        if (B < 0.0f)
            continue;
        // Brightness 32.5 gives 0.5, 15 or less gives 0, 50 or more gives 1. One dark eye
        // therefore reduces both.
        const float k = B >= kBrightLimit ? 1.0f : (B > kDarkLimit ? (B - kDarkLimit) / (kBrightLimit - kDarkLimit) : 0.0f);
        const float radius[2] = {calcEyeShape(lm, true, maskBlurScale), calcEyeShape(lm, false, maskBlurScale)};
        // Each face is sharpened by its own height: the result must not depend on which faces
        // a thread happened to see before.
        const float faceHeight = h * static_cast<float>(H);
        for (int e = 0; e < 2; ++e) {
            // An eye at most half as wide as the other is skipped: 20 against 41 is left out, 21
            // against 41 is kept.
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
            // box is a view into the crop, so the result lands there directly. faceHeight is not
            // multiplied by s because these pixels are at full resolution.
            applyRegionCorrection(box.data, box.cols, box.rows, static_cast<int>(box.step), 0, bgr, faceHeight,
                                  box.channels() == 4 ? 1 : 0, mask.ptr<uint8_t>(y0) + x0, static_cast<int>(mask.step),
                                  strength, 1, nullptr);
        }
    }
    return true;
}

// Draws one eye per call into a whole-image mask, so repeated calls can build on the same buffer.
bool addFaceEyeMask(unsigned char** mask, int* maskWidth, int W, int H, const float* lm, int maskBlurScale,
                    float factor, int flag)
{
    if (!mask || W <= 0 || H <= 0)
        return true;
    // A buffer created here belongs to the caller and needs delete[]. maskWidth is written only in
    // this case; a buffer passed in must already hold W x H bytes.
    if (!*mask) {
        *mask = new unsigned char[static_cast<size_t>(W) * H];
        std::memset(*mask, 255, static_cast<size_t>(W) * H);
        if (maskWidth)
            *maskWidth = W;
    }
    // The left eye is drawn when flag is 0 or less and that eye is more than half as wide as the
    // right; otherwise the right one is drawn.
    const bool left = calcEyeShape(lm, true, maskBlurScale) > 0.5f * calcEyeShape(lm, false, maskBlurScale) && flag <= 0;
    retouch::addFaceFeatureMaskOpenCV(*mask, W, H, faceHeightFactor(lm) * static_cast<float>(H), lm, maskBlurScale,
                                      retouch::FEATURE_EYE, factor, left, nullptr);
    return true;
}
