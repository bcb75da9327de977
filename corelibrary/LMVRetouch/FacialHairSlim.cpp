// Facial-hair exclusion of the small skin masks: an oriented-gradient hair detector restricted to
// the moustache and the lower face, compared with the face's own skin colour.
#include "LMVRetouch/FacialHairMask.h"
#include "LMVRetouch/RetouchCommon.h"
#include "LMVRetouch/RetouchPrecalc.h"
#include "LMVRetouch/SkinMasks.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {


}  // namespace

// Lowers the skin mask in place wherever hair is found, and leaves it unchanged when landmarks are
// absent or a rectangle is empty. The mask covers the crop from left, top to right, bottom at a
// smaller scale, while detection runs on the crop itself.
void excludeFacialHairSlim(unsigned char* mask, const unsigned char* image, int W, int H, int stride, int is16, int bgr,
                           int alpha, const RetouchPrecalc* profile, int face, int* maskWidth, int* maskHeight,
                           int left, int right, int top, int bottom, float faceSize, int, DEBUGRETOUCHParam* debug)
{
    const float* lm = profile->getFaceLandmarks(face);
    const int mw = *maskWidth, mh = *maskHeight;
    if (!lm || !mask || right <= left || bottom <= top || mw <= 0 || mh <= 0)
        return;
    // 16-bit faces are brought to 8 bits by their high bytes.
    cv::Mat work = retouchCrop8(image, stride, is16, alpha, cv::Rect(left, top, right - left, bottom - top));
    // Shrinks only when both sides exceed 1200, using the width for the factor: 2400 x 3000
    // becomes 1200 x 1500. This limits how many pixels a strand spans under the detector's fixed 3
    // x 3 window.
    if (work.cols >= 1201 && work.rows >= 1201) {
        const float f = static_cast<float>(1200.0 / work.cols);
        cv::resize(work, work, cv::Size(), f, f, cv::INTER_LINEAR);
    }
    cv::Mat lab;
    cv::cvtColor(work, lab, bgr ? cv::COLOR_BGR2Lab : cv::COLOR_RGB2Lab);
    std::vector<cv::Mat> planes;
    cv::split(lab, planes);

    // Mask pixels per image pixel, used for both axes, so the mask must keep the crop's
    // proportions. With 200 mask columns for 800 image columns it is 0.25, and a landmark 400
    // pixels right of the crop edge lands in column 100.
    const float scale = static_cast<float>(mw) / static_cast<float>(right - left);
    cv::Mat small(mh, mw, CV_8UC1, mask);
    cv::Mat sample = cv::Mat::zeros(mh, mw, CV_8UC1);
    for (int id : retouch::kSkinSampleLandmarks) {
        int x = static_cast<int>(scale * (static_cast<float>(W) * lm[3 * id] - static_cast<float>(left)));
        int y = static_cast<int>(scale * (static_cast<float>(H) * lm[3 * id + 1] - static_cast<float>(top)));
        // Keeps the 6 x 6 patch from starting at a negative index; the loop limits handle the far
        // edges.
        if (x < 4)
            x = 3;
        if (y < 4)
            y = 3;
        for (int row = y - 3; row < std::min(y + 3, mh); ++row)
            for (int col = x - 3; col < std::min(x + 3, mw); ++col)
                sample.at<uint8_t>(row, col) = 255;
    }
    // Drops sample pixels already cut from the skin mask, so they do not distort the colour
    // statistics.
    cv::bitwise_and(sample, small, sample);
    cv::resize(sample, sample, work.size(), 0, 0, cv::INTER_LINEAR);
    cv::Scalar mean, sd;
    cv::meanStdDev(lab, mean, sd, sample);

    fhm::FacialHairMaskParams params;
    // Lightness gets a narrow band because hair differs from skin mainly there: mean 150 and
    // deviation 20 give 140 to 160, so a strand at 120 stays hair.
    params.skin_colour_range = {
        static_cast<float>(mean[0]) - 0.5f * static_cast<float>(sd[0]), static_cast<float>(mean[0]) + 0.5f * static_cast<float>(sd[0]),
        static_cast<float>(mean[1]) - 2.5f * static_cast<float>(sd[1]), static_cast<float>(mean[1]) + 2.5f * static_cast<float>(sd[1]),
        static_cast<float>(mean[2]) - 2.5f * static_cast<float>(sd[2]), static_cast<float>(mean[2]) + 2.5f * static_cast<float>(sd[2])};

    const retouch::CropScaleData crop{left, top, W - right, H - bottom, scale};
    cv::Mat moustache(mh, mw, CV_8UC1, cv::Scalar(255)), belowNose(mh, mw, CV_8UC1, cv::Scalar(255));
    retouch::addFaceFeatureMaskOpenCV(moustache.data, mw, mh, faceSize, lm, 0, retouch::FEATURE_MUSTACHE, 0.0f, false, &crop);
    retouch::addFaceFeatureMaskOpenCV(belowNose.data, mw, mh, faceSize, lm, 0, retouch::FEATURE_BELOW_NOSE, 0.0f, false, &crop);
    cv::resize(moustache, moustache, work.size(), 0, 0, cv::INTER_LINEAR);
    cv::resize(belowNose, belowNose, work.size(), 0, 0, cv::INTER_LINEAR);
    // Both masks hold 0 inside their polygon, so the inverted AND is the union of the two areas.
    const cv::Mat roi = ~(moustache & belowNose);

    const cv::Mat hair = fhm::facial_hair_mask(planes[0], roi, lab, params);
    const cv::Mat upper = fhm::postprocess_mask(hair, ~moustache, 0.15, 7);
    const cv::Mat lower = fhm::postprocess_mask(hair, ~belowNose, 0.12, 10);
    cv::Mat all = upper | lower;
    cv::resize(all, all, cv::Size(mw, mh), 0, 0, cv::INTER_LINEAR);
    // Hair is now 0, so the erosion widens the hair areas and the blur softens their edges.
    // Without debug settings, k = 18 gives a 6 x 6 erosion and an 18 x 18 blur.
    all = ~all;

    const int k = debug ? static_cast<int>(debug->number + 3) : 18;
    if (k / 3 >= 1)
        cv::erode(all, all, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k / 3, k / 3)));
    if (k >= 1)
        cv::blur(all, all, cv::Size(k, k), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
    // The minimum preserves earlier cuts: a mask value of 100 stays 100 where the hair result is
    // 200. small wraps the caller's buffer, so this writes the result.
    cv::min(small, all, small);
}
